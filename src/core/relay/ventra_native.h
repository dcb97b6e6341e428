#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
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
    // Which of the library's two sessions start, stop, currentCode and progress drive: the share
    // of files, or the receiving session beside it (no items, no counts, no connection sink).
    enum class Role { Share, Receive };

    // The library file; empty: "ventra" beside the executable.
    explicit VentraNative(const QString &libraryPath = QString(), Role role = Role::Share);
    ~VentraNative();
    VentraNative(const VentraNative &) = delete;
    VentraNative &operator=(const VentraNative &) = delete;

    Role role() const { return _role; }

    // The receiving session takes no items: `itemsJson` is not passed on.
    qint32 start(const QString &tunnel, const QString &code, const QString &device, const QString &lan,
                 const QByteArray &itemsJson);
    QString currentCode();
    QString progress();
    // The share's alone: they throw VentraError for the receiving session.
    qint32 updateFiles(const QByteArray &itemsJson);
    qint32 updateLan(const QString &lan);
    void stop();
    // Optional in the library: without it, this does nothing until another library is chosen.
    // Nothing for the receiving session, which counts no downloads.
    void lanProgress(qint32 id, qint64 offset, qint64 length);
    // The library's check of a relay, bound here and run elsewhere: the call blocks up to
    // `timeoutMs` and gives {"link":{...}} (see ventra.h), so it belongs on a pool thread. Throws
    // VentraError when the library lacks it (a library older than the check).
    std::function<QString()> relayCheck(const QString &tunnel, qint32 timeoutMs);

    // Takes a relayed request with its connection to the relay: called on the library's thread
    // with a connected socket and the request to answer on it; true when the socket was taken
    // (the callee owns it from then on), false to leave it with the library.
    using ConnectionSink = std::function<bool(qintptr descriptor, const QByteArray &request)>;
    // Where relayed requests go from the next start on (empty: none). Once this returns, the old
    // sink is not running and is never called again. A library without the function keeps
    // answering relayed requests through the LAN address. The library has one sink, the share's:
    // a receiving binding never offers it, nor withdraws the share's.
    void setConnectionSink(ConnectionSink sink);

    // Another library file from the next call on (tests swap in fakes and missing files).
    void setLibraryPath(const QString &path);
    QString libraryPath() const;

private:
    struct Binding;
    struct SinkSlot;
    void _offerSink();
    void _withdrawSink();
    template<typename Fn> Fn _function(const char *name);
    QString _takeText(char *text);

    Role _role;
    std::unique_ptr<Binding> _binding;
    std::shared_ptr<SinkSlot> _sink;
};
