#pragma once

#include "platform/permissions.h"
#include "support/scripted_gate.h"

// Permissions that answer as a test tells them: `granted` is the state now (missing means
// denied), `grantOnRequest` what a request turns a permission into (missing: unchanged). Every
// question is recorded; hold() keeps all answers back until release().
class ScriptedPermissions : public Permissions
{
public:
    QCoro::Task<bool> isGranted(Permission permission) override
    {
        asked.append(permission);
        co_await _gate.wait();
        co_return granted.value(permission, false);
    }

    QCoro::Task<Answers> request(QList<Permission> permissions) override
    {
        requested.append(permissions);
        co_await _gate.wait();
        Answers answers;
        for (const Permission p : std::as_const(permissions)) {
            if (grantOnRequest.contains(p))
                granted.insert(p, grantOnRequest.value(p));
            // A refusal is left out of the answer, as some systems do.
            if (granted.value(p, false))
                answers.insert(p, true);
        }
        co_return answers;
    }

    void hold() { _gate.hold(); }
    void release() { _gate.release(); }

    QMap<Permission, bool> granted;
    QMap<Permission, bool> grantOnRequest;
    QList<Permission> asked;
    QList<QList<Permission>> requested;

private:
    ScriptedGate _gate;
};
