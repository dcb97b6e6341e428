#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QMimeData;
class QVariantAnimation;

// The window-wide drop target around a whole screen. While files are dragged over it (and its
// screen is the top page) it draws a pulsing accent frame over the screen; a drop hands the
// dropped paths to `onFiles` without waiting for it. Folders are passed on like files: the
// receiver decides what to keep. A zone given `onText` also takes dragged plain text (never
// links: a drag that carries URLs but no local file is refused).
class FileDropZone : public QWidget
{
    Q_OBJECT
public:
    using OnFiles = std::function<void(const QStringList &paths)>;
    using OnText = std::function<void(const QString &text)>;

    static constexpr int pulseMs = 900;

    explicit FileDropZone(OnFiles onFiles, QWidget *parent = nullptr);

    // The screen to wrap; the zone lays it out over its whole area.
    void setContent(QWidget *content);
    void setOnText(OnText onText) { _onText = std::move(onText); }

    bool isDragging() const { return _dragging; }
    // 0.0 to 1.0 and back, once per 900 ms each way, while dragging.
    qreal pulse() const;
    const QVariantAnimation *pulseAnimation() const { return _pulse; }

    // The local paths of dropped URLs, in drop order, in the platform's spelling; URLs
    // without a local path are left out.
    static QStringList pathsOf(const QMimeData *mime);
    // The plain text of a drag that carries no URLs at all; "" otherwise.
    static QString textOf(const QMimeData *mime);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _enter();
    void _exit();
    bool _isCurrentRoute() const;

    OnFiles _onFiles;
    OnText _onText;
    QWidget *_frame;
    QVariantAnimation *_pulse;
    bool _dragging = false;
};
