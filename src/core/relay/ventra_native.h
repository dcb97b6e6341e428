#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

class VentraError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Binding of the tunnel library's C functions. The library is loaded by file name at the
// first call and each function looked up at its first use; a missing library or function
// throws VentraError, and the next call tries again. Used from one thread.
class VentraNative
{
public:
    // The library file; empty: "ventra" beside the executable.
    explicit VentraNative(const QString &libraryPath = QString());
    ~VentraNative();
    VentraNative(const VentraNative &) = delete;
    VentraNative &operator=(const VentraNative &) = delete;

    qint32 start(const QString &tunnel, const QString &code, const QString &device, const QString &lan,
                 const QByteArray &itemsJson);
    QString currentCode();
    QString progress();
    qint32 updateFiles(const QByteArray &itemsJson);
    qint32 updateLan(const QString &lan);
    void stop();
    // Optional in the library: without it, this does nothing until another library is chosen.
    void lanProgress(qint32 id, qint64 offset, qint64 length);

    // Another library file from the next call on (tests swap in fakes and missing files).
    void setLibraryPath(const QString &path);
    QString libraryPath() const;

private:
    struct Binding;
    template<typename Fn> Fn _function(const char *name);
    QString _takeText(char *text);

    std::unique_ptr<Binding> _binding;
};
