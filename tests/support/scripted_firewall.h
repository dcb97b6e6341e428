/*
 * Stands in for the firewall with a verdict the test sets through set(). check() counts itself,
 * records the port and interface it got and returns that verdict, all under one mutex. allow()
 * counts each call and, unless allowWorks is false, makes the verdict Open so later checks see it.
 */
#pragma once

#include "platform/firewall.h"

#include <QMutex>

#include <atomic>

// Answers what a test sets and counts the checks and the rules asked for; allow() opens it.
class ScriptedFirewall : public Firewall
{
public:
    FirewallVerdict check(quint16 port, const QString &interfaceName) const override
    {
        QMutexLocker guard(&lock);
        ++checks;
        lastPort = port;
        lastInterface = interfaceName;
        return verdict;
    }
    bool allow() override
    {
        QMutexLocker guard(&lock);
        ++allows;
        if (!allowWorks)
            return false;
        verdict = FirewallVerdict{FirewallVerdict::State::Open, {}, {}, false};
        return true;
    }
    void set(FirewallVerdict v)
    {
        QMutexLocker guard(&lock);
        verdict = std::move(v);
    }

    mutable QMutex lock;
    FirewallVerdict verdict;
    bool allowWorks = true;
    mutable std::atomic<int> checks = 0;
    std::atomic<int> allows = 0;
    mutable quint16 lastPort = 0;
    mutable QString lastInterface;
};
