#include "platform/media_backend.h"

#include <QByteArray>
#include <QtGlobal>

void chooseMediaBackend()
{
    // Qt 6.4 starts with its GStreamer backend, which crashes when GStreamer's base plugins are
    // missing; the FFmpeg libraries come with Qt Multimedia itself.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("ffmpeg"));
}
