/*
 * Drives a WindowsWakeLock through scripted acquire, release and destroy steps and checks which
 * SetThreadExecutionState calls it makes. The test defines that function itself and records each
 * call by name in a global list, which each data row compares with its expected calls.
 */
#include "platform/wake_lock.h"

#include <windows.h>

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
QStringList g_calls;
} // namespace

// Flag combinations other than the two expected ones are logged in hex so that they show up in the
// comparison.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags)
{
    if (flags == (ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED))
        g_calls.append(u"awake"_s);
    else if (flags == ES_CONTINUOUS)
        g_calls.append(u"clear"_s);
    else
        g_calls.append(QString::number(flags, 16));
    return ES_CONTINUOUS;
}

class TestWindowsWakeLock : public QObject
{
    Q_OBJECT
private slots:
    void executionStateFollowsTheLock_data();
    void executionStateFollowsTheLock();
};

void TestWindowsWakeLock::executionStateFollowsTheLock_data()
{
    // a = acquire, r = release, d = destroy the lock
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("calls");
    QTest::addRow("acquire keeps system and display awake") << u"a"_s << QStringList{u"awake"_s};
    QTest::addRow("acquire twice") << u"aa"_s << QStringList{u"awake"_s};
    QTest::addRow("release clears the request") << u"ar"_s << QStringList{u"awake"_s, u"clear"_s};
    QTest::addRow("release twice") << u"arr"_s << QStringList{u"awake"_s, u"clear"_s};
    QTest::addRow("release without acquire") << u"r"_s << QStringList{};
    QTest::addRow("acquire again after release") << u"ara"_s << QStringList{u"awake"_s, u"clear"_s, u"awake"_s};
    QTest::addRow("destroyed while held") << u"ad"_s << QStringList{u"awake"_s, u"clear"_s};
}

void TestWindowsWakeLock::executionStateFollowsTheLock()
{
    QFETCH(QString, steps);
    QFETCH(QStringList, calls);
    // The list is global, so it is emptied for each data row.
    g_calls.clear();
    auto lock = std::make_unique<WindowsWakeLock>();
    // Any character other than a and r destroys the lock, so d can only be a row's last step.
    for (const QChar step : steps) {
        if (step == u'a')
            lock->acquire(u"Sharing files"_s);
        else if (step == u'r')
            lock->release();
        else
            lock.reset();
    }
    // This runs before the lock leaves scope, so a lock still held here is cleared after the
    // check, and that call is not compared.
    QCOMPARE(g_calls, calls);
}

QTEST_GUILESS_MAIN(TestWindowsWakeLock)
#include "tst_windows_wake_lock.moc"
