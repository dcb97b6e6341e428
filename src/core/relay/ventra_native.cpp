#include "relay/ventra_native.h"

#include "log_categories.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLibrary>

namespace {

using StartFn = qint32 (*)(const char *, const char *, const char *, const char *, const char *);
using TextFn = char *(*)();
using UpdateFn = qint32 (*)(const char *);
using VoidFn = void (*)();
using FreeFn = void (*)(char *);
using LanProgressFn = void (*)(qint32, qint64, qint64);

QString defaultPath()
{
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
    QString path;
    // Never unloaded: the library's own threads may still run its code.
    std::unique_ptr<QLibrary> library;
    QHash<QByteArray, QFunctionPointer> functions;
    bool lanProgressLooked = false;
    LanProgressFn lanProgress = nullptr;

    QLibrary &loaded()
    {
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

VentraNative::VentraNative(const QString &libraryPath)
    : _binding(std::make_unique<Binding>())
{
    _binding->path = libraryPath;
}

VentraNative::~VentraNative() = default;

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
    const QString decoded = QString::fromUtf8(text);
    _function<FreeFn>("VentraFree")(text);
    return decoded;
}

qint32 VentraNative::start(const QString &tunnel, const QString &code, const QString &device, const QString &lan,
                           const QByteArray &itemsJson)
{
    const auto fn = _function<StartFn>("VentraStart");
    return fn(tunnel.toUtf8().constData(), code.toUtf8().constData(), device.toUtf8().constData(),
              lan.toUtf8().constData(), itemsJson.constData());
}

QString VentraNative::currentCode() { return _takeText(_function<TextFn>("VentraCurrentCode")()); }

QString VentraNative::progress() { return _takeText(_function<TextFn>("VentraProgress")()); }

qint32 VentraNative::updateFiles(const QByteArray &itemsJson)
{
    return _function<UpdateFn>("VentraUpdateFiles")(itemsJson.constData());
}

qint32 VentraNative::updateLan(const QString &lan)
{
    return _function<UpdateFn>("VentraUpdateLan")(lan.toUtf8().constData());
}

void VentraNative::stop() { _function<VoidFn>("VentraStop")(); }

void VentraNative::lanProgress(qint32 id, qint64 offset, qint64 length)
{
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

void VentraNative::setLibraryPath(const QString &path)
{
    _binding = std::make_unique<Binding>();
    _binding->path = path;
}

QString VentraNative::libraryPath() const { return _binding->path.isEmpty() ? defaultPath() : _binding->path; }
