/*
 * Encodes a text with qrcodegen into a module matrix and paints it from a cached image built at
 * the screen's device pixel ratio. setText encodes only when the text changes and drops the cache.
 * paintEvent renders again when the cache is empty or its ratio differs from the widget's, so a
 * move to a screen with another scale redraws at the new resolution. layoutFor serves both _render
 * and modulePixels, so the module size reported is the one drawn.
 */
#include "components/qr_view.h"

#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QPainter>

#include <qrcodegen.hpp>

#include <algorithm>

namespace {

struct Layout
{
    int sideDevice;
    int modulePixels;
    int offset; // of the first module, in device pixels
};

// At ratio 2 a 25-module code gets side 360 and margin 20, so (360 - 40) / 25 = 12 pixels per
// module and an offset of (360 - 300) / 2 = 30; both the fixed margin and the leftover are white.
Layout layoutFor(int modules, qreal dpr)
{
    const int sideDevice = qRound(QrView::side * dpr);
    const int marginDevice = qCeil(QrView::margin * dpr);
    // Whole device pixels per module; the rounding remainder widens the margin instead.
    const int perModule = std::max(1, (sideDevice - 2 * marginDevice) / std::max(1, modules));
    return {sideDevice, perModule, (sideDevice - perModule * modules) / 2};
}

} // namespace

std::optional<QrView::Matrix> QrView::encode(const QString &text)
{
    // makeBytes takes a byte vector, so the UTF-8 is copied into one. A mask of -1 lets the
    // library choose it, and data_too_long, thrown when no version holds the bytes, becomes none.
    const QByteArray utf8 = text.toUtf8();
    const std::vector<std::uint8_t> bytes(utf8.cbegin(), utf8.cend());
    try {
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(
            {qrcodegen::QrSegment::makeBytes(bytes)}, qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
            qrcodegen::QrCode::MAX_VERSION, -1, /*boostEcl=*/false);
        Matrix m;
        m.version = code.getVersion();
        m.size = code.getSize();
        // Row-major, y times size plus x, the same order Matrix::dark reads.
        m.modules.resize(std::size_t(m.size) * std::size_t(m.size));
        for (int y = 0; y < m.size; ++y) {
            for (int x = 0; x < m.size; ++x)
                m.modules[std::size_t(y) * std::size_t(m.size) + std::size_t(x)] = code.getModule(x, y);
        }
        return m;
    } catch (const qrcodegen::data_too_long &) {
        return std::nullopt;
    }
}

QrView::QrView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("qrView"));
    setFixedSize(side, side);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QrView::setText(const QString &text)
{
    // _encoded makes the first call encode even an empty text, which equals the default _text.
    if (_encoded && text == _text)
        return;
    _encoded = true;
    _text = text;
    _matrix = encode(text);
    _cache = QImage();
    update();
}

int QrView::modulePixels() const { return _matrix ? layoutFor(_matrix->size, devicePixelRatioF()).modulePixels : 0; }

QSize QrView::sizeHint() const { return {side, side}; }

QImage QrView::_render(qreal dpr) const
{
    // The image carries the ratio before painting, so the 40-pixel mark is placed in logical
    // pixels, centred at 70.
    if (!_matrix) {
        QImage out(qRound(side * dpr), qRound(side * dpr), QImage::Format_RGB32);
        out.fill(Qt::white);
        out.setDevicePixelRatio(dpr);
        QPainter p(&out);
        const int icon = 40;
        p.drawPixmap(
            (side - icon) / 2, (side - icon) / 2,
            MaterialIcons::pixmap(MaterialIcons::Glyph::errorOutline, icon, QColor::fromRgba(AppColors::hint), dpr));
        return out;
    }
    const Matrix &m = *_matrix;
    const Layout l = layoutFor(m.size, dpr);
    QImage out(l.sideDevice, l.sideDevice, QImage::Format_RGB32);
    out.fill(Qt::white);
    const QRgb black = qRgb(0, 0, 0);
    for (int y = 0; y < m.size; ++y) {
        for (int x = 0; x < m.size; ++x) {
            if (!m.dark(x, y))
                continue;
            for (int dy = 0; dy < l.modulePixels; ++dy) {
                // RGB32 holds one QRgb per pixel, so each dark module is filled as modulePixels
                // runs of scanline memory, one per pixel row.
                auto *line = reinterpret_cast<QRgb *>(out.scanLine(l.offset + y * l.modulePixels + dy));
                std::fill_n(line + l.offset + x * l.modulePixels, l.modulePixels, black);
            }
        }
    }
    out.setDevicePixelRatio(dpr);
    return out;
}

void QrView::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    if (_cache.isNull() || !qFuzzyCompare(_cache.devicePixelRatio(), dpr))
        _cache = _render(dpr);
    QPainter p(this);
    // One image pixel per device pixel: no smoothing, so module edges stay hard.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QPointF(0, 0), _cache);
}
