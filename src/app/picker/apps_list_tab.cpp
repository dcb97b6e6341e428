/*
 * Shows the installed applications as a searchable list whose rows are selected by tap, key or
 * drag, and keeps the shared file selection in step with that choice. _load fetches and sorts the
 * applications once; _redraw filters them by the query into _shown, which the model and the
 * delegate read directly. Each finished selection change ends in _dragSync, which serialises
 * passes of _syncOnce: deselected apps leave the selection, plain ones are added by their apk
 * path, and ones with splits are first packaged through the channel behind an overlay. Icons are
 * requested lazily after a paint asks for them and are cached.
 */
#include "picker/apps_list_tab.h"

#include "app/app_container.h"
#include "components/spinner.h"
#include "drag_select/drag_select.h"
#include "l10n/app_localizations.h"
#include "lan/download_page.h"
#include "platform/method_channel.h"
#include "selection/selected_files_provider.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QAbstractListModel>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

constexpr auto searchGlyph = static_cast<Glyph>(0xe8b6);
constexpr auto androidGlyph = static_cast<Glyph>(0xe859);
constexpr auto checkCircleGlyph = static_cast<Glyph>(0xe86c);
constexpr QRgb subtitleColour = 0xFF64748B;
constexpr QRgb apkColour = 0xFF0EA5E9;
constexpr QRgb xapkColour = 0xFFF59E0B;
constexpr QRgb systemColour = 0xFFEF4444;
constexpr int iconSide = 40;
constexpr int markSide = 24;
constexpr int rowPadding = 16;

QColor withAlpha(QRgb argb, qreal alpha)
{
    QColor c = QColor::fromRgba(argb);
    c.setAlphaF(float(alpha));
    return c;
}

// The list view: rows toggle with Space or Enter as well.
class AppsListView : public QListView
{
public:
    using QListView::QListView;
    std::function<void(int)> onToggleKey;

protected:
    // Space, Return and Enter toggle the current row and are consumed; without a valid current row
    // or a callback the key goes on to QListView, so arrow keys still move the current row.
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && currentIndex().isValid()
            && onToggleKey) {
            onToggleKey(currentIndex().row());
            return;
        }
        QListView::keyPressEvent(event);
    }
};

// The veil over the list while applications are being packaged; it takes the clicks meant for the list.
class PackagingOverlay : public QWidget
{
public:
    explicit PackagingOverlay(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(u"appsPackagingOverlay"_s);
        // Pressed and released mouse events are accepted here and do not propagate to the parent,
        // so clicks stop at the veil.
        setAttribute(Qt::WA_NoMousePropagation);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 66)); // about 26 %
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
};

} // namespace

// Rows of the shown applications; the delegate reads everything else from the tab.
class AppsListModel : public QAbstractListModel
{
public:
    explicit AppsListModel(const AppsListTab &tab, QObject *parent)
        : QAbstractListModel(parent)
        , _tab(tab)
    { }
    // A valid parent would be a child of a row, and this flat list has none.
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(_tab.shown().size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= _tab.shown().size())
            return {};
        const AppInfo &a = _tab.shown().at(index.row());
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return a.appName;
        if (role == Qt::ToolTipRole)
            return a.packageName;
        return {};
    }
    // The model holds no data of its own, so an empty reset makes the view re-read rowCount and
    // data from the tab's current _shown.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

private:
    const AppsListTab &_tab;
};

// Paints one application row: icon, name with its tags, package and size, and the selection mark.
class AppsRowDelegate : public QStyledItemDelegate
{
public:
    AppsRowDelegate(AppsListTab &tab, QObject *parent)
        : QStyledItemDelegate(parent)
        , _tab(tab)
    { }

    // Every row has the same fixed height; dragIndexAt relies on this when it divides a y by
    // rowHeight.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(option.rect.width(), AppsListTab::rowHeight);
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (!index.isValid() || index.row() >= _tab._shown.size())
            return;
        const AppInfo &a = _tab._shown.at(index.row());
        const bool selected = _tab._drag->dragSelected().contains(a.packageName);
        const QRect r = option.rect;
        const Qt::LayoutDirection dir = option.direction;
        // Rects are laid out left to right and mirrored by visualRect for right-to-left layouts,
        // so the icon leads and the mark trails in either direction.
        const auto visual = [&](const QRect &logical) { return QStyle::visualRect(dir, r, logical); };
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        if (selected)
            p->fillRect(r, withAlpha(AppColors::accent, 0.08));
        if (option.state & QStyle::State_HasFocus && option.state & QStyle::State_Active)
            p->fillRect(r, withAlpha(AppColors::text, 0.04));

        const int midY = r.top() + r.height() / 2;
        const QRect iconRect(r.left() + rowPadding, midY - iconSide / 2, iconSide, iconSide);
        // _iconFor may return null and queue a request; the generic glyph is drawn until the icon
        // arrives and the viewport is updated.
        if (const QPixmap *icon = _tab._iconFor(a.packageName)) {
            QRect fitted(QPoint(), icon->deviceIndependentSize().toSize());
            fitted.moveCenter(visual(iconRect).center());
            p->drawPixmap(fitted, *icon);
        } else
            p->drawPixmap(visual(iconRect),
                          MaterialIcons::pixmap(androidGlyph, iconSide, QColor::fromRgba(AppColors::hint),
                                                p->device()->devicePixelRatioF()));

        // right() is one less than left plus width, so the +1 puts the 24 px mark exactly
        // rowPadding inside the row's right edge.
        const QRect markRect(r.right() - rowPadding - markSide + 1, midY - markSide / 2, markSide, markSide);
        p->drawPixmap(visual(markRect),
                      MaterialIcons::pixmap(selected ? checkCircleGlyph : MaterialIcons::Glyph::radioUnchecked,
                                            markSide, QColor::fromRgba(selected ? AppColors::accent : AppColors::hint),
                                            p->device()->devicePixelRatioF()));

        const int textLeft = iconRect.right() + 1 + rowPadding;
        const int textRight = markRect.left() - rowPadding;
        // Clamped to zero so a very narrow row elides to nothing instead of getting a negative
        // width.
        const int textWidth = std::max(0, textRight - textLeft);

        QFont titleFont = option.font;
        titleFont.setPixelSize(15);
        titleFont.setWeight(QFont::Medium);
        QFont subFont = option.font;
        subFont.setPixelSize(13);
        subFont.setWeight(QFont::Normal);
        QFont tagFont = option.font;
        tagFont.setPixelSize(10);
        tagFont.setWeight(QFont::DemiBold);
        const QFontMetrics tm(titleFont), sm(subFont), gm(tagFont);
        const int titleH = std::max(tm.height(), gm.height() + 4);
        const int gap = 4;
        const int top = midY - (titleH + gap + sm.height()) / 2;

        // Tags first: the name gives way to them.
        const QList<std::pair<QString, QRgb>> tags = AppsListTab::appTags(a);
        const auto tagWidth = [&](const QString &label) { return gm.horizontalAdvance(label) + 12; };
        // Starts at 6 - 4 because each tag adds 4 px before it, while the first tag sits 6 px
        // after the name: one tag whose text is 25 px wide gives 2 + 4 + (25 + 12) = 43.
        int tagsWidth = 6 - 4;
        for (const auto &[label, colour] : tags)
            tagsWidth += 4 + tagWidth(label);
        // The name gets only what the tags leave and is elided into it, so tags stay whole; the
        // drawn width is the elided text's advance, so the tags follow straight after a short
        // name.
        const int nameRoom = std::max(0, textWidth - tagsWidth);
        p->setFont(titleFont);
        const QString name = tm.elidedText(a.appName, Qt::ElideRight, nameRoom);
        const int nameWidth = std::min(nameRoom, tm.horizontalAdvance(name));
        p->setPen(QColor::fromRgba(AppColors::text));
        p->drawText(visual(QRect(textLeft, top, nameWidth, titleH)), Qt::AlignVCenter | Qt::AlignLeading, name);

        int x = textLeft + nameWidth + 6;
        p->setFont(tagFont);
        for (const auto &[label, colour] : tags) {
            const QRect tag(x, top + (titleH - gm.height() - 4) / 2, tagWidth(label), gm.height() + 4);
            const QRect shown = visual(tag);
            p->setPen(Qt::NoPen);
            p->setBrush(withAlpha(colour, 0.12));
            p->drawRoundedRect(shown, 4, 4);
            p->setPen(QColor::fromRgba(colour));
            p->drawText(shown, Qt::AlignCenter, label);
            x += tag.width() + 4;
        }

        p->setFont(subFont);
        p->setPen(QColor::fromRgba(subtitleColour));
        const QString sub = a.packageName + u" · "_s + DownloadPage::shareHumanSize(a.apkSize);
        p->drawText(visual(QRect(textLeft, top + titleH + gap, textWidth, sm.height())),
                    Qt::AlignVCenter | Qt::AlignLeading, sm.elidedText(sub, Qt::ElideRight, textWidth));
        p->restore();
    }

private:
    AppsListTab &_tab;
};

AppsListTab::AppsListTab(AppContainer &container, QWidget *parent)
    : AppsListTab(container.selection(), container.appChannel(), container.vibrator(), parent)
{ }

// The hooks route DragSelect's hit testing to this tab's row arithmetic and its finished changes
// to _dragSync; redraw only repaints the viewport, because the delegate reads the selection while
// painting.
AppsListTab::AppsListTab(SelectedFilesNotifier &selection, MethodChannel &channel, Vibrator &vibrator, QWidget *parent)
    : QWidget(parent)
    , _selection(selection)
    , _channel(channel)
{
    setObjectName(u"appsListTab"_s);
    // On the surface colour, so the search field's pale fill stands out as it does on a phone.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"QWidget#appsListTab { background: %1; }"_s.arg(QColor::fromRgba(AppColors::surface).name()));
    DragSelect::Hooks hooks;
    hooks.dragIndexAt = [this](QPointF point) { return dragIndexAt(point); };
    hooks.dragIdAt = [this](int i) { return dragIdAt(i); };
    hooks.dragSync = [this] { _dragSync(); };
    hooks.redraw = [this] {
        if (_listScroll)
            _listScroll->viewport()->update();
    };
    _drag = new DragSelect(vibrator, std::move(hooks), this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(this);
    column->addWidget(_pages);

    // Page 0 is the spinner and page 1 the list content; _redraw chooses between them by _loading.
    _pages->addWidget(spinnerPage(u"appsLoading"_s, 4, _pages));

    auto *content = new QWidget(_pages);
    content->setObjectName(u"appsContent"_s);
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    list->addWidget(_searchField(content));
    list->addWidget(_drag->dragClearBar(content));
    list->addWidget(_listArea(content), 1);
    _pages->addWidget(content);

    // The search field and the overlay label must exist before _retranslate; _load is started last
    // and runs until its first await.
    _retranslate();
    _redraw();
    _load();
}

// Runs before QWidget's destructor deletes the children, so the gesture and auto-scroll stop while
// the view still exists.
AppsListTab::~AppsListTab() { _drag->disposeDragSelect(); }

QWidget *AppsListTab::_searchField(QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 8, 12, 8);
    _searchCtrl = new QLineEdit(box);
    _searchCtrl->setObjectName(u"appsSearch"_s);
    _searchCtrl->setClearButtonEnabled(false);
    _searchCtrl->setStyleSheet(uR"(
QLineEdit#appsSearch { background: %1; border: none; border-radius: 12px; padding: 8px 8px; font-size: 14px; }
QLineEdit#appsSearch:focus { border: none; padding: 8px 8px; }
)"_s.arg(QColor::fromRgba(AppColors::surfaceLow).name()));
    _searchCtrl->addAction(MaterialIcons::icon(searchGlyph, 20, QColor::fromRgba(AppColors::hint)),
                           QLineEdit::LeadingPosition);
    connect(_searchCtrl, &QLineEdit::textChanged, this, [this](const QString &text) {
        _query = text;
        _redraw();
    });
    row->addWidget(_searchCtrl);
    return box;
}

QWidget *AppsListTab::_listArea(QWidget *parent)
{
    auto *area = new QWidget(parent);
    auto *stack = new QGridLayout(area);
    stack->setContentsMargins(0, 0, 0, 0);

    auto *view = new AppsListView(area);
    _listScroll = view;
    view->setObjectName(u"appsList"_s);
    view->setFrameShape(QFrame::NoFrame);
    view->setUniformItemSizes(true);
    // Per-pixel scrolling keeps the scroll bar value in pixels, which dragIndexAt adds to a
    // viewport y.
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view keeps no selection of its own; it only paints what dragSelected() holds.
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAutoScroll(false);
    view->setStyleSheet(u"QListView#appsList { background: transparent; border: none; }"_s);
    _model = new AppsListModel(*this, view);
    view->setModel(_model);
    view->setItemDelegate(new AppsRowDelegate(*this, view));
    // Keys and clicks both go through tapToggle; a row beyond _shown gives an empty key, which
    // tapToggle ignores.
    view->onToggleKey = [this](int row) { _drag->tapToggle(dragIdAt(row)); };
    connect(view, &QListView::clicked, this,
            [this](const QModelIndex &index) { _drag->tapToggle(dragIdAt(index.row())); });
    _drag->dragDetector(view);
    stack->addWidget(view, 0, 0);

    // Added to the list's grid cell after the list, so it lies on top; it stays hidden until
    // _redraw sees _packaging.
    _overlay = new PackagingOverlay(area);
    auto *centre = new QVBoxLayout(_overlay);
    auto *card = new QFrame(_overlay);
    card->setObjectName(u"appsPackagingCard"_s);
    card->setStyleSheet(u"QFrame#appsPackagingCard { background: %1; border-radius: 12px; }"_s.arg(
        QColor::fromRgba(AppColors::surface).name()));
    auto *inside = new QVBoxLayout(card);
    inside->setContentsMargins(20, 20, 20, 20);
    inside->setSpacing(16);
    inside->addWidget(new Spinner(32, 3.5, card), 0, Qt::AlignHCenter);
    _overlayText = new QLabel(card);
    _overlayText->setObjectName(u"appsPackagingText"_s);
    _overlayText->setProperty("textRole", u"body"_s);
    _overlayText->setAlignment(Qt::AlignCenter);
    inside->addWidget(_overlayText);
    centre->addWidget(card, 0, Qt::AlignCenter);
    stack->addWidget(_overlay, 0, 0);
    _overlay->hide();
    return area;
}

void AppsListTab::_retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    _searchCtrl->setPlaceholderText(t.pickerSearchHint());
    _overlayText->setText(t.pickerPackagingXapk());
}

void AppsListTab::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

// Each of the nine characters in the set becomes an underscore and the result is trimmed, so "A/B:
// C" becomes "A_B_ C"; a name that ends up empty falls back to the package name.
QString AppsListTab::fileBaseName(const AppInfo &app)
{
    QString base = app.appName;
    for (const QChar c : u"\\/:*?\"<>|"_s)
        base.replace(c, u'_');
    base = base.trimmed();
    return base.isEmpty() ? app.packageName : base;
}

// The first tag is always XAPK for apps with splits or APK otherwise; system apps get a second tag
// in systemColour.
QList<std::pair<QString, QRgb>> AppsListTab::appTags(const AppInfo &app)
{
    QList<std::pair<QString, QRgb>> tags{app.hasSplits ? std::pair(u"XAPK"_s, xapkColour)
                                                       : std::pair(u"APK"_s, apkColour)};
    if (app.isSystem)
        tags.append({u"系统"_s, systemColour});
    return tags;
}

// Adds the scroll offset to the viewport y and divides by the fixed row height: at scroll 130 a
// point at y 50 is content y 180, in row floor(180 / rowHeight). Points above the content or below
// the last row give none, and x is ignored.
std::optional<int> AppsListTab::dragIndexAt(QPointF point) const
{
    const qreal y = point.y() + (_listScroll ? _listScroll->verticalScrollBar()->value() : 0);
    if (y < 0)
        return std::nullopt;
    const qreal row = std::floor(y / rowHeight);
    if (row >= qreal(_shown.size()))
        return std::nullopt;
    return int(row);
}

QString AppsListTab::dragIdAt(int i) const
{
    return i >= 0 && i < _shown.size() ? _shown.at(i).packageName : QString();
}

// Filters by a case-insensitive substring of the application name only; the model is reset only
// when the filtered list differs, while the repaint and the overlay's visibility are refreshed on
// every call.
void AppsListTab::_redraw()
{
    _pages->setCurrentIndex(_loading ? 0 : 1);
    const QString q = _query.trimmed().toLower();
    QList<AppInfo> shown;
    if (q.isEmpty())
        shown = _apps;
    else
        for (const AppInfo &a : std::as_const(_apps))
            if (a.appName.toLower().contains(q))
                shown.append(a);
    if (shown != _shown) {
        _shown = std::move(shown);
        _model->reload();
    }
    _listScroll->viewport()->update();
    _overlay->setVisible(_packaging);
}

QCoro::Task<> AppsListTab::_load()
{
    // Taken before the await; if the tab is destroyed while the channel answers, the coroutine
    // returns without touching members.
    QPointer<AppsListTab> self(this);
    QList<AppInfo> apps;
    try {
        apps = co_await _channel.getInstalledApps();
        // A stable sort on lower-cased names keeps apps whose names differ only by case in the
        // channel's order.
        std::stable_sort(apps.begin(), apps.end(),
                         [](const AppInfo &a, const AppInfo &b) { return a.appName.toLower() < b.appName.toLower(); });
    } catch (const std::exception &e) {
        // An empty list is all the user sees, as for a phone without applications.
        qCDebug(lcApps) << "the installed applications are not available:" << e.what();
        apps.clear();
    }
    if (!self)
        co_return;
    _apps = std::move(apps);
    // Clearing _loading switches _redraw to the content page, even after a failure left the list
    // empty.
    _loading = false;
    _redraw();
}

// A request during a running pass only sets _syncAgain, so any number of toggles during one
// packaging collapse into one more pass that sees the latest selection.
void AppsListTab::_dragSync()
{
    // One synchronisation at a time, so a toggle during a long packaging never adds an application twice.
    if (_syncing) {
        _syncAgain = true;
        return;
    }
    _runSyncs();
}

// Each pass clears _syncAgain before it awaits, so a request arriving during it causes exactly one
// more pass. If the tab goes away, the coroutine returns without touching members, _syncing
// included.
QCoro::Task<> AppsListTab::_runSyncs()
{
    QPointer<AppsListTab> self(this);
    _syncing = true;
    do {
        _syncAgain = false;
        const bool alive = co_await _syncOnce();
        if (!alive || !self)
            co_return;
    } while (_syncAgain);
    _syncing = false;
}

QCoro::Task<bool> AppsListTab::_syncOnce()
{
    QPointer<AppsListTab> self(this);
    QHash<QString, AppInfo> byName;
    for (const AppInfo &a : std::as_const(_apps))
        byName.insert(a.packageName, a);

    // _added maps each package this tab put into the shared selection to the path it was added
    // under, which removeByPath needs to take it out again.
    const QStringList addedNames = _added.keys();
    for (const QString &name : addedNames) {
        if (_drag->dragSelected().contains(name))
            continue;
        _selection.removeByPath(_added.value(name));
        _added.remove(name);
    }

    // Computed once in selection order; names selected during the awaits below are picked up by
    // the next pass.
    QStringList pending;
    for (const QString &name : _drag->dragSelected())
        if (!_added.contains(name))
            pending.append(name);

    // Only apps with splits need packaging, so the overlay appears only when at least one of those
    // is pending.
    if (std::any_of(pending.cbegin(), pending.cend(), [&](const QString &n) { return byName.value(n).hasSplits; })) {
        _packaging = true;
        _redraw();
    }

    for (const QString &name : std::as_const(pending)) {
        const auto found = byName.constFind(name);
        if (found == byName.cend()) {
            _drag->dragDeselect(name);
            continue;
        }
        const AppInfo &a = *found;
        const QString base = fileBaseName(a);
        if (!a.hasSplits) {
            _selection.add(base + u".apk"_s, a.apkSize, u"file"_s, a.apkPath);
            _added.insert(name, a.apkPath);
            continue;
        }
        std::optional<QString> path;
        try {
            // Packaged one app at a time; an empty result and an exception both lead to
            // deselection below.
            path = co_await _channel.packageXapk(name);
        } catch (const std::exception &e) {
            // Treated as "could not package": the application is deselected and the overlay goes.
            qCDebug(lcApps) << "packaging" << name << "failed:" << e.what();
        }
        // False tells _runSyncs that the tab is gone, so it stops without touching members.
        if (!self)
            co_return false;
        if (!path) {
            _drag->dragDeselect(name);
            continue;
        }
        // Deselected while it was packaged: nothing to add, nothing for the next run to undo.
        if (!_drag->dragSelected().contains(name))
            continue;
        _selection.add(base + u".xapk"_s, a.apkSize, u"file"_s, *path);
        _added.insert(name, *path);
    }

    // Hidden after the last pending app, whatever each one's outcome.
    if (_packaging) {
        _packaging = false;
        _redraw();
    }
    co_return true;
}

const QPixmap *AppsListTab::_iconFor(const QString &packageName)
{
    // Gives null both while an icon is unknown and when it is cached as absent (an empty
    // optional); an unknown name is queued once, and one zero-delay timer per batch sends the
    // queue after the current paint.
    const auto it = _icons.constFind(packageName);
    if (it != _icons.cend())
        return it->has_value() ? &**it : nullptr;
    // Asked after the paint: an answer that comes at once must not change what is being painted.
    if (!_iconPending.contains(packageName) && !_iconWanted.contains(packageName)) {
        _iconWanted.append(packageName);
        // Only the first name of a batch starts the timer; later names from the same paint join
        // the list.
        if (_iconWanted.size() == 1)
            QTimer::singleShot(0, this, &AppsListTab::_requestIcons);
    }
    return nullptr;
}

void AppsListTab::_requestIcons()
{
    // The list is emptied first, so a paint during the loop starts a new batch; names that have
    // meanwhile been answered or requested are skipped.
    const QStringList wanted = std::exchange(_iconWanted, {});
    for (const QString &name : wanted) {
        if (_icons.contains(name) || _iconPending.contains(name))
            continue;
        _iconPending.insert(name);
        _fetchIcon(name);
    }
}

QCoro::Task<> AppsListTab::_fetchIcon(QString packageName)
{
    QPointer<AppsListTab> self(this);
    std::optional<QByteArray> bytes;
    bool answered = false;
    try {
        bytes = co_await _channel.getAppIcon(packageName);
        answered = true;
    } catch (const std::exception &e) {
        // Not stored: the next redraw of the row asks again.
        qCDebug(lcApps) << "no icon for" << packageName << e.what();
    }
    if (!self)
        co_return;
    // Pending is cleared on failure too, so a later paint may ask again; only an answer, even an
    // empty one, is stored.
    _iconPending.remove(packageName);
    if (!answered)
        co_return;
    std::optional<QPixmap> icon;
    // Decoded bytes are scaled to 40 px times the device pixel ratio (80 by 80 at ratio 2) keeping
    // their aspect, and the ratio is set so the pixmap paints at 40 logical px. No bytes or
    // undecodable bytes are stored as an empty optional, so the glyph stays and no new request is
    // made.
    if (bytes) {
        const qreal dpr = _listScroll->devicePixelRatioF();
        QImage image = QImage::fromData(*bytes);
        if (!image.isNull()) {
            QPixmap scaled = QPixmap::fromImage(
                image.scaled(QSize(iconSide, iconSide) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            scaled.setDevicePixelRatio(dpr);
            icon = scaled;
        } else {
            qCDebug(lcApps) << "the icon of" << packageName << "is not an image";
        }
    }
    _icons.insert(packageName, icon);
    _listScroll->viewport()->update();
}
