#include "cover/cover.h"

#include "cover/jpeg_dc.h"

#include "model/book_state.h"
#include "model/file_io.h"
#include "model/parameters.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>

#include <functional>

QImage FitCover(const QImage &source)
{
    QImage cover(kCoverWidth, kCoverHeight, QImage::Format_ARGB32_Premultiplied);
    cover.fill(Qt::transparent);
    if (source.isNull())
        return cover;
    QPainter p(&cover);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, kCoverWidth, kCoverHeight), source, source.rect());
    return cover;
}

QImage FitBookCover(const QImage &source)
{
    if (source.isNull() || source.width() < 1 || source.height() < 1)
        return FitCover(source);
    QSize size = source.size();
    if (size.width() > kLargestCoverSide || size.height() > kLargestCoverSide)
        size = size.scaled(kLargestCoverSide, kLargestCoverSide, Qt::KeepAspectRatio);
    if (size.height() < kCoverHeight)
        size = size.scaled(kLargestCoverSide, kCoverHeight, Qt::KeepAspectRatio);
    size = size.expandedTo(QSize(1, 1));
    QImage cover = size == source.size() ? source : source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return cover.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

namespace {

constexpr int kTitleMargin = 20;

// reader's picture, no larger than needed; bytes gives the file's bytes.
QImage readScaled(QImageReader &reader, const std::function<QByteArray()> &bytes, QString *error)
{
    const QSize bound(4 * kCoverWidth, 4 * kCoverHeight);
    const QSize full = reader.size();
    // A progressive JPEG is decoded whole, each coefficient kept until the
    // last scan, whatever size is asked for: one whose eighth still covers
    // the cover is read from its blocks' means instead.
    if (full.isValid() && qint64(full.width()) * full.height() >= 64LL * kCoverWidth * kCoverHeight &&
        reader.format() == "jpeg") {
        const QByteArray data = bytes();
        if (IsProgressiveJpeg(data)) {
            const QImage eighth = ReadProgressiveJpegEighth(data);
            if (!eighth.isNull())
                return eighth;
        }
    }
    if (full.isValid() && (full.width() > bound.width() || full.height() > bound.height()))
        reader.setScaledSize(full.scaled(bound, Qt::KeepAspectRatio));
    const QImage picture = reader.read();
    if (picture.isNull() && error)
        *error = reader.errorString();
    return picture;
}

} // namespace

QImage ReadCoverPicture(const QString &path, QString *error)
{
    QImageReader reader(path);
    return readScaled(reader, [&path] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }, error);
}

QImage ReadCoverPicture(const QByteArray &bytes, QString *error)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readScaled(reader, [&bytes] { return bytes; }, error);
}

QImage DrawTitle(const QImage &cover, const QString &title)
{
    QImage work = cover.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (title.isEmpty() || work.isNull())
        return work;
    QPainter p(&work);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Measures are those of a 500 x 800 page; a larger cover scales them.
    const qreal scale = qMin(work.width() / qreal(kCoverWidth), work.height() / qreal(kCoverHeight));
    p.scale(scale, scale);
    const int pageWidth = qRound(work.width() / scale), pageHeight = qRound(work.height() / scale);
    QFont font;
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")});
    p.setPen(QColor(0xFF000000));
    // The title wraps between words; a word wider than the page (a file name
    // such as "hongloumeng_utf8_crlf") is broken anywhere, and the size
    // shrinks until the whole title stands inside the margins.
    const QRect box(kTitleMargin, 50, pageWidth - 2 * kTitleMargin, pageHeight - 100);
    int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    for (int size = 50;; size -= 2) {
        font.setPixelSize(size);
        p.setFont(font);
        QRect needed = p.boundingRect(box, flags, title);
        if (needed.width() > box.width()) {
            flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere;
            needed = p.boundingRect(box, flags, title);
        }
        if ((needed.width() <= box.width() && needed.height() <= box.height()) || size <= 12)
            break;
    }
    p.drawText(box, flags, title);
    return work;
}

QImage DefaultCoverImage(const QString &title)
{
    QImage background(QStringLiteral(":/default_cover.jpg"), "JPEG");
    if (background.isNull()) {
        // The picture is part of the program; a plain light page keeps the
        // title readable should it ever fail to decode.
        background = QImage(kCoverWidth, kCoverHeight, QImage::Format_RGB32);
        background.fill(QColor(0xF4, 0xF1, 0xEA));
    }
    return DrawTitle(background, title);
}



bool PasteCover(QImage &image)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QImage pasted = QGuiApplication::clipboard()->image();
    if (pasted.isNull())
        return false;
    image = FitBookCover(pasted);
    return true;
}


bool SaveCoverFile(const QImage &image, const QString &path)
{
    if (image.isNull())
        return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !image.save(&f, "PNG"))
        return false;
    // commit() alone misses a write that fails only when the last buffered
    // bytes go out (a full disk): flush first and look.
    return f.flush() && f.commit();
}

QImage LoadCoverFile(const QString &path, QString *error)
{
    QByteArray bytes;
    const ReadStatus status = ReadRegularFile(path, kCoverFileCap, bytes);
    if (status != ReadStatus::Ok) {
        if (error)
            *error = ReadStatusText(status, path, kCoverFileCap);
        return {};
    }
    return ReadCoverPicture(bytes, error);
}

