#include "text/text_loading.h"

#include "jobs/jobs.h"
#include "model/book_state.h"
#include "text/book_decoding.h"
#include "text/encoding_detection.h"
#include "text/not_text.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Whole-file read of a regular file; the empty text on success, else why not.
// A FIFO or a device would block or never end, so only regular files are read.
QString readFile(const QString &path, QByteArray &bytes)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("找不到文件：%1").arg(path);
    if (!info.isFile())
        return QStringLiteral("不是普通文件：%1").arg(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取文件：%1").arg(path);
    const qint64 expected = f.size();
    bytes = QByteArray(expected, Qt::Uninitialized);
    PreferHugePages(bytes.data(), bytes.size());
    qint64 got = 0;
    while (got < expected) {
        const qint64 n = f.read(bytes.data() + got, expected - got);
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    if (f.error() == QFileDevice::NoError && got == expected)
        bytes += f.readAll();   // the file grew meanwhile
    if (f.error() != QFileDevice::NoError)
        return QStringLiteral("无法读取文件：%1").arg(path);
    return {};
}

} // namespace

LoadedText LoadBookText(const QString &path, LoadMode mode)
{
    LoadedText out;
    QByteArray bytes;
    out.readError = readFile(path, bytes);
    if (!out.readError.isEmpty()) {
        out.enc = LoadMode::None;
        return out;
    }
    StepProgress(1, 2);   // read; decoding takes about as long
    // An archive, a picture or a program renamed .txt is no book in any
    // encoding, whichever one was asked for.
    if (HasNonTextSignature(bytes)) {
        out.enc = LoadMode::None;
        return out;
    }
    if (mode == LoadMode::Auto) {
        out.enc = DetectAndDecode(std::move(bytes), out.lines, &out.nulDropped);
    } else {
        out.enc = mode;
        QString text = DecodeBookText(bytes, mode, &out.nulDropped);
        bytes = QByteArray();
        out.lines = SplitBookLines(std::move(text));
    }
    // Bytes that happened to hold a marker character read as Chinese in
    // some encoding; what they decode to is controls and broken codes. A
    // chosen encoding that does not fit a real book gives broken codes but
    // no controls: that book is read as asked (and fails as no book later).
    if (out.enc != LoadMode::None && IsMostlyNoise(out.lines, mode == LoadMode::Auto)) {
        out.enc = LoadMode::None;
        out.lines.clear();
        out.nulDropped = 0;
    }
    return out;
}

LoadMode LoadTxtAuto()
{
    BookLines.clear();
    LoadedText loaded = LoadBookText(CurParm.BookPram.BookPath, LoadMode::Auto);
    BookLines = std::move(loaded.lines);
    return loaded.enc;
}
