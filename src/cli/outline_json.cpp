/*
 * Writes the command line's outline as indented JSON text built by hand. The text holds the
 * encoding's name, the line count and the ad summary, then the table of contents as an array of
 * volumes, each with its own array of chapters. Every string goes through appendString, and the
 * whole text is encoded as UTF-8 once at the end.
 */
#include "cli/outline_json.h"

namespace {

// Quotes and escapes text as a JSON string. Characters from 0x20 up, other than quote and
// backslash, pass unchanged.
void appendString(QString &out, const QString &text)
{
    out += QLatin1Char('"');
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
}

} // namespace

QByteArray OutlineJson(LoadMode encoding, int lineCount, const QString &adSummary, const TocDocument &toc)
{
    QString out;
    out += QLatin1String("{\n  \"encoding\": ");
    appendString(out, LoadModeName(encoding));
    out += QLatin1String(",\n  \"lines\": ") + QString::number(lineCount);
    out += QLatin1String(",\n  \"ad_summary\": ");
    appendString(out, adSummary);
    out += QLatin1String(",\n  \"toc\": [");
    for (qsizetype v = 0; v < toc.size(); ++v) {
        const TocVolume &vol = toc[v];
        // Each element after the first starts with a comma. An empty array closes right after its
        // bracket, as in "list": [].
        out += QLatin1String(v ? ",\n    {\"juanName\": " : "\n    {\"juanName\": ");
        appendString(out, DecodeName(vol.juanName));
        out += QStringLiteral(", \"Page\": %1, \"id\": %2, \"list\": [").arg(vol.Page).arg(vol.id);
        for (qsizetype c = 0; c < vol.list.size(); ++c) {
            const TocChapter &ch = vol.list[c];
            out += QLatin1String(c ? ",\n      {\"item\": " : "\n      {\"item\": ");
            appendString(out, DecodeName(ch.item));
            out += QStringLiteral(", \"Page\": %1, \"next\": %2, \"id\": %3}").arg(ch.Page).arg(ch.next).arg(ch.id);
        }
        out += QLatin1String(vol.list.isEmpty() ? "]}" : "\n    ]}");
    }
    out += QLatin1String(toc.isEmpty() ? "]\n}\n" : "\n  ]\n}\n");
    return out.toUtf8();
}
