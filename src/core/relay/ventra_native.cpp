/*
 * Calls the tunnel library's C functions through QLibrary. The file is loaded at first need, and
 * each resolved function is cached by name in a Binding. The role picks which exported names
 * start, stop, currentCode and progress call. Texts the library returns are copied into QString
 * and freed with VentraFree. For the share, a ConnectionSink kept under a mutex in SinkSlot is
 * registered with VentraSetConnectionSink at start. It is withdrawn when the sink is cleared, when
 * the library path changes, or when the binding is destroyed.
 */
#include "relay/ventra_native.h"

#include "core/log_categories.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLibrary>
#include <QMutex>

#include <cstdint>
#include <utility>

namespace {

using StartFn = qint32 (*)(const char *, const char *, const char *, const char *, const char *);
using ReceiveStartFn = qint32 (*)(const char *, const char *, const char *, const char *);
using TextFn = char *(*)();
using UpdateFn = qint32 (*)(const char *);
using VoidFn = void (*)();
using FreeFn = void (*)(char *);
using LanProgressFn = void (*)(qint32, qint64, qint64);
using SinkFn = std::int32_t (*)(void *, std::int64_t, const char *, std::int32_t);
using SetSinkFn = void (*)(SinkFn, void *);
using CheckFn = char *(*)(const char *, qint32);

QString defaultPath()
{
    // applicationDirPath needs a QCoreApplication instance; without one, the working directory is
    // used.
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
#ifdef Q_OS_WIN
    return dir + QStringLiteral("/ventra.dll");
#else
    return dir + QStringLiteral("/libventra.so");
#endif
}

} // namespace

struct VentraNative::Binding
{
    // Empty means defaultPath, worked out again at each load attempt.
    QString path;
    // Never unloaded: the library's own threads may still run its code.
    std::unique_ptr<QLibrary> library;
    // Resolved pointers by exported name; a new Binding starts with none, so a path change never
    // reuses another library's functions.
    QHash<QByteArray, QFunctionPointer> functions;
    // The optional function is looked up once per Binding even when missing, so a library without
    // it is not searched at every call.
    bool lanProgressLooked = false;
    LanProgressFn lanProgress = nullptr;
    SetSinkFn setSink = nullptr; // while the library holds our sink

    QLibrary &loaded()
    {
        // A failed load leaves library as it was and throws, so the next call tries to load again.
        if (library && library->isLoaded())
            return *library;
        auto lib = std::make_unique<QLibrary>(path.isEmpty() ? defaultPath() : path);
        if (!lib->load()) {
            qCWarning(lcTunnel) << "tunnel library not loaded:" << lib->errorString();
            throw VentraError("tunnel library not loaded: " + lib->errorString().toStdString());
        }
        library = std::move(lib);
        return *library;
    }
};

// What the library calls; it outlives every registration with the library.
struct VentraNative::SinkSlot
{
    QMutex lock; // held across a call, so a new sink never meets a call of the old one
    ConnectionSink sink;

    // Runs on the library's thread. It returns 1 only when the sink took the socket, and 0 for no
    // sink, a null request, a negative length or a throw. Exceptions stop here so none crosses
    // back into the library's C code.
    static std::int32_t deliver(void *context, std::int64_t descriptor, const char *request, std::int32_t length)
    {
        auto *slot = static_cast<SinkSlot *>(context);
        QMutexLocker guard(&slot->lock);
        if (!slot->sink || !request || length < 0)
            return 0;
        try {
            return slot->sink(static_cast<qintptr>(descriptor), QByteArray(request, length)) ? 1 : 0;
        } catch (const std::exception &e) {
            qCWarning(lcTunnel) << "a relayed connection was not taken:" << e.what();
        } catch (...) {
            qCWarning(lcTunnel) << "a relayed connection was not taken";
        }
        return 0;
    }
};

VentraNative::VentraNative(const QString &libraryPath, Role role)
    : _role(role)
    , _binding(std::make_unique<Binding>())
    , _sink(std::make_shared<SinkSlot>())
{
    _binding->path = libraryPath;
}

// Stops the library calling this slot before the binding and the slot are released.
VentraNative::~VentraNative() { _withdrawSink(); }

void VentraNative::setConnectionSink(ConnectionSink sink)
{
    // The receiving session's requests are never handed over, and the library's one sink is the
    // share's.
    if (_role == Role::Receive)
        return;
    // Read before the move, since a moved-from std::function cannot be relied on to test empty.
    const bool none = !sink;
    {
        // Waits for any running deliver to finish, which is what makes the old sink's last call
        // complete before this returns.
        QMutexLocker guard(&_sink->lock);
        _sink->sink = std::move(sink);
    }
    // The library need not offer what nobody takes; a new sink is offered at the next start.
    if (none)
        _withdrawSink();
}

void VentraNative::_offerSink()
{
    {
        // Only checked under the lock; the lock is released before calling into the library.
        QMutexLocker guard(&_sink->lock);
        if (!_sink->sink)
            return;
    }
    // Already registered with this Binding's library; one registration lasts until it is
    // withdrawn.
    if (_binding->setSink)
        return;
    // Optional, and looked up quietly: older libraries lack it.
    const auto setSink = reinterpret_cast<SetSinkFn>(_binding->loaded().resolve("VentraSetConnectionSink"));
    if (!setSink) {
        qCDebug(lcTunnel) << "the tunnel library answers relayed requests through the LAN address";
        return;
    }
    setSink(&SinkSlot::deliver, _sink.get());
    // Remembering the function marks the registration as active, and gives _withdrawSink something
    // to undo.
    _binding->setSink = setSink;
}

void VentraNative::_withdrawSink()
{
    // Cleared first, so a second withdraw does nothing; null sink and null context unregister.
    if (const SetSinkFn setSink = std::exchange(_binding->setSink, nullptr))
        setSink(nullptr, nullptr);
}

// May load the library first and throw from there. A missing name throws and is not cached, so a
// later call retries it.
template<typename Fn> Fn VentraNative::_function(const char *name)
{
    const QByteArray key(name);
    if (const auto it = _binding->functions.constFind(key); it != _binding->functions.cend())
        return reinterpret_cast<Fn>(*it);
    QFunctionPointer f = _binding->loaded().resolve(name);
    if (!f) {
        qCWarning(lcTunnel) << "tunnel library lacks" << name;
        throw VentraError(std::string("tunnel library lacks ") + name);
    }
    _binding->functions.insert(key, f);
    return reinterpret_cast<Fn>(f);
}

// Decodes a text the library returned, then hands it back to the library.
QString VentraNative::_takeText(char *text)
{
    if (!text)
        throw VentraError("tunnel library returned no text");
    // Copied before freeing, since the buffer belongs to the library.
    const QString decoded = QString::fromUtf8(text);
    _function<FreeFn>("VentraFree")(text);
    return decoded;
}

qint32 VentraNative::start(const QString &tunnel, const QString &code, const QString &device, const QString &lan,
                           const QByteArray &itemsJson)
{
    // The receiving session gets no items and never has a sink offered.
    if (_role == Role::Receive) {
        return _function<ReceiveStartFn>("VentraReceiveStart")(tunnel.toUtf8().constData(), code.toUtf8().constData(),
                                                               device.toUtf8().constData(), lan.toUtf8().constData());
    }
    // Resolved before the sink is offered, so a library without VentraStart throws before anything
    // is registered.
    const auto fn = _function<StartFn>("VentraStart");
    _offerSink();
    // The toUtf8 temporaries live to the end of the full expression, so their pointers stay valid
    // during the call.
    return fn(tunnel.toUtf8().constData(), code.toUtf8().constData(), device.toUtf8().constData(),
              lan.toUtf8().constData(), itemsJson.constData());
}

QString VentraNative::currentCode()
{
    return _takeText(_function<TextFn>(_role == Role::Share ? "VentraCurrentCode" : "VentraReceiveCode")());
}

QString VentraNative::progress()
{
    return _takeText(_function<TextFn>(_role == Role::Share ? "VentraProgress" : "VentraReceiveProgress")());
}

qint32 VentraNative::updateFiles(const QByteArray &itemsJson)
{
    if (_role == Role::Receive)
        throw VentraError("the receiving session lists no files");
    return _function<UpdateFn>("VentraUpdateFiles")(itemsJson.constData());
}

qint32 VentraNative::updateLan(const QString &lan)
{
    if (_role == Role::Receive)
        throw VentraError("the receiving session takes its LAN address at the start");
    return _function<UpdateFn>("VentraUpdateLan")(lan.toUtf8().constData());
}

void VentraNative::stop() { _function<VoidFn>(_role == Role::Share ? "VentraStop" : "VentraReceiveStop")(); }

void VentraNative::lanProgress(qint32 id, qint64 offset, qint64 length)
{
    if (_role == Role::Receive)
        return;
    // Looked up once per Binding; a missing function is remembered as absent until setLibraryPath
    // creates a new Binding.
    if (!_binding->lanProgressLooked) {
        _binding->lanProgressLooked = true;
        try {
            _binding->lanProgress = _function<LanProgressFn>("VentraLanProgress");
        } catch (const VentraError &e) {
            qCDebug(lcTunnel) << "LAN downloads are not reported to the tunnel library:" << e.what();
            _binding->lanProgress = nullptr;
        }
    }
    if (_binding->lanProgress)
        _binding->lanProgress(id, offset, length);
}

std::function<QString()> VentraNative::relayCheck(const QString &tunnel, qint32 timeoutMs)
{
    // Both are resolved now, on the calling thread, so the returned function touches no Binding
    // state where it runs. The tunnel name is held as UTF-8 bytes inside it.
    const auto check = _function<CheckFn>("VentraCheckRelay");
    const auto release = _function<FreeFn>("VentraFree");
    // The library is never unloaded, so the pointers stay good on any thread.
    return [check, release, tunnel = tunnel.toUtf8(), timeoutMs]() -> QString {
        char *text = check(tunnel.constData(), timeoutMs);
        if (!text)
            throw VentraError("tunnel library returned no text");
        const QString decoded = QString::fromUtf8(text);
        release(text);
        return decoded;
    };
}

void VentraNative::setLibraryPath(const QString &path)
{
    // Unregisters from the old library first. The fresh Binding starts unloaded with an empty
    // cache, so the next call loads the new path and the next start offers the sink again.
    _withdrawSink();
    _binding = std::make_unique<Binding>();
    _binding->path = path;
}

QString VentraNative::libraryPath() const { return _binding->path.isEmpty() ? defaultPath() : _binding->path; }
