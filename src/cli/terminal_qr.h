#pragma once

#include <QString>

// A QR code of the text (byte mode, level M) drawn with half-block characters, two module
// rows per line. With colours it reads right on dark and light terminals alike.
QString terminalQr(const QString &text, bool colours);
