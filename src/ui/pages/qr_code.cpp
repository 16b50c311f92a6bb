/*
 * Renders text as a grayscale QR image: libqrencode encodes its UTF-8 bytes, and each dark module
 * is painted as a square of moduleSize pixels inside a white quiet zone.
 */
#include "ui/pages/qr_code.h"

#include <qrencode.h>

#include <memory>

QImage QrCodeImage(const QString &text, int moduleSize)
{
    const QByteArray utf8 = text.toUtf8();
    // Empty text or a module size below 1 gives a null image.
    if (utf8.isEmpty() || moduleSize < 1)
        return {};
    const std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!code)
        return {};
    constexpr int quiet = 4;
    // Example: a 21-module code with moduleSize 4 spans 29 modules, a 116-pixel square.
    const int modules = code->width + 2 * quiet;
    QImage image(modules * moduleSize, modules * moduleSize, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (!(code->data[y * code->width + x] & 1))   // bit 0: a dark module
                continue;
            for (int dy = 0; dy < moduleSize; ++dy) {
                uchar *row = image.scanLine((y + quiet) * moduleSize + dy);
                std::fill_n(row + (x + quiet) * moduleSize, moduleSize, uchar(0));
            }
        }
    }
    return image;
}
