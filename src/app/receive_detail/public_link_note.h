#pragma once

#include "share/public_tunnel.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

// What the receive screen says under its link about the public one, in the share screen's words:
// that it is being made, or that the link shown works on the local network only, why there is
// no public link and the one action that helps. Nothing once the public link is there.
class PublicLinkNote : public QWidget
{
    Q_OBJECT
public:
    explicit PublicLinkNote(QWidget *parent = nullptr);

    // None: the session has no public side at all. `lan`: the link shown works on the local
    // network (not only on this computer, which the screen says itself).
    void setLink(const std::optional<PublicTunnel::Link> &link, bool lan);

signals:
    void actionRequested(PublicAction action);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();

    QWidget *_generating = nullptr;
    QLabel *_generatingText = nullptr;
    QWidget *_lanOnly = nullptr;
    QLabel *_lanOnlyText = nullptr;
    QWidget *_reasonBox = nullptr;
    QLabel *_reasonText = nullptr;
    QPushButton *_action = nullptr;
    std::optional<PublicTunnel::Link> _link;
    bool _lan = false;
};
