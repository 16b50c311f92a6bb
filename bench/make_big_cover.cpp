// Writes a large JPEG photograph stand-in for the cover benchmarks: smooth
// colours with sharp-edged shapes, progressive unless asked otherwise.
// Usage: make_big_cover OUT.jpg [WIDTH=6000] [HEIGHT=8000] [--baseline]
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_big_cover OUT.jpg [WIDTH] [HEIGHT] [--baseline]\n");
        return 2;
    }
    bool progressive = true;
    int size[2] = {6000, 8000}, given = 0;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--baseline") == 0)
            progressive = false;
        else if (given < 2)
            size[given++] = std::atoi(argv[i]);
    }
    QImage picture(size[0], size[1], QImage::Format_RGB32);
    for (int y = 0; y < size[1]; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size[0]; ++x)
            line[x] = qRgb(255 * x / size[0], 255 * y / size[1], 128 + (x ^ y) % 64);
    }
    QPainter p(&picture);
    for (int i = 0; i < 40; ++i)
        p.fillRect(size[0] * i / 40, size[1] * ((i * 7) % 40) / 40, size[0] / 20, size[1] / 30, QColor::fromHsv(i * 9, 200, 220));
    p.end();
    QImageWriter writer(QString::fromLocal8Bit(argv[1]), "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(picture)) {
        std::fprintf(stderr, "%s\n", qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
