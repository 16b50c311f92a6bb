#pragma once

#include <QImage>
#include <QString>

// The text as a QR code (libqrencode, 8-bit mode, error correction M),
// black modules on white with the four-module quiet zone readers need, each
// module moduleSize pixels wide. A null image when the text cannot be coded.
QImage QrCodeImage(const QString &text, int moduleSize);
