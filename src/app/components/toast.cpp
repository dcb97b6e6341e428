/*
 * Keeps one notice per window as a direct child of the window, found again by its object name.
 * show deletes the current notice, builds the new one, places it and starts a single-shot timer
 * that deletes it. An event filter on the window places it again on every resize. It takes no
 * mouse events, so clicks reach what lies beneath.
 */
#include "components/toast.h"

#include "theme/theme_data.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

Toast::Toast(QWidget *window)
    : QWidget(window)
{
    setObjectName(u"toast"_s);
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(AppMetrics::Toast::padding);
    column->setSpacing(AppMetrics::lineGap);
    _title = new QLabel(this);
    _title->setObjectName(u"toastTitle"_s);
    _title->setTextFormat(Qt::PlainText);
    _title->setWordWrap(true);
    _detail = new QLabel(this);
    _detail->setObjectName(u"toastDetail"_s);
    _detail->setTextFormat(Qt::PlainText);
    _detail->setWordWrap(true);
    column->addWidget(_title);
    column->addWidget(_detail);

    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    // Expiry is deletion, so current() finds nothing afterwards.
    connect(_timer, &QTimer::timeout, this, &QObject::deleteLater);
    window->installEventFilter(this);
}

Toast *Toast::current(QWidget *anchor)
{
    if (!anchor)
        return nullptr;
    // Only a toast parented to the window itself counts.
    return anchor->window()->findChild<Toast *>(u"toast"_s, Qt::FindDirectChildrenOnly);
}

Toast *Toast::show(QWidget *anchor, const QString &title, const QString &detail, std::chrono::milliseconds duration)
{
    if (!anchor)
        return nullptr;
    QWidget *window = anchor->window();
    // Replace, don't stack: the old one goes now, so a lookup finds only the new one.
    delete current(anchor);

    auto *toast = new Toast(window);
    toast->_title->setText(title);
    toast->_detail->setText(detail);
    toast->_detail->setVisible(!detail.isEmpty());
    // Placed before it is shown, so it never appears at a default geometry.
    toast->_place();
    toast->QWidget::show();
    toast->raise();
    toast->_timer->start(duration);
    return toast;
}

QString Toast::title() const { return _title->text(); }

QString Toast::detail() const { return _detail->text(); }

bool Toast::eventFilter(QObject *watched, QEvent *event)
{
    // The filter is installed on the window only, so parent() is the window, and its resizes keep
    // the notice centred at the bottom.
    if (watched == parent() && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}

void Toast::_place()
{
    const QWidget *window = parentWidget();
    using namespace AppMetrics::Toast;
    const int available = std::max(0, std::min(maxWidth, window->width() - 2 * windowInset));
    // The width is the layout's wish clamped into the room. std::min keeps the lower bound at or
    // under the upper one in a narrow window, as std::clamp needs: with available 150 and minWidth
    // 200, the range is 150 to 150.
    const int width = std::clamp(layout()->sizeHint().width(), std::min(minWidth, available), available);
    // Wrapped labels make the height depend on the width; without height-for-width the size hint
    // stands.
    const int height = layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width) : sizeHint().height();
    setGeometry((window->width() - width) / 2, window->height() - height - bottomGap, width, height);
}
