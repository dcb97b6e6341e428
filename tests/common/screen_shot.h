#pragma once

// Screenshots for the screenshot tools: the X server's own pixels of a real window.
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cstdio>

// The folder the shots go to (the first argument, else "."), made when missing; empty, with a
// word on stderr, when the program is not on an X display, whose own pixels the shots are.
inline QString screenshotFolder()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        std::fputs("run this on an X display (xvfb-run), not offscreen\n", stderr);
        return {};
    }
    const QStringList args = QCoreApplication::arguments();
    const QString out = args.size() > 1 ? args[1] : QStringLiteral(".");
    QDir().mkpath(out);
    return out;
}

inline void settle(int ms = 200)
{
    QTest::qWait(ms); // let the X server show what was painted
}

inline bool shoot(QWidget &window, const QString &path, int ms = 200)
{
    settle(ms);
    const QRect g = window.geometry();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height());
    const bool ok = shot.save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}
