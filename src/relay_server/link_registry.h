#pragma once

#include <memory>
#include <string>

class TunnelLink;
struct RelayStream;

// All a tunnel link asks of the node it runs on: to be found by its public code, to leave, and
// to find the download a body connection of its share belongs to.
class LinkRegistry
{
public:
    struct Enrolment
    {
        enum class Verdict { Registered, Full, Draining };
        Verdict verdict = Verdict::Registered;
        std::string moveTo; // Draining: the node a library that can move should go to ("" for none)
    };

    virtual ~LinkRegistry() = default;

    // The link's hello was read (its public code known): from now on requests for the code reach it.
    virtual Enrolment enrol(const std::shared_ptr<TunnelLink> &link) = 0;
    // A registered link ended; unless clean, its code is "reconnecting" for a grace period.
    virtual void withdraw(TunnelLink &link, bool clean) = 0;
    // The share registered on another node: new requests go there, no "reconnecting" here.
    virtual void moved(TunnelLink &link) = 0;
    // Large bodies come on connections of their own: the token in the Open finds their download.
    virtual std::string attachToken(const std::shared_ptr<RelayStream> &stream) = 0;
    virtual std::shared_ptr<RelayStream> takeAttached(const std::string &token) = 0;
};
