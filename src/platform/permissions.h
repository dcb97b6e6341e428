#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>

#include <functional>
#include <memory>

// The runtime permissions a phone asks the user for. A desktop has no such dialog: its form
// answers from what the desktop really allows.
enum class Permission {
    photos,
    manageExternalStorage,
    notification,
    ignoreBatteryOptimizations,
};

class Permissions
{
public:
    using Answers = QMap<Permission, bool>;

    virtual ~Permissions() = default;

    // Whether the permission is granted now.
    virtual QCoro::Task<bool> isGranted(Permission permission) = 0;
    // Asks the user for the permissions (the system's dialog where there is one) and completes
    // with the outcome per permission; one missing from the answer counts as denied.
    virtual QCoro::Task<Answers> request(QList<Permission> permissions) = 0;
};

// The desktop's answers: photos are granted when the user's Pictures and Videos folders exist
// and can be read; the other three are granted, since a desktop asks for none of them. A request
// shows nothing and changes nothing: it answers what isGranted answers.
std::unique_ptr<Permissions> createSystemPermissions();
// The desktop form around the one question a system answers: may its photo folders be read?
std::unique_ptr<Permissions> createDesktopPermissions(std::function<bool()> photosReadable);
