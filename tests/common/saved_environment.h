#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <initializer_list>
#include <utility>

// Takes note of environment variables and puts them back, unset ones unset again, when it goes:
// suites that point HOME at a folder of their own leave the next suite the real one.
class SavedEnvironment
{
public:
    explicit SavedEnvironment(std::initializer_list<const char *> names)
    {
        for (const char *name : names)
            _saved.append({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
    }
    ~SavedEnvironment()
    {
        for (const auto &[name, value] : std::as_const(_saved)) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    SavedEnvironment(const SavedEnvironment &) = delete;
    SavedEnvironment &operator=(const SavedEnvironment &) = delete;

private:
    QList<std::pair<const char *, QByteArray>> _saved;
};
