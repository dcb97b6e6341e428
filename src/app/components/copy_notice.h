#pragma once

#include <QString>

#include <chrono>

class Clipboard;
class QWidget;
class Toast;

// The notice that confirms a copy, in the window of `context`, replacing any notice there:
// light green with a slight shadow, `title` on one line and the copied `text` on at most four
// (each cut with an ellipsis); a tap dismisses it at once. None without a context.
Toast *showCopyNotice(QWidget *context, const QString &title, const QString &text, std::chrono::milliseconds duration);

namespace CopyNotice {

// How long the notice after a copy stays.
inline constexpr std::chrono::milliseconds duration{1500};

// Puts `text` on the clipboard and shows the copy notice (`title` over the copied text) in the
// window of `context`, replacing any notice there: every copy of a link, the share screen's and
// its files card's alike.
void _copyWithToast(QWidget *context, Clipboard &clipboard, const QString &text, const QString &title);

} // namespace CopyNotice
