#pragma once

#include <QFrame>
#include <QString>

class CardButton;
class QWidget;

// The link to send, on one pale row: the link itself (never wrapped or cut, drawn smaller when
// the row is short) with a copy mark, a thin divider, and an "open in new" button. It only
// reports taps; the screen decides what copying and opening do.
class LinkRow : public QFrame
{
    Q_OBJECT
public:
    explicit LinkRow(QWidget *parent = nullptr);

    void setLink(const QString &link);
    QString link() const { return _link; }

signals:
    void copyRequested(const QString &link);
    void openRequested(const QString &link);

private:
    class FittedText;

    QString _link;
    FittedText *_text;
    CardButton *_copy;
    CardButton *_open;
};
