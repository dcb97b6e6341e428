#pragma once

#include "receive/receive_folder.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// The front desk of one receive session, shared by the LAN server's threads: it knows which
// senders opened the session's link, holds each announced file until the user accepts or declines
// it (when the session asks first), and hands accepted files to the folder.
class ReceiveDesk
{
public:
    enum class State { Waiting, Accepted, Declined, Refused };

    struct Offer
    {
        QString id;
        QByteArray sender; // the cookie of the sender that announced it
        QString deviceHint; // from the sender's browser, for the question
        QString name; // cleaned
        qint64 size = 0;
        State state = State::Waiting;
        ReceiveFolder::Refusal refusal = ReceiveFolder::Refusal::None; // why Refused
        QString uploadId; // in the folder, once accepted
        qint64 askedAtMs = 0;
    };

    struct Options
    {
        bool askFirst = true;
        qint64 questionMs = 120'000; // an unanswered question is a decline
        int maxSenders = 1000; // cookies remembered; the oldest goes first
        int maxWaiting = 200; // files waiting for an answer at once
    };

    // Reads back the senders and offers an earlier run kept in the folder, so that uploads
    // continue after a restart; a question still open is asked again.
    ReceiveDesk(std::shared_ptr<ReceiveFolder> folder, Options options, qint64 nowMs = 0);

    ReceiveFolder &folder() const { return *_folder; }
    bool asksFirst() const { return _askFirst.load(); }
    // From now on; files already waiting keep waiting for their answer.
    void setAskFirst(bool ask) { _askFirst = ask; }

    // A sender opened the page: a new cookie value to give it.
    QByteArray admitSender(qint64 nowMs);
    bool knowsSender(const QByteArray &cookie) const;

    // A sender announces a file. Without the question it goes to the folder at once, so the
    // answer may be Refused (limits, disk). The offer is also passed to onOffer.
    Offer announce(const QByteArray &sender, const QString &deviceHint, const QByteArray &name, qint64 size,
                   qint64 nowMs);
    // The offer as its sender sees it now; a question past its time is a decline. Unknown ids and
    // other senders' offers give nullopt.
    std::optional<Offer> offer(const QByteArray &sender, const QString &id, qint64 nowMs);
    // The user's answer for every waiting file of one sender.
    void decide(const QByteArray &sender, bool accept, qint64 nowMs);
    // The offers of every sender, for the screen.
    QList<Offer> offers() const;

    // Called on the thread that announced, outside the desk's lock.
    std::function<void(const Offer &)> onOffer;

private:
    void _accept(Offer &o);
    void _load(qint64 nowMs);
    void _save() const;
    QString _file() const;

    const std::shared_ptr<ReceiveFolder> _folder;
    const Options _options;
    std::atomic<bool> _askFirst;
    mutable QMutex _lock;
    QHash<QByteArray, qint64> _senders; // cookie -> when it was given
    QHash<QString, Offer> _offers;
    QList<QString> _order;
};
