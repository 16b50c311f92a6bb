/*
 * Keeps the book's outline consistent and turns its parts into text. Names are stored as Base64 of
 * their UTF-8 bytes, broken into lines, and DisplayName decodes one and drops everything up to the
 * first bar. Renumber drops empty volumes and rewrites every id and end line from the chapters'
 * heading lines; the overload without arguments works on TocList against BookLines. Volumes and
 * chapters become compact JSON node texts, and NodeTextId reads back only their id.
 */
#include "model/outline.h"

#include "model/book_state.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString EncodeName(const QString &text)
{
    // The output is broken after every 76 characters. For example, 100 characters of Base64 become
    // 76, then CRLF, then 24, and the reserve is 100 + 100 / 76 * 2 = 102.
    const QByteArray b64 = text.toUtf8().toBase64();
    QString out;
    out.reserve(b64.size() + b64.size() / 76 * 2);
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        if (i > 0)
            out += QLatin1String("\r\n");
        out += QLatin1String(b64.constData() + i, qMin<qsizetype>(76, b64.size() - i));
    }
    return out;
}

QString DecodeName(const QString &stored)
{
    // The default decoder skips characters outside the alphabet, which drops
    // the inserted line breaks.
    return QString::fromUtf8(QByteArray::fromBase64(stored.toLatin1()));
}

QString DisplayName(const QString &stored)
{
    const QString name = DecodeName(stored);
    const qsizetype bar = name.indexOf(QLatin1Char('|'));
    // "3|Intro" gives "Intro"; a name without a bar is returned whole.
    return bar >= 0 ? name.mid(bar + 1) : name;
}

void Renumber(TocDocument &toc, int lineCount)
{
    // Walks backwards so that removing an entry does not shift the ones still to check. After this
    // loop every volume has a first chapter, which the lookup of the next volume's front below
    // relies on.
    for (qsizetype v = toc.size() - 1; v >= 0; --v)
        if (toc[v].list.isEmpty())
            toc.removeAt(v);

    for (qsizetype v = 0; v < toc.size(); ++v) {
        TocVolume &vol = toc[v];
        vol.id = int(v + 1);
        for (qsizetype c = 0; c < vol.list.size(); ++c) {
            TocChapter &ch = vol.list[c];
            const bool lastInVolume = c + 1 == vol.list.size();
            if (lastInVolume && v + 1 == toc.size())
                ch.next = lineCount;
            else if (lastInVolume)
                ch.next = toc[v + 1].list.front().Page;
            else
                ch.next = vol.list[c + 1].Page;
            ch.id = int(c + 1);
        }
    }
}

void Renumber()
{
    Renumber(TocList, int(BookLines.size()));
}

namespace {

QJsonObject chapterObject(const TocChapter &c)
{
    return QJsonObject{{QStringLiteral("item"), c.item},
                       {QStringLiteral("Page"), c.Page},
                       {QStringLiteral("next"), c.next},
                       {QStringLiteral("id"), c.id}};
}

} // namespace

QString VolumeNodeText(const TocVolume &volume)
{
    QJsonArray chapters;
    for (const TocChapter &c : volume.list)
        chapters.append(chapterObject(c));
    const QJsonObject o{{QStringLiteral("juanName"), volume.juanName},
                        {QStringLiteral("Page"), volume.Page},
                        {QStringLiteral("id"), volume.id},
                        {QStringLiteral("list"), chapters}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString ChapterNodeText(const TocChapter &chapter)
{
    return QString::fromUtf8(QJsonDocument(chapterObject(chapter)).toJson(QJsonDocument::Compact));
}

int NodeTextId(const QString &nodeText)
{
    const QJsonDocument doc = QJsonDocument::fromJson(nodeText.toUtf8());
    if (!doc.isObject())
        return -1;
    const QJsonValue id = doc.object().value(QStringLiteral("id"));
    if (!id.isDouble())
        return -1;
    const double d = id.toDouble();
    // Only whole numbers in int's range are accepted: 2.5 or 3e9 give -1.
    if (d != double(qint64(d)) || d < -2147483648.0 || d > 2147483647.0)
        return -1;
    return int(d);
}
