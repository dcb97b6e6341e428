/*
 * Builds the link row: a copy card holding the link text and a copy glyph, a divider, and a square
 * open card. FittedText draws the link on one line, scaled down when the card is narrower than the
 * text. setLink stores the link and passes it to the text, the copy card's accessible name and the
 * open card's tooltip. Each card's click emits its signal with the stored link.
 */
#include "components/link_row.h"

#include "components/card_button.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

constexpr auto openInNew = static_cast<Glyph>(0xe89e);
constexpr auto contentCopy = static_cast<Glyph>(0xe14d);

// Unlike the shared iconLabel, this one is always in the accent colour and is passed no layout
// direction.
QLabel *iconLabel(Glyph glyph, int size, QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setFixedSize(size, size);
    label->setPixmap(
        MaterialIcons::pixmap(glyph, size, QColor::fromRgba(AppColors::accent), parent->devicePixelRatioF()));
    return label;
}

} // namespace

// One line of text that never wraps or cuts: when the width is short the text is drawn
// smaller, as far as needed to fit. Links are drawn left to right in every layout.
class LinkRow::FittedText : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(qreal fitScale READ fitScale)
public:
    explicit FittedText(QWidget *parent)
        : QWidget(parent)
    {
        // The Ignored horizontal policy lets the layout give any width; the text scales down
        // instead of widening the row.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        QFont f = font();
        f.setPixelSize(15);
        f.setWeight(QFont::DemiBold);
        setFont(f);
    }

    void setText(const QString &text)
    {
        // Unchanged text skips the relayout and repaint.
        if (text == _text)
            return;
        _text = text;
        updateGeometry();
        update();
    }
    QString text() const { return _text; }

    // 1 when the text fits as it is, else the factor it is drawn at.
    qreal fitScale() const
    {
        const qreal natural = fontMetrics().horizontalAdvance(_text);
        // Example: text 300 wide in a widget 240 wide gives 0.8. Empty text has an advance of 0
        // and stays at 1.
        return natural <= width() || natural <= 0 ? 1.0 : width() / natural;
    }

    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(_text), fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor::fromRgba(AppColors::accent));
        p.setLayoutDirection(Qt::LeftToRight);
        const qreal s = fitScale();
        const qreal w = fontMetrics().horizontalAdvance(_text) * s;
        // In a right-to-left layout the scaled text sits against the right edge; otherwise it
        // starts at the left.
        const qreal x = layoutDirection() == Qt::RightToLeft ? width() - w : 0;
        p.translate(x, height() / 2.0);
        p.scale(s, s);
        const QFontMetricsF fm(font());
        // Placing the baseline at half of ascent minus descent centres the glyph box on the middle
        // line the painter was moved to.
        p.drawText(QPointF(0, (fm.ascent() - fm.descent()) / 2), _text);
    }

private:
    QString _text;
};

LinkRow::LinkRow(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(u"linkRow"_s);
    setFixedHeight(AppMetrics::rowHeight);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);

    _copy = new CardButton(this);
    _copy->setObjectName(u"linkCopy"_s);
    _copy->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *copyLayout = new QHBoxLayout(_copy);
    copyLayout->setContentsMargins(12, 0, 10, 0);
    copyLayout->setSpacing(8);
    _text = new FittedText(_copy);
    _text->setObjectName(u"linkText"_s);
    copyLayout->addWidget(_text, 1);
    copyLayout->addWidget(iconLabel(contentCopy, 18, _copy, u"linkCopyIcon"_s));
    // The lambdas read _link when clicked, so they report whatever setLink stored last.
    connect(_copy, &CardButton::clicked, this, [this] { emit copyRequested(_link); });
    layout->addWidget(_copy, 1);

    auto *divider = new QFrame(this);
    divider->setObjectName(u"linkDivider"_s);
    divider->setFixedSize(1, 22);
    layout->addWidget(divider, 0, Qt::AlignVCenter);

    _open = new CardButton(this);
    _open->setObjectName(u"linkOpen"_s);
    // Six shorter than the row, to fit inside the layout's 3 px top and bottom margins.
    _open->setFixedSize(AppMetrics::rowHeight, AppMetrics::rowHeight - 6);
    auto *openLayout = new QHBoxLayout(_open);
    openLayout->setContentsMargins(0, 0, 0, 0);
    openLayout->addWidget(iconLabel(openInNew, 20, _open, u"linkOpenIcon"_s), 0, Qt::AlignCenter);
    connect(_open, &CardButton::clicked, this, [this] { emit openRequested(_link); });
    layout->addWidget(_open);
}

void LinkRow::setLink(const QString &link)
{
    _link = link;
    _text->setText(link);
    _copy->setAccessibleName(link);
    _open->setToolTip(link);
}

#include "link_row.moc"
