/*
 * Permissions for a desktop, built around one callback. Photos is granted only while the callback
 * returns true, and every other permission is always granted. A request shows nothing: each
 * permission listed gets the answer isGranted would give, and a permission listed twice ends up as
 * one map entry.
 */
#include "platform/permissions.h"

namespace {

class DesktopPermissions : public Permissions
{
public:
    explicit DesktopPermissions(std::function<bool()> photosReadable)
        : _photosReadable(std::move(photosReadable))
    { }

    QCoro::Task<bool> isGranted(Permission permission) override { co_return granted(permission); }

    QCoro::Task<Answers> request(QList<Permission> permissions) override
    {
        Answers answers;
        for (const Permission p : std::as_const(permissions))
            answers.insert(p, granted(p));
        co_return answers;
    }

private:
    bool granted(Permission permission) const { return permission != Permission::photos || _photosReadable(); }

    std::function<bool()> _photosReadable;
};

} // namespace

std::unique_ptr<Permissions> createDesktopPermissions(std::function<bool()> photosReadable)
{
    return std::make_unique<DesktopPermissions>(std::move(photosReadable));
}
