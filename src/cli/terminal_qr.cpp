/*
 * Renders text as a QR code in terminal characters. Each line holds two rows of modules drawn with
 * half-block glyphs, and a light margin of two modules surrounds the code.
 */
#include "cli/terminal_qr.h"

#include <qrcodegen.hpp>

QString terminalQr(const QString &text, bool colours)
{
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    const QByteArray utf8 = text.toUtf8();
    const std::vector<std::uint8_t> bytes(utf8.begin(), utf8.end());
    // Byte mode with medium error correction and any version; -1 lets the library pick the mask,
    // and false keeps the error-correction level from being raised.
    const QrCode qr = QrCode::encodeSegments({QrSegment::makeBytes(bytes)}, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION,
                                             QrCode::MAX_VERSION, -1, false);
    constexpr int quiet = 2;
    const int size = qr.getSize();
    const auto dark = [&](int x, int y) { return x >= 0 && y >= 0 && x < size && y < size && qr.getModule(x, y); };
    QString out;
    // A 25-module code spans 29 columns and, with y stepping by 2 from -2, 15 lines; the last
    // line's lower row falls outside the code and counts as light.
    for (int y = -quiet; y < size + quiet; y += 2) {
        if (colours)
            out += QStringLiteral("\x1b[30;47m"); // black on white
        for (int x = -quiet; x < size + quiet; ++x) {
            const bool top = dark(x, y);
            const bool bottom = dark(x, y + 1);
            if (colours)
                out += top && bottom ? u'█' : top ? u'▀' : bottom ? u'▄' : u' ';
            else // plain text: a light-on-dark terminal shows the light modules as blocks
                out += !top && !bottom ? u'█' : !top ? u'▀' : !bottom ? u'▄' : u' ';
        }
        if (colours)
            out += QStringLiteral("\x1b[0m");
        out += u'\n';
    }
    return out;
}
