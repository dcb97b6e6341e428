#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

class AppContainer;
class QWidget;

// Adds the regular files among `paths` that are not yet selected to the selection and hands
// exactly those to the share (starting one when none runs). Folders, vanished or unreadable
// entries and already selected files are skipped silently. Afterwards, if `context` is still
// on the router's stack, opens "/share" when `openShareScreen` is set; when nothing was added,
// shows the homeDropEmpty notice instead. A share that fails to start ends the call before
// any navigation; the selection keeps the new items.
QCoro::Task<> addFilesFromPaths(QWidget *context, QStringList paths, bool openShareScreen, AppContainer &container);
