/*
 * Builds the sender's question card once and refills it from the stored question. _present
 * rewrites the texts, empties and rebuilds the file rows, then asks setNow to redraw the countdown
 * from the last known time. setQuestion rebuilds only when a compared field differs, while setNow
 * touches only the countdown line. Accept and Decline emit answered with the question's sender and
 * do nothing without a question.
 */
#include "receive_detail/question_card.h"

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
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {
constexpr auto devices = static_cast<Glyph>(0xe1b1);
} // namespace

QuestionCard::QuestionCard(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(u"questionCard"_s);
    setProperty("card", true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(AppMetrics::cardPadding, AppMetrics::cardPadding, AppMetrics::cardPadding,
                               AppMetrics::cardPadding);
    column->setSpacing(10);

    auto *head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(iconLabel(devices, 28, AppColors::accent, this, u"questionIcon"_s), 0, Qt::AlignTop);
    auto *who = new QVBoxLayout;
    who->setSpacing(AppMetrics::lineGap);
    _title = textLabel(u"emphasis"_s, this, u"questionTitle"_s);
    _title->setWordWrap(true);
    who->addWidget(_title);
    _device = textLabel(u"bodySmall"_s, this, u"questionDevice"_s);
    who->addWidget(_device);
    head->addLayout(who, 1);
    column->addLayout(head);

    auto *list = new QFrame(this);
    list->setObjectName(u"questionFiles"_s);
    // The list frame owns the rows; _present finds it again through this layout's parent widget.
    _files = new QVBoxLayout(list);
    _files->setContentsMargins(12, 8, 12, 8);
    _files->setSpacing(6);
    column->addWidget(list);
    _summary = textLabel(u"label"_s, this, u"questionSummary"_s);
    column->addWidget(_summary);

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    _countdown = textLabel(u"caption"_s, this, u"questionCountdown"_s);
    _countdown->setWordWrap(true);
    bottom->addWidget(_countdown, 1);
    _decline = new QPushButton(this);
    _decline->setObjectName(u"declineButton"_s);
    _decline->setCursor(Qt::PointingHandCursor);
    bottom->addWidget(_decline);
    _accept = new QPushButton(this);
    _accept->setObjectName(u"acceptButton"_s);
    _accept->setCursor(Qt::PointingHandCursor);
    bottom->addWidget(_accept);
    column->addLayout(bottom);

    // Both buttons read _question at click time, so an answer names the sender shown at that
    // moment.
    connect(_accept, &QPushButton::clicked, this, [this] {
        if (_question)
            emit answered(_question->sender, true);
    });
    connect(_decline, &QPushButton::clicked, this, [this] {
        if (_question)
            emit answered(_question->sender, false);
    });
    _present();
}

QString QuestionCard::countdown(qint64 msLeft)
{
    // Rounds up to whole seconds: 65000 ms gives 65, shown as 1:05; 65001 ms gives 66, shown as
    // 1:06; 1 ms gives 0:01; zero or less gives 0:00. Minutes are not padded, and seconds always
    // take two digits.
    const qint64 seconds = msLeft <= 0 ? 0 : (msLeft + 999) / 1000;
    return u"%1:%2"_s.arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

void QuestionCard::setQuestion(const std::optional<ReceiveState::Question> &question)
{
    // Equal when neither side has a question, or when sender, names, deadline and device all
    // match; then nothing is rebuilt, so the rows are not recreated on every update.
    const bool same = question.has_value() == _question.has_value()
        && (!question
            || (question->sender == _question->sender && question->names == _question->names
                && question->deadlineMs == _question->deadlineMs && question->device == _question->device));
    if (same)
        return;
    _question = question;
    _present();
}

void QuestionCard::setNow(qint64 nowMs)
{
    _now = nowMs;
    // Redraws only while a question is shown, but _now is kept either way so that _present can
    // redraw with it later.
    if (_question) {
        // The time in the mark keeps left to right in a right-to-left text.
        const QString left = QChar(0x2066) + countdown(_question->deadlineMs - _now) + QChar(0x2069);
        _countdown->setText(AppLocalizations::of(this).receiveDeclinesIn(left));
    }
}

void QuestionCard::changeEvent(QEvent *event)
{
    // The direction change matters because the device line's alignment depends on it.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange)
        _present();
    QFrame::changeEvent(event);
}

void QuestionCard::_present()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    _title->setText(t.receiveQuestionTitle());
    _accept->setText(t.receiveAccept());
    _decline->setText(t.receiveDecline());
    // Each row widget is left to the event loop through deleteLater, while its layout item is
    // deleted at once; nested layouts are emptied the same way.
    while (QLayoutItem *item = _files->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        if (QLayout *l = item->layout()) {
            while (QLayoutItem *inner = l->takeAt(0)) {
                if (inner->widget())
                    inner->widget()->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    // Without a question the card keeps only its fixed texts and no file rows.
    if (!_question)
        return;
    // No hint from the browser: the title alone says "a device".
    _device->setVisible(!_question->device.isEmpty());
    _device->setText(_question->device);
    // A Latin hint in a right-to-left layout still starts at the leading edge.
    _device->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft));
    QWidget *list = _files->parentWidget();
    const qsizetype count = _question->names.size();
    // Example: seven names give four rows here and a last line counting the other three.
    for (qsizetype i = 0; i < count && i < namedFiles; ++i) {
        auto *row = new QWidget(list);
        row->setObjectName(u"questionFile"_s);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto *icon = new QLabel(row);
        icon->setPixmap(fileTypeIcon(_question->names[i], 18, devicePixelRatioF()));
        line->addWidget(icon);
        auto *name = new ElidedLabel(row);
        name->setObjectName(u"questionFileName"_s);
        name->setProperty("textRole", u"body"_s);
        name->setText(_question->names[i]);
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(name, 1);
        auto *size = textLabel(u"caption"_s, row, u"questionFileSize"_s);
        // QList::value gives 0 when sizes is shorter than names.
        size->setText(DownloadPage::shareHumanSize(_question->sizes.value(i)));
        line->addWidget(size);
        _files->addWidget(row);
    }
    if (count > namedFiles) {
        QLabel *more = textLabel(u"caption"_s, list, u"questionMore"_s);
        more->setText(t.notifyMoreFiles(count - namedFiles));
        _files->addWidget(more);
    }
    _summary->setText(t.shareFilesSummary(count, DownloadPage::shareHumanSize(_question->totalBytes)));
    // Refreshes the countdown with the new deadline and the last known time.
    setNow(_now);
}
