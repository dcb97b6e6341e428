#pragma once

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <utility>

class DesktopNotifier;
class PreferenceStore;
class ShareController;

// Turns download counts that went up into desktop notices. Completions that arrive within one
// window after the first make a single notice, so a burst of fifty is one notice, not fifty.
// The preference is read when a notice is due, so switching it off silences the next one.
class CompletionNotifier : public QObject
{
    Q_OBJECT
public:
    // The completions of one notice.
    struct Group
    {
        qint64 count = 0;
        QStringList names; // the items downloaded, each once, in share order
    };
    // The notice's title and body for a group, in the interface's language.
    using Format = std::function<std::pair<QString, QString>(const Group &)>;

    // Longer than the share's progress refresh (1.5 s), so a burst that straddles two refreshes
    // still makes one notice.
    static constexpr std::chrono::milliseconds defaultWindow{2000};

    // Everything must outlive the notifier.
    CompletionNotifier(ShareController &share, PreferenceStore &prefs, DesktopNotifier &notifier, Format format,
                       std::chrono::milliseconds window = defaultWindow, QObject *parent = nullptr);
    ~CompletionNotifier() override;

private:
    void _onShareChanged();
    void _flush();

    ShareController &_share;
    PreferenceStore &_prefs;
    DesktopNotifier &_notifier;
    Format _format;
    QString _code; // the share the counts below belong to
    // The highest count seen per item: a share that grows starts its counts again from nothing,
    // and the recount must not be taken for new downloads.
    QMap<qint64, qint64> _seen;
    QList<qint64> _groupIds;
    Group _group;
    QTimer _window;
};
