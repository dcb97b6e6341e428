/*
 * Keeps one Row widget per received file, keyed by file id, and reuses the rows across updates so
 * each one is restyled rather than rebuilt. setFiles matches the new list against the rows it
 * holds, creates any missing ones, moves rows into the list's order, deletes rows whose files are
 * gone and asks each row to present its file. A language change retranslates the fixed texts and
 * presents the stored list again.
 */
#include "receive_detail/received_files_card.h"

#include "components/elided_label.h"
#include "components/file_icon.h"
#include "components/labels.h"
#include "l10n/app_localizations.h"
#include "lan/download_page.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The bar counts in thousandths: 250 bytes landed out of 1000 sets it to 250.
constexpr int barSteps = 1000;
constexpr QRgb doneGreen = AppColors::sharingTitle;
constexpr QRgb liveBlue = AppColors::onPrimaryContainer;

// QColor::name gives #rrggbb, so any alpha in the colour is dropped from the style sheet.
QString css(QRgb c) { return QColor::fromRgba(c).name(); }

} // namespace

// One file: icon, name, and a line that says how far it is; a thin bar while it lands.
class ReceivedFilesCard::Row : public QWidget
{
public:
    Row(const ReceiveState::File &file, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(u"receivedRow"_s);
        setProperty("fileId", file.id);
        // With a fixed height, the bar appearing or vanishing cannot change the row's height.
        setFixedHeight(60);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 6, 0, 6);
        row->setSpacing(12);
        auto *icon = new QLabel(this);
        icon->setObjectName(u"receivedIcon"_s);
        icon->setFixedWidth(28);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(fileTypeIcon(file.name, 24, devicePixelRatioF()));
        row->addWidget(icon);

        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto *name = new ElidedLabel(this);
        name->setObjectName(u"receivedName"_s);
        name->setProperty("textRole", u"body"_s);
        name->setText(file.name);
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(name);
        // The bar's colours come from its own style sheet: inset behind, accent for the filled
        // part.
        _bar = new QProgressBar(this);
        _bar->setObjectName(u"receivedProgress"_s);
        _bar->setRange(0, barSteps);
        _bar->setTextVisible(false);
        _bar->setFixedHeight(3);
        _bar->setStyleSheet(u"QProgressBar { background: %1; border: none; border-radius: 1px; }"
                            "QProgressBar::chunk { background: %2; border-radius: 1px; }"_s.arg(
                                css(AppColors::inset), css(AppColors::accent)));
        texts->addWidget(_bar);
        _status = new ElidedLabel(this);
        _status->setObjectName(u"receivedStatus"_s);
        _status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(_status);
        row->addLayout(texts, 1);
    }

    void present(const ReceiveState::File &file, const AppLocalizations &t)
    {
        const QString size = DownloadPage::shareHumanSize(file.size);
        QString text;
        QRgb colour = AppColors::textSecondary;
        bool weight = false;
        // The first matching case wins: done, declined, waiting, in transit, otherwise just the
        // size. A file marked both done and declined reads as done.
        if (file.done) {
            text = size + u"  ·  ✓ "_s + t.receiveFileDone();
            colour = doneGreen;
            weight = true;
        } else if (file.declined) {
            text = size + u"  ·  "_s + t.receiveFileDeclined();
            colour = AppColors::error;
        } else if (file.waiting) {
            text = size + u"  ·  "_s + t.receiveFileWaiting();
        } else if (file.landed > 0 || file.bytesPerSecond > 0) {
            // Sizes and rates keep left to right in a right-to-left line.
            text = QChar(0x2066) + DownloadPage::shareHumanSize(file.landed) + u" / "_s + size + QChar(0x2069);
            // The rate is appended only when known, so a file with bytes landed but no rate shows
            // just the byte counts.
            if (file.bytesPerSecond > 0)
                text += u"  ·  "_s + t.shareTransferSpeed(DownloadPage::shareHumanSize(file.bytesPerSecond));
            colour = liveBlue;
        } else {
            text = size;
        }
        _status->setText(text);
        // Colour and weight change per status; the weight is 600 only for done files.
        _status->setStyleSheet(
            u"color: %1; font-size: 13px; font-weight: %2;"_s.arg(css(colour)).arg(weight ? 600 : 400));
        // The bar appears only once bytes have landed, so a file with a rate but nothing landed
        // shows no bar.
        const bool arriving = !file.done && !file.declined && file.landed > 0;
        _bar->setVisible(arriving);
        // With a size of 0 the bar is shown but keeps its earlier value, since there is nothing to
        // divide by.
        if (arriving && file.size > 0)
            _bar->setValue(int(std::lround(double(file.landed) / double(file.size) * barSteps)));
    }

private:
    QProgressBar *_bar;
    ElidedLabel *_status;
};

ReceivedFilesCard::ReceivedFilesCard(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(u"receivedFilesCard"_s);
    setProperty("card", true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(AppMetrics::cardPadding, 14, AppMetrics::cardPadding, 14);
    column->setSpacing(6);
    auto *head = new QHBoxLayout;
    _title = textLabel(u"emphasis"_s, this, u"receivedTitle"_s);
    head->addWidget(_title, 1);
    _showFolder = new QPushButton(this);
    _showFolder->setObjectName(u"showFolderButton"_s);
    _showFolder->setCursor(Qt::PointingHandCursor);
    _showFolder->setIcon(MaterialIcons::icon(MaterialIcons::Glyph::folderOpen, 18, QColor::fromRgba(AppColors::accent),
                                             Qt::LeftToRight));
    head->addWidget(_showFolder);
    column->addLayout(head);
    _empty = textLabel(u"bodySmall"_s, this, u"receivedEmpty"_s);
    _empty->setWordWrap(true);
    column->addWidget(_empty);
    _rows = new QVBoxLayout;
    _rows->setSpacing(0);
    column->addLayout(_rows);
    connect(_showFolder, &QPushButton::clicked, this, &ReceivedFilesCard::showFolderRequested);
    _retranslate();
}

void ReceivedFilesCard::setFiles(const QList<ReceiveState::File> &files)
{
    // Kept so that a language change can present the same files again.
    _list = files;
    const AppLocalizations &t = AppLocalizations::of(this);
    QHash<QString, Row *> kept;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Rows are taken out as they are matched, so whatever is still in _byId after the loop was
        // not matched and is deleted below.
        Row *row = _byId.take(files[i].id);
        if (!row)
            row = new Row(files[i], this);
        // Announcement order, whatever the order rows were made in.
        if (_rows->indexOf(row) != i) {
            _rows->removeWidget(row);
            _rows->insertWidget(int(i), row);
        }
        row->present(files[i], t);
        row->show();
        kept.insert(files[i].id, row);
    }
    for (Row *gone : std::as_const(_byId))
        gone->deleteLater();
    _byId = std::move(kept);
    _empty->setVisible(files.isEmpty());
}

void ReceivedFilesCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        _retranslate();
        // Row statuses hold translated words, so the rows are presented again.
        setFiles(_list);
    }
    QFrame::changeEvent(event);
}

void ReceivedFilesCard::_retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    _title->setText(t.receiveFilesTitle());
    _showFolder->setText(t.receiveShowFolder());
    _empty->setText(t.receiveNoFilesYet());
}
