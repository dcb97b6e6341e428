#pragma once

#include <QStandardPaths>
#include <QString>
#include <QtTest/QTest>

// The test command (scripts/test.sh, ctest) installs every program the suites run and sets
// FERRYBOX_REQUIRE_TOOLS=1: there a missing one fails the case, so a passing run never hides an
// unchecked behaviour. Run by hand on a machine without it, the case is skipped.
namespace test_tools {

inline bool required() { return qEnvironmentVariableIntValue("FERRYBOX_REQUIRE_TOOLS") == 1; }

inline QString missing(const QString &what, const QString &package)
{
    return QStringLiteral("%1 is not installed (Debian package %2)").arg(what, package);
}

} // namespace test_tools

// Fails (under the test command) or skips the current case with `message`.
#define FERRYBOX_MISSING_TOOL(message)                 \
    do {                                               \
        const QString missingToolMessage_ = (message); \
        if (test_tools::required())                    \
            QFAIL(qPrintable(missingToolMessage_));    \
        QSKIP(qPrintable(missingToolMessage_));        \
    } while (false)

// Declares `var`, the path of program `tool`; fails or skips the case when it is not on PATH.
#define FERRYBOX_FIND_TOOL(var, tool, package)                                \
    const QString var = QStandardPaths::findExecutable(QStringLiteral(tool)); \
    if (var.isEmpty())                                                        \
    FERRYBOX_MISSING_TOOL(test_tools::missing(QStringLiteral(tool), QStringLiteral(package)))

// As FERRYBOX_FIND_TOOL, for a case that starts the program by name.
#define FERRYBOX_NEED_TOOL(tool, package)                               \
    if (QStandardPaths::findExecutable(QStringLiteral(tool)).isEmpty()) \
    FERRYBOX_MISSING_TOOL(test_tools::missing(QStringLiteral(tool), QStringLiteral(package)))
