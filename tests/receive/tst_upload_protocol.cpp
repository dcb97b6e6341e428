/*
 * Tests three static parsers of UploadProtocol on header texts: a length, a comma-separated
 * metadata list and a cookie lookup. Each parser returns a std::optional. The tables therefore
 * carry those optionals as registered metatypes, and an empty optional in a row means the whole
 * text is refused.
 */
#include "receive/upload_protocol.h"

#include <QTest>

using Length = std::optional<qint64>;
using Meta = std::optional<QHash<QByteArray, QByteArray>>;
// QTest columns need a declared metatype, and these aliases name the optional return types so
// QFETCH can carry them.
Q_DECLARE_METATYPE(Length)
Q_DECLARE_METATYPE(Meta)

class TestUploadProtocol : public QObject
{
    Q_OBJECT
private slots:
    void length_data();
    void length();
    void metadata_data();
    void metadata();
    void cookie();
};

void TestUploadProtocol::length_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Length>("expected");
    QTest::addRow("zero") << QByteArray("0") << Length(0);
    QTest::addRow("beyond 4 GiB") << QByteArray("5000000000") << Length(5000000000);
    // Eighteen digits are accepted but 10^18 is refused, although qint64 could hold it. The
    // accepted range therefore ends below the type's limit.
    QTest::addRow("18 digits") << QByteArray("999999999999999999") << Length(999999999999999999);
    QTest::addRow("19 digits") << QByteArray("1000000000000000000") << Length();
    QTest::addRow("empty") << QByteArray("") << Length();
    // Only plain ASCII digits count: a sign, a leading space, a hex prefix or a non-ASCII digit
    // refuses the text.
    QTest::addRow("negative") << QByteArray("-1") << Length();
    QTest::addRow("plus") << QByteArray("+1") << Length();
    QTest::addRow("space") << QByteArray(" 1") << Length();
    QTest::addRow("hex") << QByteArray("0x10") << Length();
    QTest::addRow("arabic digit") << QByteArray("\xd9\xa1") << Length();
}

void TestUploadProtocol::length()
{
    QFETCH(QByteArray, text);
    QFETCH(Length, expected);
    QCOMPARE(UploadProtocol::parseLength(text), expected);
}

void TestUploadProtocol::metadata_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Meta>("expected");
    using H = QHash<QByteArray, QByteArray>;
    // An empty text is a valid empty map, not a refusal.
    QTest::addRow("empty") << QByteArray("") << Meta(H{});
    QTest::addRow("one") << QByteArray("filename cGhvdG8uanBn") << Meta(H{{"filename", "photo.jpg"}});
    // Values are base64-decoded, and a key written without a value maps to an empty byte array.
    QTest::addRow("two and a bare key") << QByteArray("filename YQ==,filetype dGV4dC9wbGFpbg==,is_confidential")
                                        << Meta(H{
                                               {"filename", "a"}, {"filetype", "text/plain"}, {"is_confidential", ""}});
    // Base64 without its padding is still accepted.
    QTest::addRow("unpadded") << QByteArray("filename YQ") << Meta(H{{"filename", "a"}});
    // Decoded values come back as raw bytes, including a zero byte. Turning them into a file name
    // is left to the caller.
    QTest::addRow("binary name survives")
        << QByteArray("filename Li4vZXRjAA==") << Meta(H{{"filename", QByteArray("../etc\0", 7)}});
    // Any malformed part refuses the whole header: a repeated key, bad base64, two spaces in one
    // pair, an empty pair or a control byte in a key.
    QTest::addRow("duplicate key") << QByteArray("filename YQ==,filename Yg==") << Meta();
    QTest::addRow("bad base64") << QByteArray("filename !!!") << Meta();
    QTest::addRow("two spaces") << QByteArray("filename YQ== Yg==") << Meta();
    QTest::addRow("empty pair") << QByteArray("filename YQ==,,") << Meta();
    QTest::addRow("control in key") << QByteArray("file\x01name YQ==") << Meta();
}

void TestUploadProtocol::metadata()
{
    QFETCH(QByteArray, text);
    QFETCH(Meta, expected);
    QCOMPARE(UploadProtocol::parseMetadata(text), expected);
}

void TestUploadProtocol::cookie()
{
    // The cookie name must match a whole name. A longer name that merely starts with it does not
    // count, and an empty header yields nothing.
    QCOMPARE(UploadProtocol::cookie("a=1; fb_sender=abc; b=2", "fb_sender"), std::optional<QByteArray>("abc"));
    QCOMPARE(UploadProtocol::cookie("fb_senderx=1", "fb_sender"), std::nullopt);
    QCOMPARE(UploadProtocol::cookie("", "fb_sender"), std::nullopt);
}

QTEST_GUILESS_MAIN(TestUploadProtocol)
#include "tst_upload_protocol.moc"
