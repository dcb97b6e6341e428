/*
 * Keeps one session's senders and offers in memory under one mutex, and writes them as JSON in the
 * receive folder after a sender is admitted, a file is announced or a sender's answer is decided;
 * the constructor reads that file back. admitSender hands out random cookies that knowsSender
 * checks, announce creates an offer that is accepted at once, declined, refused or left waiting,
 * decide settles one sender's waiting offers, and offer expires a single late question when it is
 * read. _order keeps the announcement order beside the hash, for the screen and for saving.
 * Accepting asks the folder to create the upload, and a refusal from the folder becomes Refused
 * with its reason.
 */
#include "receive/receive_desk.h"

#include "core/log_categories.h"
#include "receive/received_name.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <QRandomGenerator>

#include <algorithm>

namespace {

QByteArray randomToken(int bytes)
{
    QByteArray b(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(b.begin(), b.end());
    // Unpadded base64url: 18 random bytes give 24 characters, 12 give 16.
    return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

ReceiveDesk::ReceiveDesk(std::shared_ptr<ReceiveFolder> folder, Options options, qint64 nowMs)
    : _folder(std::move(folder))
    , _options(options)
    , _askFirst(options.askFirst)
{
    _load(nowMs);
}

QString ReceiveDesk::_file() const { return _folder->dir() + QStringLiteral("/.ferrybox-senders.json"); }

void ReceiveDesk::_load(qint64 nowMs)
{
    // Without a readable file the desk starts empty.
    QFile f(_file());
    if (!f.open(QIODevice::ReadOnly))
        return;
    // At most 8 MiB is read; a longer file is cut, fails to parse and gives an empty object, so
    // nothing is loaded.
    const QJsonObject root = QJsonDocument::fromJson(f.read(qint64(8) << 20)).object();
    for (const QJsonValue &v : root.value(u"senders").toArray()) {
        const QByteArray token = v.toString().toLatin1();
        if (!token.isEmpty() && _senders.size() < _options.maxSenders)
            _senders.insert(token, nowMs);
    }
    for (const QJsonValue &v : root.value(u"offers").toArray()) {
        const QJsonObject o = v.toObject();
        Offer offer;
        offer.id = o.value(u"id").toString();
        offer.sender = o.value(u"sender").toString().toLatin1();
        // The hint and the name are cut and cleaned as announce does, since the file may have been
        // edited.
        offer.deviceHint = o.value(u"device").toString().left(80);
        offer.name = cleanReceivedName(o.value(u"name").toString().toUtf8());
        offer.size = qint64(o.value(u"size").toDouble(-1));
        offer.uploadId = o.value(u"upload").toString();
        const QString state = o.value(u"state").toString();
        // Any other or missing state reads as Declined.
        offer.state = state == u"accepted" ? State::Accepted : state == u"waiting" ? State::Waiting : State::Declined;
        // The time of the question starts again, so a question still open gets its full time after
        // a restart.
        offer.askedAtMs = nowMs;
        // Entries without an id, with a missing or negative size, with a repeated id, or accepted
        // with an upload the folder no longer has are dropped.
        if (offer.id.isEmpty() || offer.size < 0 || _offers.contains(offer.id)
            || (offer.state == State::Accepted && !_folder->find(offer.uploadId).ok()))
            continue;
        _offers.insert(offer.id, offer);
        _order.append(offer.id);
    }
}

// Each caller holds _lock. A failed write is only logged; the state in memory stays as it is.
void ReceiveDesk::_save() const
{
    QJsonArray senders;
    for (auto it = _senders.cbegin(); it != _senders.cend(); ++it)
        senders.append(QString::fromLatin1(it.key()));
    QJsonArray offers;
    for (const QString &id : _order) {
        const Offer &o = _offers[id];
        // Refused offers are not kept in the file.
        if (o.state == State::Refused)
            continue;
        offers.append(QJsonObject{
            {QStringLiteral("id"), o.id},
            {QStringLiteral("sender"), QString::fromLatin1(o.sender)},
            {QStringLiteral("device"), o.deviceHint},
            {QStringLiteral("name"), o.name},
            {QStringLiteral("size"), double(o.size)},
            {QStringLiteral("upload"), o.uploadId},
            {QStringLiteral("state"),
             o.state == State::Accepted      ? QStringLiteral("accepted")
                 : o.state == State::Waiting ? QStringLiteral("waiting")
                                             : QStringLiteral("declined")},
        });
    }
    QSaveFile out(_file());
    if (!out.open(QIODevice::WriteOnly)
        || out.write(
               QJsonDocument(QJsonObject{{QStringLiteral("senders"), senders}, {QStringLiteral("offers"), offers}})
                   .toJson(QJsonDocument::Compact))
            < 0
        || !out.commit())
        qCWarning(lcReceive) << "senders not saved in" << _folder->dir() << out.errorString();
}

QByteArray ReceiveDesk::admitSender(qint64 nowMs)
{
    // The token is made before the lock is taken.
    const QByteArray token = randomToken(18);
    QMutexLocker lock(&_lock);
    if (_senders.size() >= _options.maxSenders) {
        // min_element over the hash compares the times given, so the sender admitted earliest goes
        // first.
        auto oldest = std::min_element(_senders.begin(), _senders.end());
        _senders.erase(oldest);
    }
    _senders.insert(token, nowMs);
    _save();
    return token;
}

bool ReceiveDesk::knowsSender(const QByteArray &cookie) const
{
    QMutexLocker lock(&_lock);
    // An empty cookie is never known.
    return !cookie.isEmpty() && _senders.contains(cookie);
}

// Called with _lock held; the folder's create decides between Accepted and Refused.
void ReceiveDesk::_accept(Offer &o)
{
    const ReceiveFolder::Result r = _folder->create(o.name.toUtf8(), o.size);
    if (r.ok()) {
        o.state = State::Accepted;
        o.uploadId = r.upload.id;
    } else {
        o.state = State::Refused;
        o.refusal = r.refusal;
    }
}

ReceiveDesk::Offer ReceiveDesk::announce(const QByteArray &sender, const QString &deviceHint, const QByteArray &name,
                                         qint64 size, qint64 nowMs)
{
    Offer o;
    o.id = QString::fromLatin1(randomToken(12));
    o.sender = sender;
    o.deviceHint = deviceHint.left(80);
    o.name = cleanReceivedName(name);
    o.size = size;
    o.askedAtMs = nowMs;
    {
        QMutexLocker lock(&_lock);
        const auto waiting =
            std::count_if(_offers.cbegin(), _offers.cend(), [](const Offer &x) { return x.state == State::Waiting; });
        // The checks in order: without the question the folder decides at once; with maxWaiting
        // files already waiting (200 by default) the 201st is declined unasked; a size below zero
        // or over the folder's limit is refused; anything else stays Waiting, the default state.
        if (!_askFirst) {
            _accept(o);
        } else if (waiting >= _options.maxWaiting) {
            o.state = State::Declined;
        } else if (size < 0 || size > _folder->limits().maxFileBytes) {
            // Too large for the folder in any case: no need to ask.
            o.state = State::Refused;
            o.refusal = ReceiveFolder::Refusal::TooLarge;
        }
        _offers.insert(o.id, o);
        _order.append(o.id);
        _save();
    }
    // Outside the lock, so a callback that calls back into the desk does not lock the mutex a
    // second time.
    if (onOffer)
        onOffer(o);
    return o;
}

std::optional<ReceiveDesk::Offer> ReceiveDesk::offer(const QByteArray &sender, const QString &id, qint64 nowMs)
{
    QMutexLocker lock(&_lock);
    const auto it = _offers.find(id);
    if (it == _offers.end() || it->sender != sender)
        return std::nullopt;
    // The expiry changes only the copy in memory; the file gets it with the next save.
    if (it->state == State::Waiting && nowMs - it->askedAtMs > _options.questionMs)
        it->state = State::Declined;
    return *it;
}

void ReceiveDesk::decide(const QByteArray &sender, bool accept, qint64 nowMs)
{
    QMutexLocker lock(&_lock);
    // The offers are settled in announcement order, so the folder creates the accepted uploads in
    // that order.
    for (const QString &id : std::as_const(_order)) {
        Offer &o = _offers[id];
        if (o.sender != sender || o.state != State::Waiting)
            continue;
        // An accept that comes after the question time is a decline.
        if (accept && nowMs - o.askedAtMs <= _options.questionMs)
            _accept(o);
        else
            o.state = State::Declined;
    }
    _save();
}

QList<ReceiveDesk::Offer> ReceiveDesk::offers() const
{
    QMutexLocker lock(&_lock);
    QList<Offer> out;
    // A copy taken under the lock, in announcement order, that the caller can read without it.
    for (const QString &id : _order)
        out.append(_offers.value(id));
    return out;
}
