/*
 * Builds the picker's file page: a button that opens the file dialog, and a list that mirrors the
 * selection store. SelectionModel keeps a snapshot of the store's value. On each change it
 * compares item ids and announces an append, a single removal or a full reset. RowDelegate paints
 * each row and sends a left release on the cross to _removeRow; so do the Delete and Backspace
 * shortcuts, and _removeRow removes the item from the store. The store's changed signal also
 * drives _refresh, which switches between the empty layout (spacers, folder and centred button)
 * and the list. _pick adds files only through the store, so the list changes only when the store
 * does.
 */
#include "picker/picker_file_tab.h"

#include "app/app_container.h"
#include "components/file_icon.h"
#include "components/labels.h"
#include "core/log_categories.h"
#include "l10n/app_localizations.h"
#include "lan/download_page.h"
#include "platform/gui/file_dialog.h"
#include "platform/path_names.h"
#include "selection/selected_files_provider.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QAbstractListModel>
#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <functional>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

// Glyphs of the MaterialIcons font, used for the button's plus, each row's cross and the empty
// page's folder.
constexpr auto addGlyph = static_cast<Glyph>(0xe145);
constexpr auto closeGlyph = static_cast<Glyph>(0xe5cd);
constexpr auto folderGlyph = static_cast<Glyph>(0xe2c7);
// The ARGB colour of the folder and the cross.
constexpr QRgb slate = 0xFF94A3B8;
// Row geometry in pixels: the inset of the icon column and of the divider from the leading edge,
// the icon column's width, and the side of the cross's square tap area.
constexpr int sidePadding = 16;
constexpr int iconColumn = 28;
constexpr int closeSide = 40;

// The selection as rows. Appends and single removals are announced as such, so the view keeps
// its place when the picked files arrive one by one.
class SelectionModel : public QAbstractListModel
{
public:
    // Both roles start after Qt::UserRole so they never collide with Qt's own roles; data()
    // answers them with the item's size and kind.
    enum Role { SizeRole = Qt::UserRole + 1, KindRole };

    // Rows are served from the snapshot in _value, not from the live store, so the row count stays
    // consistent between each begin and end notification in _follow.
    explicit SelectionModel(SelectedFilesNotifier &selection, QObject *parent)
        : QAbstractListModel(parent)
        , _selection(selection)
        , _value(selection.value())
    {
        QObject::connect(&selection, &SelectedFilesNotifier::changed, this, [this] { _follow(); });
    }

    // A flat list: any valid parent has no children.
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(_value->size()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // A row past the snapshot's end gives an empty variant.
        if (!index.isValid() || index.row() >= _value->size())
            return {};
        const SharedFile &f = _value->at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return f.name;
        // The tooltip shows the full path, or the name when the item has no path.
        case Qt::ToolTipRole: return f.path.isEmpty() ? f.name : f.path;
        case SizeRole: return f.size;
        case KindRole: return f.kind;
        default: return {};
        }
    }

private:
    // Worked cases: old [x,y] and new [x,y,z] insert row 2; old [x,y,z] and new [x,z] stop the
    // scan at 1, match z against z and remove row 1. Anything else resets the model.
    void _follow()
    {
        const SelectedFilesNotifier::Value next = _selection.value();
        const SharedFileList &a = *_value;
        const SharedFileList &b = *next;
        const auto sameIds = [](const SharedFileList &x, qsizetype xFrom, const SharedFileList &y, qsizetype yFrom,
                                qsizetype n) {
            for (qsizetype i = 0; i < n; ++i) {
                if (x[xFrom + i].id != y[yFrom + i].id)
                    return false;
            }
            return true;
        };
        // An append only counts when the new list begins with every old id in order.
        if (b.size() > a.size() && sameIds(a, 0, b, 0, a.size())) {
            beginInsertRows({}, int(a.size()), int(b.size() - 1));
            _value = next;
            endInsertRows();
            return;
        }
        // Exactly one item fewer: find the first slot where the ids differ, which is the removal
        // candidate.
        if (b.size() + 1 == a.size()) {
            qsizetype at = 0;
            while (at < b.size() && a[at].id == b[at].id)
                ++at;
            // The rest of the old list after that slot must match the rest of the new one. When
            // the scan reaches the end (n is 0), the last row is the one removed.
            if (sameIds(a, at + 1, b, at, b.size() - at)) {
                beginRemoveRows({}, int(at), int(at));
                _value = next;
                endRemoveRows();
                return;
            }
        }
        // A reorder, several removals or a replacement: the view rebuilds all its rows.
        beginResetModel();
        _value = next;
        endResetModel();
    }

    SelectedFilesNotifier &_selection;
    SelectedFilesNotifier::Value _value;
};

// A row: the type icon in its column, the name over the size, the cross at the end.
class RowDelegate : public QStyledItemDelegate
{
public:
    // onRemove receives the row whose cross was released.
    RowDelegate(std::function<void(int row)> onRemove, QObject *parent)
        : QStyledItemDelegate(parent)
        , _onRemove(std::move(onRemove))
    { }

    // The height is the tab's fixed rowHeight, which matches setUniformItemSizes on the list.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return {200, IosFilePickTab::rowHeight};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Geometry is worked out left to right and mirrored with QStyle::visualRect for
        // right-to-left rows.
        const QRect row = option.rect;
        const Qt::LayoutDirection dir = option.direction;
        const qreal dpr = p->device()->devicePixelRatioF();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_Selected)
            p->fillRect(row, QColor::fromRgba(AppColors::primaryContainer));
        else if (option.state & QStyle::State_MouseOver)
            p->fillRect(row, QColor::fromRgba(AppColors::surfaceLow));
        // The first row gets no hairline above it.
        if (index.row() > 0) // a hairline between rows
            p->fillRect(
                QStyle::visualRect(dir, row, QRect(row.left() + sidePadding, row.top(), row.width() - sidePadding, 1)),
                QColor::fromRgba(AppColors::divider));

        const QString name = index.data(Qt::DisplayRole).toString();
        const QRect iconBox =
            QStyle::visualRect(dir, row, QRect(row.left() + sidePadding, row.top(), iconColumn, row.height()));
        // The type icon is chosen from the file name, at 22 px and the painter's pixel ratio.
        const QPixmap icon = fileTypeIcon(name, 22, dpr);
        const QSize iconSize = icon.deviceIndependentSize().toSize();
        p->drawPixmap(QStyle::alignedRect(dir, Qt::AlignCenter, iconSize, iconBox), icon);

        // textEnd is taken from the left-to-right cross, so the text box stays logical and is
        // mirrored once by visualRect. Using `dir` there would mirror it twice.
        const QRect close = IosFilePickTab::closeRect(row, dir);
        // The text starts 12 px after the icon column and ends 8 px before the cross; max(0, …)
        // keeps the width non-negative on narrow rows.
        const int textStart = row.left() + sidePadding + iconColumn + 12;
        const int textEnd = IosFilePickTab::closeRect(row, Qt::LeftToRight).left() - 8;
        const QRect textBox = QStyle::visualRect(
            dir, row, QRect(textStart, row.top() + 10, std::max(0, textEnd - textStart), row.height() - 20));

        QFont nameFont = option.font;
        nameFont.setPixelSize(15);
        QFont sizeFont = option.font;
        sizeFont.setPixelSize(13);
        const QFontMetrics nameMetrics(nameFont);
        // The name gets the top half plus one pixel and the size gets the rest. The name is
        // bottom-aligned and the size top-aligned, so they meet at the middle: with a 60 px row
        // the box is 40 px tall, which splits into 21 and 19.
        const QRect nameBox(textBox.left(), textBox.top(), textBox.width(), textBox.height() / 2 + 1);
        const QRect sizeBox(textBox.left(), nameBox.bottom() + 1, textBox.width(), textBox.height() - nameBox.height());
        // AlignAbsolute keeps Left and Right from being flipped again when the painter's direction
        // changes for the name.
        const Qt::Alignment edge = (dir == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;

        // The name runs in its own direction, so an English name keeps its ellipsis at its end.
        p->setFont(nameFont);
        p->setPen(QColor::fromRgba(AppColors::text));
        p->setLayoutDirection(name.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        p->drawText(nameBox, int(edge | Qt::AlignBottom),
                    nameMetrics.elidedText(name, Qt::ElideRight, nameBox.width()));
        // The row's own direction returns for the size line.
        p->setLayoutDirection(dir);
        p->setFont(sizeFont);
        p->setPen(QColor::fromRgba(AppColors::textSecondary));
        p->drawText(sizeBox, int(edge | Qt::AlignTop),
                    DownloadPage::shareHumanSize(index.data(SelectionModel::SizeRole).toLongLong()));

        // The hover disc is drawn only while the row is hovered and the cursor lies inside the
        // cross's square.
        const QPoint cursor = option.widget ? option.widget->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
        if ((option.state & QStyle::State_MouseOver) && close.contains(cursor)) {
            p->setPen(Qt::NoPen);
            p->setBrush(QColor(15, 23, 42, 16));
            p->drawEllipse(close);
        }
        // The 20 px cross is always drawn, centred in its 40 px square.
        const QPixmap cross = MaterialIcons::pixmap(closeGlyph, 20, QColor::fromRgba(slate), dpr);
        p->drawPixmap(QStyle::alignedRect(dir, Qt::AlignCenter, QSize(20, 20), close), cross);
        p->restore();
    }

    // A left release inside the cross removes the row and returns true, marking the event handled;
    // every other event goes to the default handling.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton
                && IosFilePickTab::closeRect(option.rect, option.direction).contains(mouse->position().toPoint())) {
                _onRemove(index.row());
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    std::function<void(int)> _onRemove;
};

// A button drawn by the theme whose face is a layout of its own (icon and label), sized by it.
class FaceButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

    // The larger of the button's own hint and its inner layout's hint, so the icon and label
    // always fit. The minimum hint is the same, so layouts never squeeze the button below it.
    QSize sizeHint() const override
    {
        const QSize own = QPushButton::sizeHint();
        return layout() ? layout()->sizeHint().expandedTo(own) : own;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// An expanding spacer. A pair of them with stretch 1 around the folder and button centres them
// vertically when the selection is empty.
QWidget *blank(QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    return w;
}

} // namespace

// Everything sits in one column: top spacer, folder, button, list, bottom spacer. _refresh decides
// which of them are visible.
IosFilePickTab::IosFilePickTab(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , _container(container)
{
    setObjectName(u"filePickTab"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    _emptyTop = blank(this);
    column->addWidget(_emptyTop, 1);
    _folder = iconLabel(folderGlyph, 48, slate, this, u"emptyFolderIcon"_s);
    column->addWidget(_folder, 0, Qt::AlignHCenter);

    // Icon and label in a layout of their own, so the icon leads the label in either direction.
    _pickButton = new FaceButton(this);
    _pickButton->setObjectName(u"pickFilesButton"_s);
    _pickButton->setProperty("variant", u"filled"_s);
    _pickButton->setCursor(Qt::PointingHandCursor);
    auto *face = new QHBoxLayout(_pickButton);
    face->setContentsMargins(20, 0, 20, 0);
    face->setSpacing(8);
    face->addStretch(1);
    // The plus and the label let mouse events through, so clicks land on the button itself.
    QLabel *plus = iconLabel(addGlyph, 22, AppColors::onAccent, _pickButton, u"pickFilesIcon"_s);
    plus->setAttribute(Qt::WA_TransparentForMouseEvents);
    face->addWidget(plus);
    _pickLabel = new QLabel(_pickButton);
    _pickLabel->setObjectName(u"pickFilesLabel"_s);
    _pickLabel->setTextFormat(Qt::PlainText);
    _pickLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    _pickLabel->setStyleSheet(u"color: white; font-size: 16px; font-weight: 600; background: transparent;"_s);
    face->addWidget(_pickLabel);
    face->addStretch(1);
    column->addWidget(_pickButton);
    // The coroutine starts at once and its task is dropped; it keeps working with the container it
    // was given.
    connect(_pickButton, &QPushButton::clicked, this, [this] { _pick(this, _container); });

    _list = new QListView(this);
    _list->setObjectName(u"pickedList"_s);
    // The model and the delegate are parented to the list.
    _list->setModel(new SelectionModel(container.selection(), _list));
    _list->setItemDelegate(new RowDelegate([this](int row) { _removeRow(row); }, _list));
    _list->setUniformItemSizes(true);
    // Mouse tracking delivers hover state as the cursor moves, so the cross's disc follows it.
    _list->setMouseTracking(true);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setStyleSheet(u"QListView#pickedList { background: %1; border: 1px solid %2; border-radius: 12px;"
                         " padding: 4px 0; outline: none; }"_s.arg(QColor::fromRgba(AppColors::surface).name(),
                                                                   QColor::fromRgba(AppColors::border).name()));
    column->addWidget(_list, 1);
    // The keyboard's way to the cross.
    for (const QKeySequence &key : {QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)}) {
        // WidgetShortcut: these keys act only while the list has focus, and they remove the
        // current row.
        auto *remove = new QShortcut(key, _list, nullptr, nullptr, Qt::WidgetShortcut);
        connect(remove, &QShortcut::activated, this, [this] {
            if (const QModelIndex current = _list->currentIndex(); current.isValid())
                _removeRow(current.row());
        });
    }

    _emptyBottom = blank(this);
    column->addWidget(_emptyBottom, 1);

    connect(&container.selection(), &SelectedFilesNotifier::changed, this, &IosFilePickTab::_refresh);
    _retranslate();
    _refresh();
}

// Worked example: a row spanning x 0..299 and 60 px tall gives the square left 299 − 8 − 40 + 1 =
// 252 and top +10. It sits 8 px in from the trailing edge, centred vertically, and is mirrored for
// right-to-left.
QRect IosFilePickTab::closeRect(const QRect &row, Qt::LayoutDirection direction)
{
    const QRect logical(row.right() - 8 - closeSide + 1, row.top() + (row.height() - closeSide) / 2, closeSide,
                        closeSide);
    return QStyle::visualRect(direction, row, logical);
}

// Emptiness is read from the store itself, not from the list.
void IosFilePickTab::_refresh()
{
    const bool empty = _container.selection().files().isEmpty();
    _emptyTop->setVisible(empty);
    _folder->setVisible(empty);
    _emptyBottom->setVisible(empty);
    _list->setVisible(!empty);
    // Centred at its own width over the folder; across the page above the list.
    auto *column = static_cast<QVBoxLayout *>(layout());
    // With nothing selected the button is centred at its own width; otherwise it spans the page
    // above the list.
    column->setAlignment(_pickButton, empty ? Qt::AlignHCenter : Qt::Alignment());
    _pickButton->setSizePolicy(empty ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void IosFilePickTab::_retranslate()
{
    const QString label = AppLocalizations::of(this).pickerPickFiles();
    _pickLabel->setText(label);
    _pickButton->setAccessibleName(label);
    // FaceButton's size hint depends on the label text, so the layout is told to ask again.
    _pickButton->updateGeometry();
}

void IosFilePickTab::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

// A row outside the store's range, such as a stale shortcut index, does nothing.
void IosFilePickTab::_removeRow(int row)
{
    SelectedFilesNotifier &selection = _container.selection();
    if (row >= 0 && row < selection.files().size())
        selection.removeAt(row);
}

QCoro::Task<> IosFilePickTab::_pick(QWidget *parent, AppContainer &container)
{
    // No value means the dialog was cancelled.
    const std::optional<QStringList> picked = co_await container.fileDialog().openFiles(parent);
    if (!picked)
        co_return;
    // The store as it is now: rows removed while the dialog was open stay removed.
    SelectedFilesNotifier &selection = container.selection();
    for (const QString &path : *picked) {
        // Empty paths are skipped, and so are paths already selected, so picking a file twice adds
        // it once.
        if (path.isEmpty() || selection.containsPath(path))
            continue;
        const QFileInfo info(path);
        // Anything that is not a regular file at this moment is skipped and logged.
        if (!info.isFile()) {
            qCDebug(lcShare) << "a picked file is no longer there:" << path;
            continue;
        }
        // The name comes from PathNames::itemName, the size is read now, and the kind is "file".
        selection.add(PathNames::itemName(path), info.size(), u"file"_s, path);
    }
}
