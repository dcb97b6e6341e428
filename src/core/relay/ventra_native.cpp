#include "relay/ventra_native.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLibrary>

#include <memory>

namespace {

using StartFn = qint32 (*)(const char *, const char *, const char *, const char *, const char *);
using TextFn = char *(*)();
using UpdateFn = qint32 (*)(const char *);
using VoidFn = void (*)();
using FreeFn = void (*)(char *);
using LanProgressFn = void (*)(qint32, qint64, qint64);

struct Binding
{
    QString path;
    std::unique_ptr<QLibrary> library;
    QHash<QByteArray, QFunctionPointer> functions;
    bool lanProgressLooked = false;
    LanProgressFn lanProgress = nullptr;
};

Binding &binding()
{
    static Binding b; // process-wide, used from the UI thread only
    return b;
}

QString defaultPath()
{
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
#ifdef Q_OS_WIN
    return dir + QStringLiteral("/ventra.dll");
#else
    return dir + QStringLiteral("/libventra.so");
#endif
}

QLibrary &library()
{
    Binding &b = binding();
    if (b.library && b.library->isLoaded())
        return *b.library;
    auto lib = std::make_unique<QLibrary>(b.path.isEmpty() ? defaultPath() : b.path);
    if (!lib->load())
        throw VentraError("tunnel library not loaded: " + lib->errorString().toStdString());
    b.library = std::move(lib);
    return *b.library;
}

template<typename Fn>
Fn function(const char *name)
{
    Binding &b = binding();
    const QByteArray key(name);
    if (const auto it = b.functions.constFind(key); it != b.functions.cend())
        return reinterpret_cast<Fn>(*it);
    QFunctionPointer f = library().resolve(name);
    if (!f)
        throw VentraError(std::string("tunnel library lacks ") + name);
    b.functions.insert(key, f);
    return reinterpret_cast<Fn>(f);
}

// Decodes a text the library returned, then hands it back to the library.
QString takeText(char *text)
{
    if (!text)
        throw VentraError("tunnel library returned no text");
    const QString decoded = QString::fromUtf8(text);
    function<FreeFn>("VentraFree")(text);
    return decoded;
}

} // namespace

qint32 VentraNative::start(const QString &tunnel, const QString &code, const QString &device, const QString &lan,
                           const QByteArray &itemsJson)
{
    const auto fn = function<StartFn>("VentraStart");
    return fn(tunnel.toUtf8().constData(), code.toUtf8().constData(), device.toUtf8().constData(),
              lan.toUtf8().constData(), itemsJson.constData());
}

QString VentraNative::currentCode()
{
    return takeText(function<TextFn>("VentraCurrentCode")());
}

QString VentraNative::progress()
{
    return takeText(function<TextFn>("VentraProgress")());
}

qint32 VentraNative::updateFiles(const QByteArray &itemsJson)
{
    return function<UpdateFn>("VentraUpdateFiles")(itemsJson.constData());
}

qint32 VentraNative::updateLan(const QString &lan)
{
    return function<UpdateFn>("VentraUpdateLan")(lan.toUtf8().constData());
}

void VentraNative::stop()
{
    function<VoidFn>("VentraStop")();
}

void VentraNative::lanProgress(qint32 id, qint64 offset, qint64 length)
{
    Binding &b = binding();
    if (!b.lanProgressLooked) {
        b.lanProgressLooked = true;
        try {
            b.lanProgress = function<LanProgressFn>("VentraLanProgress");
        } catch (const VentraError &) {
            b.lanProgress = nullptr;
        }
    }
    if (b.lanProgress)
        b.lanProgress(id, offset, length);
}

void VentraNative::setLibraryPath(const QString &path)
{
    reset();
    binding().path = path;
}

QString VentraNative::libraryPath()
{
    const Binding &b = binding();
    return b.path.isEmpty() ? defaultPath() : b.path;
}

void VentraNative::reset()
{
    Binding &b = binding();
    b.functions.clear();
    b.lanProgressLooked = false;
    b.lanProgress = nullptr;
    // Never unloaded: the library's own threads may still run its code.
    b.library.reset();
}
