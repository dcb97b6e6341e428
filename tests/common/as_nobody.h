#pragma once

#include "required_tool.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <unistd.h>

// Root reads and writes every file, so a row about a permission the user lacks proves nothing
// when the suite runs as root (as under the test command). Such a row runs the suite's own
// binary again, for that row only, as the user nobody, whose fixtures are its own.
namespace test_tools {

// "" once the current row passed in a run as nobody; else what that run said.
inline QString runRowAsNobody(const QString &setpriv)
{
    const QString row =
        QString::fromLatin1(QTest::currentTestFunction()) + u':' + QString::fromLatin1(QTest::currentDataTag());
    // A copy in a folder of its own: the build tree may lie where nobody cannot enter (/root).
    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath(QStringLiteral("suite"));
    if (!copyDir.isValid() || !QFile::copy(QCoreApplication::applicationFilePath(), copy)
        || !QFile::setPermissions(copyDir.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                      | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup)
        || !QFile::setPermissions(copy,
                                  QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                                      | QFile::ReadGroup | QFile::ExeGroup))
        return QStringLiteral("the suite could not be copied for the run as nobody");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FERRYBOX_ROW_AS_NOBODY"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(setpriv,
            {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
             QStringLiteral("--"), copy, row});
    if (!p.waitForFinished(120'000)) {
        p.kill();
        p.waitForFinished();
        return QStringLiteral("the run as nobody did not finish within 120 s: ") + p.errorString();
    }
    const QString said = QString::fromLocal8Bit(p.readAll());
    // It must have run the row, not skipped it.
    const QString passed =
        QStringLiteral("::%1(%2)")
            .arg(QString::fromLatin1(QTest::currentTestFunction()), QString::fromLatin1(QTest::currentDataTag()));
    bool ran = false;
    for (const QString &line : said.split(u'\n'))
        ran = ran || (line.startsWith(QStringLiteral("PASS   : ")) && line.endsWith(passed));
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !ran)
        return QStringLiteral("as nobody, %1 did not pass:\n%2").arg(row, said);
    return {};
}

} // namespace test_tools

// As root, runs the current row as nobody and ends it with that run's verdict.
#define FERRYBOX_ROW_AS_NOBODY()                                                                                 \
    if (::geteuid() == 0) {                                                                                      \
        QVERIFY2(qEnvironmentVariableIsEmpty("FERRYBOX_ROW_AS_NOBODY"), "the run as nobody still runs as root"); \
        FERRYBOX_FIND_TOOL(setprivProgram_, "setpriv", "util-linux");                                            \
        const QString nobodyError_ = test_tools::runRowAsNobody(setprivProgram_);                                \
        QVERIFY2(nobodyError_.isEmpty(), qPrintable(nobodyError_));                                              \
        return;                                                                                                  \
    }
