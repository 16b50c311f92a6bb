#include "text/text_loading.h"

#include "model/book_state.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>


namespace {

const QString kMarkers = QStringLiteral("的|了|一|个|是|在");

QByteArray byteOrderMark(LoadMode mode)
{
    switch (mode) {
    case LoadMode::UTF8: return QByteArrayLiteral("\xEF\xBB\xBF");
    case LoadMode::Unicode: return QByteArrayLiteral("\xFF\xFE");
    case LoadMode::BigEndianUnicode: return QByteArrayLiteral("\xFE\xFF");
    default: return {};
    }
}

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
    bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return QStringLiteral("无法读取文件：%1").arg(path);
    return {};
}

} // namespace

QString DecodeBookText(const QByteArray &bytes, LoadMode mode)
{
    QByteArrayView data(bytes);
    const QByteArray bom = byteOrderMark(mode);
    if (!bom.isEmpty() && data.startsWith(bom))
        data = data.sliced(bom.size());

    // The decoders must not skip a mark of their own accord: a mark that does
    // not belong to the chosen encoding decodes as characters.
    const auto flags = QStringConverter::Flag::ConvertInitialBom;
    QString text;
    switch (mode) {
    case LoadMode::UTF8:
        text = QStringDecoder(QStringConverter::Utf8, flags).decode(data);
        break;
    case LoadMode::Unicode:
    case LoadMode::BigEndianUnicode: {
        const auto enc = mode == LoadMode::Unicode ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        text = QStringDecoder(enc, flags).decode(data);
        if (data.size() % 2 != 0)
            text += QChar(QChar::ReplacementCharacter);
        break;
    }
    default:
        text = QStringDecoder("GB18030", flags).decode(data);
        break;
    }
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

QStringList SplitBookLines(const QString &text)
{
    QStringList lines;
    const QChar *const begin = text.constData();
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = begin[i].unicode();
        if (c != u'\n' && c != u'\r')
            continue;
        lines.append(QString(begin + start, i - start));
        if (c == u'\r' && i + 1 < n && begin[i + 1].unicode() == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(QString(begin + start, n - start));
    return lines;
}

bool HasChineseMarker(QStringView text)
{
    for (QStringView marker : QStringView(kMarkers).split(u'|')) {
        marker = marker.trimmed();
        if (!marker.isEmpty() && text.contains(marker))
            return true;
    }
    return false;
}

LoadMode DetectAndDecode(const QByteArray &bytes, QStringList &lines)
{
    lines.clear();
    if (bytes.isEmpty())
        return LoadMode::None;
    if (bytes.startsWith("\xEF\xBB")) {
        lines = SplitBookLines(DecodeBookText(bytes, LoadMode::UTF8));
        return LoadMode::UTF8;
    }
    if (bytes.startsWith("\xFF\xFE")) {
        lines = SplitBookLines(DecodeBookText(bytes, LoadMode::Unicode));
        return LoadMode::Unicode;
    }
    if (bytes.startsWith("\xFE\xFF")) {
        lines = SplitBookLines(DecodeBookText(bytes, LoadMode::BigEndianUnicode));
        return LoadMode::BigEndianUnicode;
    }
    for (LoadMode mode : {LoadMode::Ansi, LoadMode::UTF8}) {
        const QString text = DecodeBookText(bytes, mode);
        if (HasChineseMarker(text)) {
            lines = SplitBookLines(text);
            return mode;
        }
    }
    return LoadMode::None;
}

LoadedText LoadBookText(const QString &path, LoadMode mode)
{
    LoadedText out;
    QByteArray bytes;
    out.readError = readFile(path, bytes);
    if (!out.readError.isEmpty()) {
        out.enc = LoadMode::None;
        return out;
    }
    if (mode == LoadMode::Auto) {
        out.enc = DetectAndDecode(bytes, out.lines);
    } else {
        out.enc = mode;
        out.lines = SplitBookLines(DecodeBookText(bytes, mode));
    }
    return out;
}

void LoadTxtAs(LoadMode mode)
{
    BookLines = LoadBookText(CurParm.BookPram.BookPath, mode).lines;
}

LoadMode LoadTxtAuto()
{
    LoadedText loaded = LoadBookText(CurParm.BookPram.BookPath, LoadMode::Auto);
    BookLines = std::move(loaded.lines);
    return loaded.enc;
}

bool LooksChinese(const QString &file, LoadMode encoding)
{
    QByteArray bytes;
    if (!readFile(file, bytes).isEmpty())
        return false;
    const QString text = DecodeBookText(bytes, encoding);
    if (!HasChineseMarker(text))
        return false;
    BookLines = SplitBookLines(text);
    return true;
}
