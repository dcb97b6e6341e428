#pragma once

// Screenshots for the screenshot tools: the X server's own pixels of a real window.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cstdio>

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
