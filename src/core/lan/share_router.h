#pragma once

#include "selection/shared_file.h"

#include <QByteArray>
#include <QString>

// Where a request target leads under a share code.
struct ShareRoute
{
    enum class Kind {
        NoShare, // 404 with the "share not found" page
        Redirect, // 301 to /code/
        Page, // 200 download page
        File, // the item is transferred
        Archive, // every item in one ZIP archive
        NoItem, // bare 404
        NotFound, // 404 with the "content not found" page
        BadRequest, // the target is not a usable path
    };

    Kind kind = Kind::NoShare;
    SharedFile item; // for File
};

ShareRoute routeRequest(const QByteArray &target, const QString &code, const SharedFileList &files);
