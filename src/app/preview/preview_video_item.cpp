/*
 * Shows a video asset's page: the shared thumbnail, replaced by the player's frames once playback
 * has started, with a `SymbolDisc` centred on top. The player is prepared by the `_initCtrl`
 * coroutine whenever the page is current, at construction or through `setCurrent`. It fetches the
 * source file, makes a player with the factory and initialises it; any failure sets `_failed` and
 * shows the error symbol. `_refresh` recomputes the disc's symbol whenever the player reports a
 * change. The destructor disconnects and then releases the player.
 */
#include "preview/preview_video_item.h"

#include "components/spinner.h"
#include "preview/preview_image_item.h"
#include "theme/material_icons.h"

#include <QPainter>
#include <QPointer>

using MaterialIcons::Glyph;

namespace {

constexpr auto playGlyph = static_cast<Glyph>(0xe037);
constexpr int discSize = 72;

// The round dark disc with the play or error symbol; it takes no clicks.
class SymbolDisc : public QWidget
{
public:
    explicit SymbolDisc(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("videoSymbol"));
        // Clicks pass through the disc to the widgets beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(discSize, discSize);
    }

    void setSymbol(VideoPreviewItem::Symbol symbol)
    {
        if (symbol == _symbol)
            return;
        _symbol = symbol;
        setProperty("symbol",
                    symbol == VideoPreviewItem::Symbol::error ? QStringLiteral("error") : QStringLiteral("play"));
        // `none` hides the disc entirely rather than painting an empty one.
        setVisible(symbol != VideoPreviewItem::Symbol::none);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, qRound(255 * 0.45)));
        p.drawEllipse(rect());
        const bool error = _symbol == VideoPreviewItem::Symbol::error;
        // The glyph is centred in the 72 px disc: a 48 px play glyph sits 12 px in from each edge.
        const int side = error ? 40 : 48;
        const QPixmap glyph =
            MaterialIcons::pixmap(error ? Glyph::errorOutline : playGlyph, side, Qt::white, devicePixelRatioF());
        p.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side), glyph);
    }

private:
    VideoPreviewItem::Symbol _symbol = VideoPreviewItem::Symbol::none;
};

} // namespace

VideoPreviewItem::VideoPreviewItem(PhotoLibrary &library, const PhotoAsset &asset, ThumbRequest thumb, bool isCurrent,
                                   VideoPlayerFactory makePlayer, QWidget *parent)
    : QWidget(parent)
    , _library(library)
    , _asset(asset)
    , _makePlayer(std::move(makePlayer))
    , _isCurrent(isCurrent)
    , _spinner(previewSpinner(this))
    , _disc(new SymbolDisc(this))
{
    setObjectName(QStringLiteral("videoPreviewItem"));
    // The whole item lets mouse events through to the widgets beneath it, so taps and drags reach
    // its parent.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The callback runs only while this item exists. A missing or null thumbnail keeps the spinner
    // turning.
    thumb->whenFinished(this, [this](const std::optional<PhotoThumbnail> &t) {
        if (t && !t->image.isNull()) {
            _thumb = t->image;
            _spinner->hide();
            update();
        }
    });
    // Shows the play symbol before any player exists.
    _refresh();
    if (_isCurrent)
        _initCtrl();
}

VideoPreviewItem::~VideoPreviewItem()
{
    // Disconnects first, so that nothing the player emits from here on reaches this item while it
    // is being destroyed.
    if (_ctrl) {
        _ctrl->disconnect(this);
        _ctrl->release();
    }
}

VideoPreviewItem::Symbol VideoPreviewItem::symbol() const
{
    if (_failed)
        return Symbol::error;
    return _ctrl && _ctrl->isPlaying() ? Symbol::none : Symbol::play;
}

void VideoPreviewItem::setCurrent(bool current)
{
    if (current == _isCurrent)
        return;
    _isCurrent = current;
    // Leaving the screen pauses the player but keeps it prepared.
    if (!current) {
        if (_ctrl)
            _ctrl->pause();
    } else if (!_ctrl && !_initializing && !_failed) {
        _initCtrl();
    }
}

void VideoPreviewItem::togglePlayback()
{
    // Ignored until the player reports `ready`.
    if (!_ctrl || _ctrl->state() != VideoPlayer::State::ready)
        return;
    if (_ctrl->isPlaying()) {
        _ctrl->pause();
    } else {
        // From now on, frames replace the thumbnail, even while paused.
        _played = true;
        _ctrl->play();
    }
}

QCoro::Task<> VideoPreviewItem::_initCtrl()
{
    // The page may be gone after every wait: nothing of it is read before `self` is checked.
    QPointer<VideoPreviewItem> self(this);
    _initializing = true;
    const std::optional<QString> file = co_await _library.sourceFile(_asset);
    if (!self)
        co_return;
    if (!file) {
        qCDebug(lcVideo) << "no file for video" << _asset.id;
        _failInit();
        co_return;
    }
    std::unique_ptr<VideoPlayer> player = _makePlayer(*file);
    bool ok = false;
    // A factory that returns no player counts as a failure.
    if (player)
        ok = co_await player->initialise();
    // If the page was destroyed while the player initialised, the player is released without
    // marking this (destroyed) page as failed.
    if (!ok || !self) {
        if (player)
            player->release();
        if (self)
            _failInit();
        co_return;
    }
    _ctrl = std::move(player);
    // Only a player that initialised successfully is kept and connected: state changes update the
    // symbol, and new frames repaint.
    connect(_ctrl.get(), &VideoPlayer::changed, this, &VideoPreviewItem::_refresh);
    connect(_ctrl.get(), &VideoPlayer::frameChanged, this, qOverload<>(&QWidget::update));
    _initializing = false;
    _refresh();
}

void VideoPreviewItem::_failInit()
{
    _initializing = false;
    _failed = true;
    _refresh();
}

void VideoPreviewItem::_refresh()
{
    static_cast<SymbolDisc *>(_disc)->setSymbol(symbol());
    update();
}

void VideoPreviewItem::resizeEvent(QResizeEvent *)
{
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
    _disc->move((width() - _disc->width()) / 2, (height() - _disc->height()) / 2);
}

void VideoPreviewItem::paintEvent(QPaintEvent *)
{
    // Before the first play, or while the player has no frame, the thumbnail is drawn instead.
    const QImage frame = _ctrl && _played ? _ctrl->frame() : QImage();
    const QImage &shown = frame.isNull() ? _thumb : frame;
    if (shown.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(fittedInside(shown.size(), rect()), shown);
}
