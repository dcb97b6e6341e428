#pragma once

#include "lan/download_progress.h"
#include "share/share_state.h"

#include <QFrame>

#include <chrono>
#include <memory>
#include <optional>

class Clipboard;
class CardButton;
class QLabel;
class QTimer;
class QVBoxLayout;

// The lower card of the share screen: the items' count and total size, folding open into one
// row per item with its type icon, name, size and download count. Tapping a row copies that
// item's own link (the public one, else the LAN one) and highlights the row for a moment.
//
// Whether it starts open is decided once, from the share it is made with (at most six items);
// later changes of the share only redraw it.
class FilesCard : public QFrame
{
    Q_OBJECT
public:
    using State = std::shared_ptr<const ShareState>;

    static constexpr int foldAbove = 6;
    static constexpr std::chrono::milliseconds flashDuration{380};
    static constexpr std::chrono::milliseconds fadeDuration{150};

    FilesCard(State state, Clipboard &clipboard, QWidget *parent = nullptr);

    void setState(State state);
    // The running downloads: a bar, the rate and the receivers on the rows of their items.
    void setProgress(std::shared_ptr<const DownloadProgress> progress);

    bool isExpanded() const { return _expanded; }
    // The item whose row is highlighted now.
    std::optional<qint64> flashId() const { return _flashId; }

    // The size text: "1023B", "1.5KB", up to GB.
    static QString _human(qint64 bytes);

protected:
    void changeEvent(QEvent *event) override;

private:
    class FileRow;

    void _toggle();
    void _refreshHeader();
    void _syncRows();
    void _presentProgress();
    FileRow *_fileRow(const SharedFile &file);
    void _tapped(qint64 id);
    void _flashTap(qint64 id);

    State _state;
    std::shared_ptr<const DownloadProgress> _progress = std::make_shared<const DownloadProgress>();
    Clipboard &_clipboard;
    bool _expanded;
    std::optional<qint64> _flashId;
    QTimer *_flashTimer;
    CardButton *_header;
    QLabel *_summary;
    QLabel *_chevron;
    QWidget *_rowsBox;
    QVBoxLayout *_rows;
    // The rows now built, in the order of the share's items; made on first unfolding.
    QList<FileRow *> _rowList;
    SharedFileList _rowsFor;
    bool _rowsBuilt = false;
};
