#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class AppContainer;
class QWidget;

// Sharing what the user pastes (or drops as text) on the home or share screen.

// What the clipboard holds: copied files go the way of dropped ones (addFilesFromPaths, with its
// rules and notices); otherwise its plain text goes to shareText. A clipboard with neither (empty,
// an image only) shows the homeDropEmpty notice.
QCoro::Task<> shareClipboard(QWidget *context, bool openShareScreen, AppContainer &container);

// `text` as one text item, named as the picker's text tab names it, added to the selection and
// handed to the share (starting one when none runs); then "/share" opens when `openShareScreen`
// is set and `context` is still on the router's stack. Text of only white space shows the
// homeDropEmpty notice and adds nothing. A share that cannot start removes the item again and
// says why.
QCoro::Task<> shareText(QWidget *context, QString text, bool openShareScreen, AppContainer &container);
