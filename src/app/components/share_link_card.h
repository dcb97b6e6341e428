#pragma once

#include "share/share_state.h"

#include <QFrame>
#include <QString>

#include <optional>

class LinkRow;
class QLabel;
class QrView;

// The upper card of the share screen: the link to send as a QR code and as a link row, or,
// while there is none, the QR placeholder and the generating box, or the failure box. Under the
// link: the LAN-only note when only the LAN link works, and the hint for the recipient.
class ShareLinkCard : public QFrame
{
    Q_OBJECT
public:
    explicit ShareLinkCard(QWidget *parent = nullptr);

    // Shows `state` with `link` as the link to send (none while there is no link yet or at all).
    void setShare(const ShareState &state, const std::optional<QString> &link);

signals:
    void copyRequested(const QString &link);
    void openRequested(const QString &link);

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *_qrBlock();
    QWidget *_qrSkeleton();
    QWidget *_linkGenerating();
    QWidget *_linkFailed();
    QWidget *_lanOnlyNote();
    void _retranslate();

    QWidget *_qrCard = nullptr;
    QrView *_qr = nullptr;
    QWidget *_skeleton = nullptr;
    LinkRow *_row = nullptr;
    QWidget *_generating = nullptr;
    QLabel *_generatingText = nullptr;
    QWidget *_failed = nullptr;
    QLabel *_failedText = nullptr;
    QWidget *_lanNote = nullptr;
    QLabel *_lanNoteText = nullptr;
    QLabel *_hint = nullptr;
    bool _hasLink = false;
};
