#pragma once

#include <QString>

#include <memory>

class QDBusConnection;

// What the system's firewall says about the share's port.
struct FirewallVerdict
{
    // Unknown: no firewall that can be asked (no firewalld), or it did not answer; say nothing.
    enum class State { Unknown, Open, Blocked };
    State state = State::Unknown;
    QString zone; // firewalld's zone of the adapter
    QString command; // what opens the port, for the user to run (firewalld)
    bool canAllow = false; // allow() can add the rule (Windows, through the elevation prompt)

    friend bool operator==(const FirewallVerdict &, const FirewallVerdict &) = default;
};

// Asks the system's firewall whether other devices reach the share. It never changes a rule by
// itself: only allow(), on the user's action, and only through the system's own prompt.
class Firewall
{
public:
    virtual ~Firewall() = default;
    // May wait for the firewall service (D-Bus, COM): call it off the UI thread.
    virtual FirewallVerdict check(quint16 port, const QString &interfaceName) const = 0;
    // Adds an inbound rule for this program on private networks; true once the system took it.
    // Waits for the user's answer to the prompt: off the UI thread too.
    virtual bool allow() { return false; }
};

// The system's form: firewalld over the system bus on Linux, INetFwPolicy2 on Windows.
std::unique_ptr<Firewall> createSystemFirewall();
#ifndef Q_OS_WIN
// firewalld on the given bus (tests use a private one).
std::unique_ptr<Firewall> createFirewalldFirewall(const QDBusConnection &bus);
#endif
