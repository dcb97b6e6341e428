#pragma once

#include "platform/gui/photo_library.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <optional>

class DragSelect;
class QAbstractScrollArea;
class QLabel;
class QPushButton;
class QStackedWidget;
class RecentGrid;
class SelectedFilesNotifier;
class Vibrator;

// The picker's page of the device's photos and videos, newest first, four to a row. Cells are
// selected by their mark, by dragging across them or in the preview a tap opens; every selected
// asset becomes a file item of the selection store (its own file, named and measured), and
// leaves it again when deselected. The tab loads once and keeps its state while other tabs show.
class RecentTab : public QWidget
{
    Q_OBJECT
public:
    static constexpr int columns = 4;
    static constexpr qreal gap = 6; // between cells and around them
    static constexpr int pageSize = 1000;
    static constexpr int thumbSide = 200;
    static constexpr QRgb background = 0xFFF1F5F9;
    static constexpr QRgb tint = 0xFF0EA5E9; // over a selected cell, at 28 %
    static constexpr QRgb markGreen = 0xFF22C55E;
    static constexpr int markSize = 22; // the selection mark; 6 px of space around it takes taps too
    static constexpr int playSize = 20;

    RecentTab(PhotoLibrary &library, SelectedFilesNotifier &selection, Vibrator &vibrator, QWidget *parent = nullptr);
    ~RecentTab() override;

    // The hooks of the drag selection, with points in the grid's box.
    std::optional<int> dragIndexAt(QPointF point) const;
    QString dragIdAt(int index) const;
    void dragSync();
    void onTapAt(int index);

    DragSelect &drag() const { return *_drag; }
    QAbstractScrollArea *grid() const;
    const QList<PhotoAsset> &assets() const { return _assets; }
    bool isLoading() const { return _loading; }
    bool isDenied() const { return _denied; }
    // The cell of an asset in the grid's box, at the current scroll offset.
    QRectF cellRect(int index) const;
    // The thumbnail a cell shows (cropped square), null until one has arrived.
    QImage thumbnailOf(const QString &assetId) const;
    // Asset ids whose items this tab has put into the selection store, with the paths it used.
    QHash<QString, QString> added() const { return _added; }

signals:
    // A cell was tapped: the preview opens on it (pushed over the page when a router holds the tab).
    void previewRequested(int index);
    // Every synchronisation with the selection store asked for so far has finished.
    void synced();

protected:
    void changeEvent(QEvent *event) override;

private:
    friend class RecentGrid;

    struct Thumb
    {
        bool done = false;
        QImage square;
        QPixmap scaled; // the square at the cell's size on screen
        std::optional<qint64> durationMs;
    };

    QCoro::Task<> _load();
    QCoro::Task<> _fetchThumb(PhotoAsset asset);
    void _thumb(const PhotoAsset &asset);
    void _requestVisible();
    void _openPreview(int index);
    QCoro::Task<> _runSyncs();
    QCoro::Task<bool> _syncOnce();
    void _showState();
    void _retranslate();
    qreal _scrollOffset() const;
    qreal _cellSide() const;

    PhotoLibrary &_library;
    SelectedFilesNotifier &_selection;
    DragSelect *_drag = nullptr;

    QList<PhotoAsset> _assets;
    QHash<QString, int> _indexOf; // by asset id
    QHash<QString, QString> _added;
    QStringList _addedOrder;
    QHash<QString, Thumb> _thumbReqs;
    qreal _viewW = 0;
    qreal _viewH = 0;
    bool _loading = true;
    bool _denied = false;
    bool _syncing = false;
    bool _syncAgain = false;

    QStackedWidget *_states = nullptr;
    RecentGrid *_grid = nullptr;
    QLabel *_deniedText = nullptr;
    QPushButton *_enable = nullptr;
    QLabel *_emptyText = nullptr;
};
