#pragma once

#include <QString>
#include <QWidget>

#include <chrono>

class QLabel;
class QTimer;

// The floating notice at the bottom of a window: a title and optionally the text it is about
// (a copied link). A window shows at most one; a new notice replaces the one on screen.
class Toast : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDuration{2500};

    // Shows the notice over the window of `anchor`.
    static Toast *show(QWidget *anchor, const QString &title, const QString &detail = QString(),
                       std::chrono::milliseconds duration = defaultDuration);
    // The notice now shown in the window of `anchor`, if any.
    static Toast *current(QWidget *anchor);

    QString title() const;
    QString detail() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit Toast(QWidget *window);
    void _place();

    QLabel *_title;
    QLabel *_detail;
    QTimer *_timer;
};
