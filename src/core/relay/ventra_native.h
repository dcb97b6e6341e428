#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

class VentraError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Binding of the tunnel library's C functions. The library is loaded by file name at the
// first call and each function looked up at its first use; a missing library or function
// throws VentraError, and the next call tries again.
class VentraNative
{
public:
    static qint32 start(const QString &tunnel, const QString &code, const QString &device, const QString &lan,
                        const QByteArray &itemsJson);
    static QString currentCode();
    static QString progress();
    static qint32 updateFiles(const QByteArray &itemsJson);
    static qint32 updateLan(const QString &lan);
    static void stop();
    // Optional in the library: without it, this does nothing for the rest of the run.
    static void lanProgress(qint32 id, qint64 offset, qint64 length);

    // The library file; by default "ventra" beside the executable. Tests point it at fakes.
    static void setLibraryPath(const QString &path);
    static QString libraryPath();
    // Forgets the loaded library and looked-up functions (tests swap libraries).
    static void reset();
};
