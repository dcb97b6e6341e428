#pragma once

#include "platform/desktop_notifier.h"

#include <QList>

// Keeps every notice instead of showing it; for tests and runs without a desktop.
class ScriptedDesktopNotifier : public DesktopNotifier
{
public:
    struct Notice
    {
        QString title;
        QString body;
        friend bool operator==(const Notice &, const Notice &) = default;
    };

    void show(const QString &title, const QString &body) override { shown.append({title, body}); }

    QList<Notice> shown;
};
