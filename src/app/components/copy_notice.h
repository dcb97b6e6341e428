#pragma once

#include <QString>

#include <chrono>

class QWidget;
class Toast;

// The notice that confirms a copy, in the window of `context`, replacing any notice there:
// light green with a slight shadow, `title` on one line and the copied `text` on at most four
// (each cut with an ellipsis); a tap dismisses it at once. None without a context.
Toast *showCopyNotice(QWidget *context, const QString &title, const QString &text, std::chrono::milliseconds duration);
