#include "../common/required_tool.h"
#include "../common/x_session.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The whole program on a real X server: another program copies files, then text, to the X
// clipboard; Ctrl+V typed by xdotool into the Ferrybox window shares them; the text item is then
// downloaded through the share's LAN link with curl. Needs Xvfb, xdotool, curl and ss.
class TestPasteX11 : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    XSession x;
    QProcess app;
    QProcess source;
    QString window;

    QString run(const QString &program, const QStringList &args, bool *ok = nullptr)
    {
        return x.run(program, args, ok);
    }
    bool xdo(const QStringList &args) { return x.xdo(args); }

    QJsonObject record() const
    {
        QSettings conf(XSession::configFile(dir.path()), QSettings::IniFormat);
        return QJsonDocument::fromJson(conf.value(u"share_session_v1"_s).toString().toUtf8()).object();
    }
    QStringList sharedNames() const
    {
        QStringList names;
        for (const QJsonValue &f : record().value(u"files"_s).toArray())
            names.append(f.toObject().value(u"name"_s).toString());
        return names;
    }

    // Another program takes the clipboard with `args`; it stays its owner until the next copy.
    bool copy(const QStringList &args)
    {
        XSession::stop(source);
        source.setProcessEnvironment(x.env);
        source.start(QString::fromUtf8(CLIPBOARD_SOURCE), args);
        if (!source.waitForStarted() || !source.waitForReadyRead(10000))
            return false;
        return source.readLine().trimmed() == "ready";
    }

    bool paste() { return xdo({u"key"_s, u"--clearmodifiers"_s, u"ctrl+v"_s}); }

    // The ports the program listens on (the share's LAN server among them).
    QList<int> listeningPorts()
    {
        QList<int> ports;
        static const QRegularExpression local(u"\\s(?:0\\.0\\.0\\.0|\\*|\\[::\\]|::):(\\d+)\\s"_s);
        const QString pid = u"pid=%1,"_s.arg(app.processId());
        for (const QString &line : run(u"ss"_s, {u"-Hltnp"_s}).split(u'\n')) {
            if (!line.contains(pid))
                continue;
            if (const auto m = local.match(line); m.hasMatch())
                ports.append(m.captured(1).toInt());
        }
        return ports;
    }

    // The address the share links to on the LAN: this machine's first IPv4 address outside
    // loopback, else loopback itself.
    static QString lanHost()
    {
        for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal())
                return a.toString();
        }
        return u"127.0.0.1"_s;
    }

    QByteArray download(const QString &url, bool *ok)
    {
        QProcess curl;
        curl.start(QStandardPaths::findExecutable(u"curl"_s),
                   {u"--silent"_s, u"--fail"_s, u"--max-time"_s, u"15"_s, url});
        *ok = curl.waitForFinished(20000) && curl.exitCode() == 0;
        return curl.readAllStandardOutput();
    }

private slots:
    void initTestCase()
    {
        const QString missing = x.missingTools();
        if (!missing.isEmpty())
            FERRYBOX_MISSING_TOOL(missing);
        FERRYBOX_NEED_TOOL("curl", "curl");
        FERRYBOX_NEED_TOOL("ss", "iproute2");
        QVERIFY(dir.isValid());
        const QString error = x.start(dir.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));

        app.setProcessEnvironment(x.env);
        app.start(QString::fromUtf8(FERRYBOX_APP), {});
        QVERIFY(app.waitForStarted());
        window = run(x.xdotool, {u"search"_s, u"--sync"_s, u"--name"_s, u"^Ferrybox$"_s}).split(u'\n').value(0);
        QVERIFY(!window.isEmpty());
        // No window manager here: give the window the keyboard the way one would.
        QVERIFY(xdo({u"windowfocus"_s, u"--sync"_s, window}));
    }

    void cleanupTestCase()
    {
        XSession::stop(source);
        XSession::stop(app);
    }

    void pastedFilesStartAShare()
    {
        QVERIFY(QDir(dir.path()).mkpath(u"a folder"_s));
        QFile a(dir.filePath(u"minutes.txt"_s));
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write("minutes of the meeting");
        a.close();
        QFile b(dir.filePath(u"plan é.pdf"_s));
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write(QByteArray(70'000, 'p'));
        b.close();

        QVERIFY(copy(
            {u"files"_s, dir.filePath(u"plan é.pdf"_s), dir.filePath(u"a folder"_s), dir.filePath(u"minutes.txt"_s)}));
        QVERIFY(paste());
        QTRY_COMPARE_WITH_TIMEOUT(sharedNames(), QStringList({u"plan é.pdf"_s, u"minutes.txt"_s}), 15000);
        QVERIFY(!record().value(u"code"_s).toString().isEmpty());
    }

    // Pasted on the share screen the text joins the share; curl gets its bytes over the LAN link.
    void pastedTextIsDownloaded()
    {
        const QString text = u"Grüße aus Köln — 你好 👋\n  indented line\tand a tab  "_s;
        QVERIFY(copy({u"text"_s, text}));
        QVERIFY(paste());
        QTRY_COMPARE_WITH_TIMEOUT(sharedNames().size(), 3, 15000);
        const QJsonObject item = record().value(u"files"_s).toArray().last().toObject();
        QCOMPARE(item.value(u"kind"_s).toString(), u"text"_s);
        QCOMPARE(item.value(u"text"_s).toString(), text);
        QVERIFY(QRegularExpression(u"^Text_\\d{4}\\.txt$"_s).match(item.value(u"name"_s).toString()).hasMatch());
        const QString code = record().value(u"code"_s).toString();
        const int id = item.value(u"id"_s).toInt();

        QByteArray body;
        QString url;
        bool ok = false;
        for (const int port : listeningPorts()) {
            url = u"http://%1:%2/%3/f/%4"_s.arg(lanHost()).arg(port).arg(code).arg(id);
            body = download(url, &ok);
            if (ok)
                break;
        }
        QVERIFY2(ok, qPrintable(u"no listening port of the program served "_s + url));
        QCOMPARE(body, text.toUtf8());
        QCOMPARE(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex(),
                 QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
        qInfo("downloaded %lld bytes from %s", qint64(body.size()), qPrintable(url));
    }
};

QTEST_GUILESS_MAIN(TestPasteX11)
#include "tst_paste_x11.moc"
