#pragma once

#include "receive/receive_controller.h"

#include <QByteArray>
#include <QFrame>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The question of the receive screen while a sender waits: who (the browser's device hint), the
// files it announced with their sizes, the time left before the question counts as declined,
// and Accept and Decline. It only reports the answer; the screen gives it to the controller.
class QuestionCard : public QFrame
{
    Q_OBJECT
public:
    // Files named one per line; the rest are counted on a last line.
    static constexpr int namedFiles = 4;

    explicit QuestionCard(QWidget *parent = nullptr);

    void setQuestion(const std::optional<ReceiveState::Question> &question);
    // The countdown at `nowMs` (the controller's clock).
    void setNow(qint64 nowMs);

    // "1:05": whole minutes and seconds, rounded up so it never shows 0:00 while still open.
    static QString countdown(qint64 msLeft);

signals:
    void answered(const QByteArray &sender, bool accept);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _present();

    std::optional<ReceiveState::Question> _question;
    qint64 _now = 0;
    QLabel *_title;
    QLabel *_device;
    QLabel *_summary;
    QVBoxLayout *_files;
    QLabel *_countdown;
    QPushButton *_accept;
    QPushButton *_decline;
};
