/*
 * Draws a foldable card of a share's items and copies an item's link when its row is tapped.
 * FilesCard holds the latest ShareState and DownloadProgress pointers: setState and a language
 * change rerun _refreshHeader and _syncRows, while setProgress only redraws each row's live part.
 * Rows are built the first time the card is open and rebuilt only when the item list differs.
 * After that, every pass pushes download counts, link availability, live progress and the
 * highlight into each FileRow. A tap travels from the row's callback to _tapped, which copies the
 * public or LAN link and starts the timed highlight through _flashTap.
 */
#include "share_detail/files_card.h"

#include "components/card_button.h"
#include "components/copy_notice.h"
#include "components/elided_label.h"
#include "components/file_icon.h"
#include "l10n/app_localizations.h"
#include "lan/download_page.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <functional>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

constexpr auto folder = static_cast<Glyph>(0xe2c7);
constexpr auto expandLess = static_cast<Glyph>(0xe5ce);
constexpr auto expandMore = static_cast<Glyph>(0xe5cf);
constexpr auto contentCopy = static_cast<Glyph>(0xe14d);
constexpr QRgb copyIdle = AppColors::hint;
constexpr QRgb copyNone = AppColors::border;
constexpr QRgb downloadedGreen = AppColors::sharingTitle;
constexpr QRgb separatorGrey = AppColors::borderStrong;
constexpr QRgb liveBlue = AppColors::onPrimaryContainer;

// The row's measures, shared by its layout and the progress bar laid under its texts.
constexpr int rowHeight = 64;
constexpr int rowLeading = 14;
constexpr int rowTrailing = 12;
constexpr int rowSpacing = 10;
constexpr int iconSlot = 30;
constexpr int copySide = 18;
constexpr int barHeight = 3;
// The bar's resolution: a fraction of 0.4567 becomes lround(456.7) = 457 of 1000 steps.
constexpr int barSteps = 1000;

// Turns an ARGB constant into "#rrggbb" for style sheets; the alpha part is dropped.
QString css(QRgb argb) { return QColor::fromRgba(argb).name(QColor::HexRgb); }

// A one-pixel line marked with the "divider" property for the style sheet to match.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setProperty("divider", true);
    line->setFixedHeight(1);
    return line;
}

} // namespace

// One item: icon, name, size and downloads, a copy mark. Its background carries the highlight
// and fades in and out; it has no hover or press tint of its own.
class FilesCard::FileRow : public QWidget
{
public:
    // Only the id and the tap callback are kept; name, size and icon go into labels here. A row
    // therefore shows the item as it was when built, and _syncRows rebuilds the rows when the list
    // differs.
    FileRow(const SharedFile &file, std::function<void(qint64)> onTap, QWidget *parent)
        : QWidget(parent)
        , _id(file.id)
        , _onTap(std::move(onTap))
    {
        setObjectName(u"fileRow-"_s + QString::number(file.id));
        // One height for every row, whatever script a name is in.
        setFixedHeight(rowHeight);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(rowLeading, 8, rowTrailing, 8);
        row->setSpacing(rowSpacing);

        auto *icon = new QLabel(this);
        icon->setObjectName(u"fileIcon"_s);
        icon->setFixedWidth(iconSlot);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(fileTypeIcon(file.name, 24, devicePixelRatioF()));
        row->addWidget(icon);

        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new ElidedLabel(this);
        name->setObjectName(u"fileName"_s);
        name->setProperty("textRole", u"body"_s);
        name->setText(file.name);
        // An ignored horizontal policy lets the name shrink to any width, so ElidedLabel elides it
        // instead of widening the row.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(name);

        auto *line = new QHBoxLayout;
        line->setSpacing(0);
        auto *size = new QLabel(_human(file.size), this);
        size->setObjectName(u"fileSize"_s);
        size->setProperty("textRole", u"caption"_s);
        _separator = new QLabel(u"  ·  "_s, this);
        _separator->setObjectName(u"fileSeparator"_s);
        _separator->setStyleSheet(u"color: %1; font-size: 13px;"_s.arg(css(separatorGrey)));
        _downloads = new ElidedLabel(this);
        _downloads->setObjectName(u"fileDownloads"_s);
        _downloads->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        _downloads->setStyleSheet(u"color: %1; font-size: 13px;"_s.arg(css(downloadedGreen)));

        // While the item is being downloaded: how many receivers and how fast, and a bar.
        _live = new QWidget(this);
        _live->setObjectName(u"fileLive"_s);
        auto *live = new QHBoxLayout(_live);
        live->setContentsMargins(0, 0, 0, 0);
        live->setSpacing(0);
        // Each call makes a new separator label inside _live.
        const auto dot = [this] {
            auto *label = new QLabel(u"  ·  "_s, _live);
            label->setStyleSheet(u"color: %1; font-size: 13px;"_s.arg(css(separatorGrey)));
            return label;
        };
        live->addWidget(dot());
        _receivers = new ElidedLabel(_live);
        _receivers->setObjectName(u"fileReceivers"_s);
        _receivers->setStyleSheet(u"color: %1; font-size: 13px; font-weight: 600;"_s.arg(css(liveBlue)));
        live->addWidget(_receivers);
        // Kept so this separator can hide together with the speed when no rate is known.
        _speedSeparator = dot();
        live->addWidget(_speedSeparator);
        _speed = new QLabel(_live);
        _speed->setObjectName(u"fileSpeed"_s);
        _speed->setTextFormat(Qt::PlainText);
        _speed->setStyleSheet(u"color: %1; font-size: 13px;"_s.arg(css(liveBlue)));
        live->addWidget(_speed);
        _live->hide();

        // The bar is in no layout; _placeBar sets its geometry by hand over the row's bottom
        // margin.
        _bar = new QProgressBar(this);
        _bar->setObjectName(u"fileProgress"_s);
        _bar->setRange(0, barSteps);
        _bar->setTextVisible(false);
        _bar->setStyleSheet(u"QProgressBar { background: %1; border: none; border-radius: 1px; }"
                            "QProgressBar::chunk { background: %2; border-radius: 1px; }"_s.arg(
                                css(AppColors::inset), css(AppColors::accent)));
        _bar->hide();

        // Each at its own width from the leading edge; only the download texts give way.
        line->addWidget(size);
        // _live sits between the size and the downloaded count, so during a download the line
        // reads size, receivers, speed, then count.
        line->addWidget(_live);
        line->addWidget(_separator);
        line->addWidget(_downloads);
        line->addStretch(1);
        texts->addLayout(line);
        row->addLayout(texts, 1);

        _copy = new QLabel(this);
        _copy->setObjectName(u"fileCopy"_s);
        _copy->setFixedSize(copySide, copySide);
        row->addWidget(_copy);

        // The fade moves _tint between 0 and 1, and each step repaints so paintEvent picks up the
        // new value.
        _fade = new QVariantAnimation(this);
        _fade->setDuration(int(fadeDuration.count()));
        connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _tint = v.toReal();
            update();
        });
    }

    qint64 id() const { return _id; }

    // The count shows only when above zero. The copy icon and cursor are redone only when link
    // availability changes or on the first call, when the icon is still null.
    void present(qint64 count, bool hasUrl, const AppLocalizations &t)
    {
        const bool downloaded = count > 0;
        _separator->setVisible(downloaded);
        _downloads->setVisible(downloaded);
        if (downloaded)
            _downloads->setText(u"✓ "_s + t.shareDownloadedTimes(count));
        if (hasUrl != _hasUrl || _copy->pixmap().isNull()) {
            _hasUrl = hasUrl;
            _copy->setPixmap(MaterialIcons::pixmap(contentCopy, 18, QColor::fromRgba(hasUrl ? copyIdle : copyNone),
                                                   devicePixelRatioF()));
            setCursor(hasUrl ? Qt::PointingHandCursor : Qt::ArrowCursor);
        }
    }

    void presentLive(const std::optional<DownloadProgress::Item> &item, const AppLocalizations &t)
    {
        // With no item for this row, both the live texts and the bar hide and nothing else
        // changes.
        _live->setVisible(item.has_value());
        _bar->setVisible(item.has_value());
        if (!item)
            return;
        _receivers->setText(u"↓ "_s + t.shareReceiversDownloading(item->receivers));
        const bool rated = item->bytesPerSecond.has_value();
        _speedSeparator->setVisible(rated);
        _speed->setVisible(rated);
        if (rated)
            _speed->setText(t.shareTransferSpeed(_human(*item->bytesPerSecond)));
        // The bar is placed again after each update, as well as on resize and layout direction
        // change.
        _bar->setValue(int(std::lround(item->fraction() * barSteps)));
        _placeBar();
    }

    // A repeated state is ignored so a running fade is not restarted. A fade starts from the
    // current tint, so turning off at tint 0.6 fades from 0.6 to 0 without a jump.
    void setFlashed(bool on)
    {
        const qreal target = on ? 1.0 : 0.0;
        if (on == _flashed)
            return;
        _flashed = on;
        setProperty("flashed", on);
        _fade->stop();
        _fade->setStartValue(_tint);
        _fade->setEndValue(target);
        _fade->start();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        _placeBar();
    }
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::LayoutDirectionChange)
            _placeBar();
        QWidget::changeEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        // Nothing is painted at tint 0; a full highlight is the accent colour at 20% alpha.
        if (_tint <= 0)
            return;
        QColor c = QColor::fromRgba(AppColors::accent);
        c.setAlphaF(0.2 * _tint);
        QPainter(this).fillRect(rect(), c);
    }
    // A press is accepted only with the left button on a row that has a link, so the release comes
    // here; any other press passes on to the parent.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (_hasUrl && event->button() == Qt::LeftButton)
            event->accept();
        else
            event->ignore();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The tap counts only if the release is still inside the row, so dragging off cancels it.
        if (_hasUrl && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            event->accept();
            _onTap(_id);
            return;
        }
        event->ignore();
    }

private:
    // Under the name and size, as wide as they may be, in the row's bottom margin.
    void _placeBar()
    {
        // Example: leading is 14+30+10 = 54 and trailing 12+18+10 = 40. On a 400-wide row the bar
        // starts at x 54, is 306 wide and sits at y 64-4-3 = 57, leaving 4 pixels under it in the
        // 8-pixel bottom margin. visualRect mirrors it for right-to-left layouts.
        const int leading = rowLeading + iconSlot + rowSpacing;
        const int trailing = rowTrailing + copySide + rowSpacing;
        const QRect column(leading, height() - 4 - barHeight, std::max(0, width() - leading - trailing), barHeight);
        _bar->setGeometry(QStyle::visualRect(layoutDirection(), rect(), column));
    }

    qint64 _id;
    std::function<void(qint64)> _onTap;
    QLabel *_separator;
    QLabel *_downloads;
    QWidget *_live;
    QLabel *_receivers;
    QLabel *_speedSeparator;
    QLabel *_speed;
    QProgressBar *_bar;
    QLabel *_copy;
    QVariantAnimation *_fade;
    qreal _tint = 0;
    bool _flashed = false;
    bool _hasUrl = false;
};

// Six items start open and seven start folded; later states never change this.
FilesCard::FilesCard(State state, Clipboard &clipboard, QWidget *parent)
    : QFrame(parent)
    , _state(std::move(state))
    , _clipboard(clipboard)
    , _expanded(_state->files.size() <= foldAbove)
{
    setObjectName(u"filesCard"_s);
    setProperty("card", true);
    // The expanded rule squares the header's bottom corners while open; it takes effect only after
    // the repolish in _refreshHeader.
    setStyleSheet(
        u"CardButton#filesHeader { background: transparent; border: none; border-radius: 11px; }"
        "CardButton#filesHeader[expanded=\"true\"] { border-bottom-left-radius: 0; border-bottom-right-radius: 0; }"
        "CardButton#filesHeader:hover { background: rgba(15, 23, 42, 0.03); }"
        "CardButton#filesHeader:pressed { background: rgba(15, 23, 42, 0.06); }"
        "CardButton#filesHeader:focus { border: 1px solid rgba(14, 165, 233, 0.6); }"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1); // inside the border
    column->setSpacing(0);

    _header = new CardButton(this);
    _header->setObjectName(u"filesHeader"_s);
    auto *header = new QHBoxLayout(_header);
    header->setContentsMargins(16, 14, 14, 14);
    header->setSpacing(12);
    auto *icon = new QLabel(_header);
    icon->setObjectName(u"filesFolderIcon"_s);
    icon->setFixedSize(22, 22);
    icon->setPixmap(MaterialIcons::pixmap(folder, 22, QColor::fromRgba(AppColors::accent), devicePixelRatioF()));
    header->addWidget(icon);
    _summary = new QLabel(_header);
    _summary->setObjectName(u"filesSummary"_s);
    _summary->setProperty("textRole", u"emphasis"_s);
    _summary->setTextFormat(Qt::PlainText);
    header->addWidget(_summary, 1);
    _chevron = new QLabel(_header);
    _chevron->setObjectName(u"filesChevron"_s);
    _chevron->setFixedSize(22, 22);
    header->addWidget(_chevron);
    column->addWidget(_header);
    connect(_header, &CardButton::clicked, this, &FilesCard::_toggle);

    _rowsBox = new QWidget(this);
    _rowsBox->setObjectName(u"filesRows"_s);
    _rows = new QVBoxLayout(_rowsBox);
    _rows->setContentsMargins(0, 0, 0, 6);
    _rows->setSpacing(0);
    column->addWidget(_rowsBox);

    // The single-shot timer ends the highlight: it clears _flashId and turns off every row.
    _flashTimer = new QTimer(this);
    _flashTimer->setObjectName(u"flashTimer"_s);
    _flashTimer->setSingleShot(true);
    _flashTimer->setInterval(flashDuration);
    connect(_flashTimer, &QTimer::timeout, this, [this] {
        _flashId.reset();
        for (FileRow *row : std::as_const(_rowList))
            row->setFlashed(false);
    });

    _refreshHeader();
    _syncRows();
}

QString FilesCard::_human(qint64 bytes) { return DownloadPage::shareHumanSize(bytes); }

// A null or identical pointer is ignored, so the same state arriving twice costs nothing.
void FilesCard::setState(State state)
{
    if (!state || state == _state)
        return;
    _state = std::move(state);
    _refreshHeader();
    _syncRows();
}

void FilesCard::setProgress(std::shared_ptr<const DownloadProgress> progress)
{
    // Null is refused here and _progress starts as an empty DownloadProgress, so _progress is
    // never null when rows read it.
    if (!progress || progress == _progress)
        return;
    _progress = std::move(progress);
    _presentProgress();
}

void FilesCard::_presentProgress()
{
    if (!_expanded)
        return; // folded rows show nothing; unfolding presents the latest figures
    const AppLocalizations &t = AppLocalizations::of(this);
    for (FileRow *row : std::as_const(_rowList))
        row->presentLive(_progress->item(row->id()), t);
}

void FilesCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        // Rerunning both re-presents the row texts; rows are rebuilt only if the item list
        // differs.
        _refreshHeader();
        _syncRows();
    }
    QFrame::changeEvent(event);
}

void FilesCard::_toggle()
{
    // Folding only hides the rows box; the rows stay built and are rebuilt only if the items
    // changed.
    _expanded = !_expanded;
    _refreshHeader();
    _syncRows();
}

void FilesCard::_refreshHeader()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    _summary->setText(t.shareFilesSummary(_state->files.size(), _human(_state->totalSize())));
    _header->setAccessibleName(_summary->text());
    _chevron->setPixmap(MaterialIcons::pixmap(_expanded ? expandLess : expandMore, 22,
                                              QColor::fromRgba(AppColors::hint), devicePixelRatioF()));
    // Style sheet property selectors are not re-evaluated on their own; unpolish and polish
    // reapply them, and only when the property really changed.
    if (_header->property("expanded").toBool() != _expanded) {
        _header->setProperty("expanded", _expanded);
        _header->style()->unpolish(_header);
        _header->style()->polish(_header);
    }
}

void FilesCard::_syncRows()
{
    // While folded, no row work is done at all; the rows wait untouched until the next unfolding.
    _rowsBox->setVisible(_expanded);
    if (!_expanded)
        return;
    const SharedFileList &files = _state->files;
    // _rowsFor is the list the rows were last built from, so equal lists skip the rebuild.
    if (!_rowsBuilt || files != _rowsFor) {
        // The items changed: lay the rows out anew (a highlight stays with its item).
        while (QLayoutItem *item = _rows->takeAt(0)) {
            // This deletes a row, the top divider or an inset; deleting a null widget does
            // nothing.
            delete item->widget();
            delete item;
        }
        _rowList.clear();
        // The order is a top divider, then an inset divider between rows: for three items,
        // divider, row, inset, row, inset, row.
        _rows->addWidget(divider(_rowsBox));
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (i > 0) {
                auto *inset = new QWidget(_rowsBox);
                auto *line = new QHBoxLayout(inset);
                line->setContentsMargins(16, 0, 16, 0);
                line->addWidget(divider(inset));
                _rows->addWidget(inset);
            }
            FileRow *row = _fileRow(files[i]);
            _rows->addWidget(row);
            _rowList.append(row);
        }
        // Shown now, not on a later turn of the loop, so the card never shows half its rows.
        for (QObject *child : _rowsBox->children()) {
            if (child->isWidgetType())
                static_cast<QWidget *>(child)->show();
        }
        _rowsFor = files;
        _rowsBuilt = true;
    }
    const AppLocalizations &t = AppLocalizations::of(this);
    for (FileRow *row : std::as_const(_rowList)) {
        const qint64 id = row->id();
        // A missing completion count reads as 0. A row is copyable with either a public or a LAN
        // link, and the highlight is reapplied from _flashId so it survives a rebuild.
        row->present(_state->completions.value(id, 0), _state->fileUrl(id) || _state->lanFileUrl(id), t);
        row->presentLive(_progress->item(id), t);
        row->setFlashed(_flashId == id);
    }
}

FilesCard::FileRow *FilesCard::_fileRow(const SharedFile &file)
{
    // The row is owned by _rowsBox; its callback routes taps back to _tapped.
    return new FileRow(
        file, [this](qint64 id) { _tapped(id); }, _rowsBox);
}

void FilesCard::_tapped(qint64 id)
{
    // The public link is preferred over the LAN one; with neither, the tap does nothing, with no
    // highlight and no toast.
    const SharedFile &file = SharedFile::find(_state->files, id);
    const AppLocalizations &t = AppLocalizations::of(this);
    if (const std::optional<QString> url = _state->fileUrl(id)) {
        _flashTap(id);
        CopyNotice::_copyWithToast(this, _clipboard, *url, t.shareCopiedFileLink(file.name));
    } else if (const std::optional<QString> lan = _state->lanFileUrl(id)) {
        _flashTap(id);
        CopyNotice::_copyWithToast(this, _clipboard, *lan, t.shareCopiedLanFileLink(file.name));
    }
}

void FilesCard::_flashTap(qint64 id)
{
    // Restarting means a second tap within flashDuration gets the full time again and moves the
    // highlight to the new row alone.
    _flashTimer->stop();
    _flashId = id;
    for (FileRow *row : std::as_const(_rowList))
        row->setFlashed(row->id() == id);
    _flashTimer->start();
}
