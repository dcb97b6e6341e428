/*
 * Exercises SelectedFilesNotifier, the store of selected items, and the JSON form of SharedFile.
 * The store gives each added item an id one above the last, and numbering starts again at zero
 * only after clear. Each add and each removal by path emits changed and replaces the snapshot that
 * value() returns, so a snapshot taken earlier keeps its contents. Removal by path, by kind or by
 * position keeps the rest in their order.
 */
#include "selection/selected_files_provider.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

class TestSelectedFiles : public QObject
{
    Q_OBJECT
private slots:
    void idsGrowAndAreNeverReused();
    void containsPathIgnoresTextItems();
    void removalsKeepOrderAndAlwaysNotify();
    void removeAtOutsideTheListChangesNothing();
    void jsonMapForm();
};

namespace {
// Lists the ids of the files in order, so one comparison checks both order and numbering.
QList<qint64> ids(const SharedFileList &files)
{
    QList<qint64> out;
    for (const SharedFile &f : files)
        out.append(f.id);
    return out;
}
} // namespace

void TestSelectedFiles::idsGrowAndAreNeverReused()
{
    SelectedFilesNotifier store;
    QSignalSpy changed(&store, &SelectedFilesNotifier::changed);
    store.add(u"a"_qs, 1, u"file"_qs, u"/a"_qs);
    store.add(u"b"_qs, 2, u"file"_qs, u"/b"_qs);
    store.add(u"c"_qs, 3, u"file"_qs, u"/c"_qs);
    QCOMPARE(ids(store.files()), (QList<qint64>{0, 1, 2}));
    store.removeByPath(u"/b"_qs);
    store.add(u"d"_qs, 4, u"file"_qs, u"/d"_qs);
    // Id 1 left with /b and the next add takes 3, not 1. changed fired 5 times: three adds, the
    // removal and the last add.
    QCOMPARE(ids(store.files()), (QList<qint64>{0, 2, 3}));
    QCOMPARE(changed.size(), 5);

    const auto before = store.value();
    store.clear();
    QVERIFY(store.files().isEmpty());
    QCOMPARE(before->size(), 3); // earlier snapshots stay as they were
    // After clear the numbering restarts, so the new item gets id 0.
    store.add(u"e"_qs, 5);
    QCOMPARE(ids(store.files()), QList<qint64>{0});
}

void TestSelectedFiles::containsPathIgnoresTextItems()
{
    SelectedFilesNotifier store;
    store.add(u"snippet.txt"_qs, 5, u"text"_qs, QString(), u"hello"_qs);
    store.add(u"A.txt"_qs, 1, u"file"_qs, u"/x/A.txt"_qs);
    // An empty path matches nothing, even though the text item has an empty path.
    QVERIFY(!store.containsPath(QString()));
    QVERIFY(store.containsPath(u"/x/A.txt"_qs));
    QVERIFY(!store.containsPath(u"/x/a.txt"_qs)); // case matters
}

void TestSelectedFiles::removalsKeepOrderAndAlwaysNotify()
{
    SelectedFilesNotifier store;
    store.add(u"one.txt"_qs, 1, u"text"_qs, QString(), u"1"_qs);
    store.add(u"a"_qs, 1, u"file"_qs, u"/a"_qs);
    store.add(u"two.txt"_qs, 1, u"text"_qs, QString(), u"2"_qs);
    store.add(u"b"_qs, 1, u"file"_qs, u"/b"_qs);

    QSignalSpy changed(&store, &SelectedFilesNotifier::changed);
    const auto before = store.value();
    // Removing a path that is not selected still emits changed and swaps in a new snapshot equal
    // to the old one.
    store.removeByPath(u"/not-selected"_qs);
    QCOMPARE(changed.size(), 1);
    QVERIFY(store.value() != before);
    QCOMPARE(*store.value(), *before);

    // The text items with ids 0 and 2 go, leaving 1 and 3 in order. removeAt then counts
    // positions, not ids, so index 0 removes id 1.
    store.removeByKind(u"text"_qs);
    QCOMPARE(ids(store.files()), (QList<qint64>{1, 3}));
    store.removeAt(0);
    QCOMPARE(ids(store.files()), QList<qint64>{3});
}

void TestSelectedFiles::removeAtOutsideTheListChangesNothing()
{
    SelectedFilesNotifier store;
    store.add(u"a"_qs, 1);
    QSignalSpy changed(&store, &SelectedFilesNotifier::changed);
    // Indices past the end and negative ones are ignored, without a signal.
    store.removeAt(5);
    store.removeAt(-1);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(store.files().size(), 1);
}

void TestSelectedFiles::jsonMapForm()
{
    const SharedFile file{7, u"ä \"q\".pdf"_qs, 5000, u"C:\\docs\\ä.pdf"_qs};
    // A file serialises with kind "file" and a null text; quotes and backslashes are escaped and
    // non-ASCII characters are written as they are.
    QCOMPARE(file.toJson(),
             QByteArray("{\"id\":7,\"name\":\"ä \\\"q\\\".pdf\",\"size\":5000,\"path\":\"C:\\\\docs\\\\ä.pdf\","
                        "\"kind\":\"file\",\"text\":null}"));
    const SharedFile text{1, u"note.txt"_qs, 2, QString(), u"text"_qs, u"\n\u0001"_qs};
    // The text item's control character survives parsing back, and its empty path reads back as an
    // empty string.
    const QJsonObject o = QJsonDocument::fromJson(text.toJson()).object();
    QCOMPARE(o.value(u"path"_qs).toString(), QString());
    QCOMPARE(o.value(u"text"_qs).toString(), u"\n\u0001"_qs);
    // listToJson joins each item's own JSON with commas inside brackets, so an empty list gives
    // [].
    QCOMPARE(SharedFile::listToJson({file, text}), "[" + file.toJson() + "," + text.toJson() + "]");
    QCOMPARE(SharedFile::listToJson({}), QByteArray("[]"));
}

QTEST_GUILESS_MAIN(TestSelectedFiles)
#include "tst_selected_files.moc"
