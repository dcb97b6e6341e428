#pragma once

#include "platform/photo_library.h"

#include <QHash>
#include <QStringList>

// A library whose titles a test sets by asset id; an id without one has the title "".
class ScriptedPhotoLibrary : public PhotoLibrary
{
public:
    QCoro::Task<QString> titleOf(PhotoAsset asset) override
    {
        asked.append(asset.id);
        co_return titles.value(asset.id);
    }

    QHash<QString, QString> titles;
    QStringList asked;
};
