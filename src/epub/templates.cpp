/*
 * Builds the text of the EPUB package files as CR LF joined lines: the stylesheet, the OPF head
 * with its metadata and fixed manifest items, the chapter XHTML page around a fragment, and the
 * NCX head. Every string that comes from the book or the caller goes through XmlEscape before it
 * reaches markup. The TBookPram sizes are pasted into the CSS unescaped. OpfHeadText and
 * NcxHeadText end with CR LF and leave their outer elements open, so the caller appends manifest
 * items or navigation points and closes them.
 */
#include "epub/templates.h"

#include "mobi/mobi_writer.h"
#include "model/version.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QUuid>

namespace {

// joinLines puts no separator after the last line, so a template that the caller continues adds
// kCrLf itself, as OpfHeadText and NcxHeadText do.
const QString kCrLf = QStringLiteral("\r\n");

QString joinLines(const QStringList &lines)
{
    return lines.join(kCrLf);
}

} // namespace

// The id always starts with the letter a, so it is a valid XML name even when the next character
// drawn is a digit. n counts that letter: RandomId(8) gives a plus 7 characters from the
// 62-character alphabet, and any n of 1 or less gives just "a".
QString RandomId(int n)
{
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    // One securely seeded generator for the process: navigation point ids
    // made in a tight loop must not repeat.
    QRandomGenerator &gen = *QRandomGenerator::global();
    QString id = QStringLiteral("a");
    for (int i = 1; i < n; ++i)
        id += alphabet[int(gen.bounded(quint32(alphabet.size())))];
    return id;
}

// A random UUID in braced, upper-case form. The result is an empty string when Qt returns the null
// UUID, so callers have to handle empty.
QString NewGuidText()
{
    const QUuid id = QUuid::createUuid();
    if (id.isNull())
        return {};
    return id.toString(QUuid::WithBraces).toUpper();
}

// Built from kmobi::StableBookId, not from NewGuidText, so the same title and author always give
// the same identifier.
QString BookIdentifier(const QString &title, const QString &author)
{
    return QStringLiteral("urn:uuid:") + kmobi::StableBookId(title, author);
}

// Copies the text in runs, with plain marking the start of the pending run. Only when a special
// character is met is that run appended, followed by the character's entity or by nothing. For
// example, "a<b" appends "a", then "&lt;", and finally the tail "b"; empty text appends nothing.
void AppendXmlEscaped(QString &out, QStringView text)
{
    const QChar *d = text.data();
    const qsizetype n = text.size();
    qsizetype plain = 0;   // start of the run not yet appended
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i].unicode();
        // Control characters below 0x20 other than tab, LF and CR, and U+FFFE and U+FFFF, count as
        // special but have no case in the switch, so they take the default branch and are dropped.
        // Surrogate units are not special and pass through unchanged.
        const bool special = c == u'&' || c == u'<' || c == u'>' || c == u'"' || c == u'\'' ||
                             (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF;
        if (!special)
            continue;
        out.append(d + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&apos;"); break;
        default: break;   // characters XML 1.0 does not allow at all are dropped
        }
    }
    out.append(d + plain, n - plain);
}

QString XmlEscape(const QString &text)
{
    QString out;
    // Reserving the input's length is enough when nothing needs escaping; entities grow the string
    // past it.
    out.reserve(text.size());
    AppendXmlEscaped(out, text);
    return out;
}

// TextSisz, DuanSize, HangSize and ItemSize are joined as text in front of "em", so they must
// already hold numeric text. p takes the text size and strong takes the item size, and both share
// the same margin and line height.
QString StylesheetText(const TBookPram &b, bool vertical)
{
    QStringList css{
        QStringLiteral(".calibre {"),
        QStringLiteral("display: block;"),
        QStringLiteral("font-size: 1em;"),
        QStringLiteral("line-height: 1.2;"),
        QStringLiteral("padding-left: 0;"),
        QStringLiteral("padding-right: 0;"),
        QStringLiteral("margin: 0 5pt"),
        QStringLiteral("}"),
        QStringLiteral("p {"),
        QStringLiteral("display: block;"),
        QStringLiteral("font-size: ") + b.TextSisz + QStringLiteral("em;"),
        QStringLiteral("margin:") + b.DuanSize + QStringLiteral("em auto;  line-height:") + b.HangSize +
            QStringLiteral("em;border:0pt;"),
        QStringLiteral("}"),
        QStringLiteral("strong{"),
        QStringLiteral("display: block;"),
        QStringLiteral("font-size:") + b.ItemSize + QStringLiteral("em;"),
        QStringLiteral("margin:") + b.DuanSize + QStringLiteral("em auto; line-height:") + b.HangSize +
            QStringLiteral("em;border:0pt;"),
        QStringLiteral("}"),
        QStringLiteral(".calibre2 {"),
        QStringLiteral("display: block"),
        QStringLiteral("}"),
        QStringLiteral(".scenebreak {"),
        QStringLiteral("display: block;"),
        QStringLiteral("page-break-before: avoid;"),
        QStringLiteral("text-align: center;"),
        QStringLiteral("text-indent: 0%;"),
        QStringLiteral("margin: 1em 0;"),
        QStringLiteral("}"),
        QStringLiteral(".softbreak {"),
        QStringLiteral("display: block;"),
        QStringLiteral("page-break-before: avoid;"),
        QStringLiteral("text-align: center;"),
        QStringLiteral("margin: 0.5em 0 1em"),
        QStringLiteral("}"),
    };
    // Horizontal output adds nothing here. For vertical output, both the -epub- prefixed property
    // and the standard one are set on html, so the whole page runs top to bottom, right to left.
    if (vertical)
        css << QStringLiteral("html {") << QStringLiteral("-epub-writing-mode: vertical-rl;")
            << QStringLiteral("writing-mode: vertical-rl;") << QStringLiteral("}");
    return joinLines(css);
}

// Both branches carry the same escaped title, author, language and uid. EPUB 3 also puts the
// language on the package's xml:lang and states the contributor's role in a refining meta instead
// of opf:role. Both package and manifest are left open for the caller to finish.
QString OpfHeadText(const QString &uid, const TBookPram &b, const QString &language, const EpubOptions &options)
{
    const QString version = GetVersionStr();
    QStringList lines;
    if (!options.epub3) {
        lines = QStringList{
            QStringLiteral("<?xml version='1.0' encoding='utf-8'?>"),
            QStringLiteral("<package xmlns=\"http://www.idpf.org/2007/opf\" unique-identifier=\"uuid_id\" version=\"2.0\"> "),
            QStringLiteral("<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\"> "),
            QStringLiteral("    <dc:title>") + XmlEscape(b.BookName) + QStringLiteral("</dc:title>"),
            QStringLiteral("    <dc:creator>") + XmlEscape(b.ZZName) + QStringLiteral("</dc:creator> "),
            // Readers and validators expect the ISO 8601 form of the date.
            QStringLiteral("    <dc:date>") + options.today.toString(Qt::ISODate) + QStringLiteral("</dc:date>  "),
            QStringLiteral("    <dc:language>") + XmlEscape(language) + QStringLiteral("</dc:language>"),
            QStringLiteral("    <dc:contributor opf:role=\"bkp\">Kavor ") + version + QStringLiteral("</dc:contributor> "),
            QStringLiteral("    <dc:identifier id=\"uuid_id\" opf:scheme=\"uuid\">") + XmlEscape(uid) +
                QStringLiteral("</dc:identifier>"),
        };
    } else {
        // dcterms:modified is converted to UTC before formatting, so the literal Z is correct
        // whatever time spec the caller gave. The value is written to the second.
        lines = QStringList{
            QStringLiteral("<?xml version='1.0' encoding='utf-8'?>"),
            QStringLiteral("<package xmlns=\"http://www.idpf.org/2007/opf\" unique-identifier=\"uuid_id\" version=\"3.0\" xml:lang=\"") +
                XmlEscape(language) + QStringLiteral("\">"),
            QStringLiteral("<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"),
            QStringLiteral("    <dc:title>") + XmlEscape(b.BookName) + QStringLiteral("</dc:title>"),
            QStringLiteral("    <dc:creator>") + XmlEscape(b.ZZName) + QStringLiteral("</dc:creator>"),
            QStringLiteral("    <dc:date>") + options.today.toString(Qt::ISODate) + QStringLiteral("</dc:date>"),
            QStringLiteral("    <dc:language>") + XmlEscape(language) + QStringLiteral("</dc:language>"),
            QStringLiteral("    <dc:contributor id=\"maker\">Kavor ") + version + QStringLiteral("</dc:contributor>"),
            QStringLiteral("    <meta refines=\"#maker\" property=\"role\" scheme=\"marc:relators\">bkp</meta>"),
            QStringLiteral("    <dc:identifier id=\"uuid_id\">") + XmlEscape(uid) + QStringLiteral("</dc:identifier>"),
            QStringLiteral("    <meta property=\"dcterms:modified\">") +
                options.modified.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")) + QStringLiteral("</meta>"),
        };
    }
    if (!options.description.isEmpty())
        lines << QStringLiteral("    <dc:description>") + XmlEscape(options.description) + QStringLiteral("</dc:description>");
    // This head declares no manifest item with the id cover, so one has to be added after it.
    lines << QStringLiteral("    <meta name=\"cover\" content=\"cover\"/>");
    // Kindle's converters read the writing mode from here.
    if (options.epub3 && options.vertical)
        lines << QStringLiteral("    <meta name=\"primary-writing-mode\" content=\"vertical-rl\"/>");
    lines << QStringLiteral("  </metadata>") << QStringLiteral("  <manifest> ");
    // nav.xhtml is listed only for EPUB 3; toc.ncx and both stylesheets are listed for either
    // version.
    if (options.epub3)
        lines << QStringLiteral("  <item href=\"nav.xhtml\" id=\"nav\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>");
    lines << QStringLiteral("  <item href=\"toc.ncx\" id=\"ncx\" media-type=\"application/x-dtbncx+xml\"/>")
          << QStringLiteral("  <item href=\"page_styles.css\" id=\"page_css\" media-type=\"text/css\"/>")
          << QStringLiteral("  <item href=\"stylesheet.css\" id=\"css\" media-type=\"text/css\"/>");
    return joinLines(lines) + kCrLf;
}

// EPUB 3 pages get the HTML5 doctype, the epub namespace, both xml:lang and lang, and a short
// charset meta. EPUB 2 pages get the http-equiv content type. The language is escaped once and
// used in every attribute.
ChapterPageFrame ChapterPageFrameText(const QString &language, const QString &title, bool epub3)
{
    const QString lang = XmlEscape(language);
    const QString html = epub3 ? QStringLiteral("<!DOCTYPE html>") + kCrLf +
                                     QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"") +
                                     lang + QStringLiteral("\" lang=\"") + lang + QStringLiteral("\">")
                               : QStringLiteral(" <html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"") + lang + QStringLiteral("\">");
    ChapterPageFrame frame;
    // head ends with CR LF after the opened body and tail begins with one, so a fragment placed
    // between them sits on lines of its own.
    frame.head = joinLines({
                     QStringLiteral("<?xml version='1.0' encoding='utf-8'?>"),
                     html,
                     QStringLiteral(" <head>"),
                     QStringLiteral("  <title>") + XmlEscape(title) + QStringLiteral("</title>"),
                     epub3 ? QStringLiteral(" <meta charset=\"utf-8\"/>")
                           : QStringLiteral(" <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>"),
                     QStringLiteral("<link href=\"stylesheet.css\" rel=\"stylesheet\" type=\"text/css\"/>"),
                     QStringLiteral("<link href=\"page_styles.css\" rel=\"stylesheet\" type=\"text/css\"/>"),
                     QStringLiteral("</head>"),
                     QStringLiteral(" <body  class=\"calibre\" >"),
                 }) +
                 kCrLf;
    frame.tail = kCrLf + joinLines({
                             QStringLiteral("<p class=\"softbreak\"> </p>"),
                             QStringLiteral("</body></html> "),
                         });
    return frame;
}

// Gives the same text a writer gets by joining the frame's head, fragment and tail itself.
QString ChapterPageText(const QString &fragment, const QString &language, const QString &title, bool epub3)
{
    const ChapterPageFrame frame = ChapterPageFrameText(language, title, epub3);
    return frame.head + fragment + frame.tail;
}

// dtb:depth is fixed at 2 and both page counts at 0. The text stops after the opening navMap, so
// the caller appends navigation points and then closes navMap and ncx.
QString NcxHeadText(const QString &uid, const QString &language, const QString &bookTitle)
{
    return joinLines({
               QStringLiteral("<?xml version='1.0' encoding='utf-8'?>"),
               QStringLiteral("<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"") +
                   XmlEscape(language) + QStringLiteral("\">"),
               QStringLiteral("  <head>"),
               QStringLiteral("    <meta content=\"") + XmlEscape(uid) + QStringLiteral("\" name=\"dtb:uid\"/>"),
               QStringLiteral("    <meta content=\"2\" name=\"dtb:depth\"/>"),
               QStringLiteral("    <meta content=\"Kavor ") + GetVersionStr() + QStringLiteral("\" name=\"dtb:generator\"/>"),
               QStringLiteral("    <meta content=\"0\" name=\"dtb:totalPageCount\"/>"),
               QStringLiteral("    <meta content=\"0\" name=\"dtb:maxPageNumber\"/>"),
               QStringLiteral("  </head>"),
               QStringLiteral("  <docTitle>"),
               QStringLiteral("    <text>") + XmlEscape(bookTitle) + QStringLiteral("</text>"),
               QStringLiteral("  </docTitle>"),
               QStringLiteral("  <navMap>"),
           }) +
           kCrLf;
}

