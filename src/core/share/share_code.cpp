/*
 * Draws share codes of four letters and four digits, each from its own byte.
 */
#include "share/share_code.h"

#include <QRandomGenerator>

namespace ShareCode {

QString draw(const std::function<quint8()> &nextByte)
{
    QString code;
    code.reserve(8);
    for (int i = 0; i < 4; ++i) {
        quint8 b = nextByte();
        // For example 250 is drawn again, while 25 gives letters[1].
        while (b >= 240) // 240 = 10 × 24: larger bytes would favour the first letters
            b = nextByte();
        code += QLatin1Char(letters[b % 24]);
    }
    for (int i = 0; i < 4; ++i)
        code += QLatin1Char(digits[nextByte() % 8]);
    return code;
}

QString random()
{
    return draw([] { return static_cast<quint8>(QRandomGenerator::system()->generate() & 0xff); });
}

} // namespace ShareCode
