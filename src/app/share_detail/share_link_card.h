#pragma once

#include "platform/firewall.h"
#include "share/share_state.h"

#include <QFrame>
#include <QString>

#include <optional>

class LinkRow;
class QLabel;
class QPushButton;
class QrView;

// The upper card of the share screen: the link to send as a QR code and as a link row, or,
// while there is none, the QR placeholder and the generating box, or the failure box. Under the
// link: the LAN-only note when only the LAN link works, with why there is no public link and
// the one action that helps; whether the public link opens from outside; the firewall's note;
// the other LAN addresses to choose from; and the hint for the recipient.
class ShareLinkCard : public QFrame
{
    Q_OBJECT
public:
    explicit ShareLinkCard(QWidget *parent = nullptr);

    // Shows `state` with `link` as the link to send (none while there is no link yet or at all).
    void setShare(const ShareState &state, const std::optional<QString> &link);
    // What the firewall says about the share's port; nothing is shown unless it blocks.
    void setFirewall(const FirewallVerdict &verdict);

signals:
    void copyRequested(const QString &link);
    void openRequested(const QString &link);
    void publicActionRequested(PublicAction action);
    void lanAddressChosen(const ShareState::LanChoice &choice);
    void firewallCommandCopied(const QString &command);
    void firewallAllowRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *_qrBlock();
    QWidget *_qrSkeleton();
    QWidget *_linkGenerating();
    QWidget *_linkFailed();
    QWidget *_lanOnlyNote();
    QWidget *_publicNote();
    QWidget *_lanAddresses();
    QWidget *_firewallNote();
    void _showLanMenu();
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
    QWidget *_reasonBox = nullptr;
    QLabel *_reasonText = nullptr;
    QPushButton *_reasonAction = nullptr;
    QLabel *_reachText = nullptr;
    QPushButton *_lanButton = nullptr;
    QWidget *_firewallBox = nullptr;
    QLabel *_firewallText = nullptr;
    QLabel *_firewallCommand = nullptr;
    QPushButton *_firewallAction = nullptr;
    bool _hasLink = false;
    // What the notes say, kept for a change of language.
    PublicReason _reason = PublicReason::None;
    QString _reasonAddress;
    ShareState::Reach _reach = ShareState::Reach::Unchecked;
    QString _reachDetail;
    QList<ShareState::LanChoice> _lanChoices;
    QString _lanInterface;
    QString _lanAddress;
    FirewallVerdict _firewall;
};
