/*
 * Writes an unpacked EPUB package into a folder: the mimetype, two stylesheets, the container, a
 * cover page, the OPF manifest and spine, the NCX, an EPUB 3 navigation document when asked for,
 * and one page per chapter. Every text file goes through writePackageFile, which writes a UTF-8
 * byte order mark and then streams text through CrLfUtf8Writer; that writer turns every line break
 * into CR LF and encodes the text in 64K slices. opfText, navText, ncxText and the page loop all
 * walk volumes and chapters in toc order with one running page number, so page n means the same
 * chapter in each. The folder comes from CreateStagingFolder or PackageFolder before
 * WriteEpubPackage fills it.
 */
#include "epub/package_writer.h"

#include "epub/chapter_page.h"
#include "epub/templates.h"
#include "model/file_io.h"
#include "jobs/jobs.h"
#include "model/output_folder.h"
#include "text/chinese_conversion.h"
#include "text/text_loading.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <cstring>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

// The line separator of every generated text; the writer makes any other break in added text CR LF
// as well.
const QString kCrLf = QStringLiteral("\r\n");

// Writes raw bytes with no byte order mark and no line conversion. It returns false on a failed
// open, a short write, a failed flush, or an error shown only at close.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (f.write(bytes) != bytes.size() || !f.flush())
        return false;
    f.close();   // a full disk may only show here
    return f.error() == QFileDevice::NoError;
}

// Chapter n's page: EPUB 3 wants the .xhtml extension on its pages.
QString pageFile(int n, bool epub3)
{
    // For example, pageFile(3, true) gives "Html_3.xhtml" and pageFile(3, false) gives
    // "Html_3.html".
    return QStringLiteral("Html_%1").arg(n) + (epub3 ? QStringLiteral(".xhtml") : QStringLiteral(".html"));
}

// Builds a cover page whose SVG shows cover.png scaled into a viewBox of the cover's size.
QString titlePageText(const QString &language, const EpubOptions &options)
{
    // The picture keeps its proportions on a page of another shape.
    const QString w = QString::number(qMax(1, options.coverSize.width()));
    // qMax keeps the viewBox from being zero: an empty 0x0 cover size gives "0 0 1 1".
    const QString h = QString::number(qMax(1, options.coverSize.height()));
    const QString lang = XmlEscape(language);
    QStringList lines;
    // EPUB 3 gets an XML declaration, a doctype and both lang attributes; EPUB 2 gets xml:lang
    // only.
    if (options.epub3)
        lines << QStringLiteral("<?xml version='1.0' encoding='utf-8'?>") << QStringLiteral("<!DOCTYPE html>")
              << QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"") + lang + QStringLiteral("\" lang=\"") + lang +
                     QStringLiteral("\">");
    else
        lines << QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"") + lang + QStringLiteral("\">");
    lines << QStringLiteral("    <head>")
          << (options.epub3 ? QStringLiteral("        <meta charset=\"utf-8\"/>")
                            : QStringLiteral("        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>"));
    // The calibre:cover meta is written only in the EPUB 2 form.
    if (!options.epub3)
        lines << QStringLiteral("        <meta name=\"calibre:cover\" content=\"true\"/>");
    lines << QStringLiteral("        <title>Cover</title>")
          << QStringLiteral("        <style type=\"text/css\" title=\"override_css\">")
          << QStringLiteral("            @page {padding: 0pt; margin:0pt}")
          << QStringLiteral("            body { text-align: center; padding:0pt; margin: 0pt; }")
          << QStringLiteral("        </style>")
          << QStringLiteral("    </head>")
          << QStringLiteral("    <body>")
          << QStringLiteral("        <div>")
          << QStringLiteral("            <svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" width=\"100%\" height=\"100%\" viewBox=\"0 0 ") +
                 w + QLatin1Char(' ') + h + QStringLiteral("\" preserveAspectRatio=\"xMidYMid meet\">")
          << QStringLiteral("                <image width=\"") + w + QStringLiteral("\" height=\"") + h +
                 QStringLiteral("\" xlink:href=\"cover.png\"/>")
          << QStringLiteral("            </svg>")
          << QStringLiteral("        </div>")
          << QStringLiteral("    </body>")
          << QStringLiteral("</html>");
    // There is no break after the last line; the writer's finish adds it.
    return lines.join(kCrLf);
}

// Points readers at content.opf at the package root; writePackageFile places this file under
// META-INF.
QString containerText()
{
    return QStringList{
        QStringLiteral("<?xml version=\"1.0\"?>"),
        QStringLiteral("<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"),
        QStringLiteral("<rootfiles>"),
        QStringLiteral("<rootfile full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/>"),
        QStringLiteral("</rootfiles>"),
        QStringLiteral("</container>"),
    }.join(kCrLf);
}

// Numbers chapters n across all volumes in toc order, giving manifest ids html<n>. For example,
// volumes of 2 and 3 chapters give Html_0 to Html_4, and empty volumes add nothing.
QString opfText(const QString &uid, const TocDocument &toc, const TBookPram &book, const QString &language,
                const EpubOptions &options)
{
    QString items, refs;
    int n = 0;
    for (const TocVolume &v : toc) {
        for (qsizetype c = 0; c < v.list.size(); ++c, ++n) {
            items += QStringLiteral("<item href=\"%1\" id=\"html%2\" media-type=\"application/xhtml+xml\"/>").arg(pageFile(n, options.epub3)).arg(n) + kCrLf;
            refs += QStringLiteral("  <itemref idref=\"html%1\"/>").arg(n) + kCrLf;
        }
    }
    const bool e3 = options.epub3;
    const QString coverItem = e3 ? QStringLiteral("<item href=\"cover.png\" id=\"cover\" media-type=\"image/png\" properties=\"cover-image\"/>")
                                 : QStringLiteral("<item href=\"cover.png\" id=\"cover\" media-type=\"image/png\"/>");
    const QString titleItem = e3 ? QStringLiteral("<item href=\"titlepage.xhtml\" id=\"titlepage\" media-type=\"application/xhtml+xml\" properties=\"svg\"/>")
                                 : QStringLiteral("<item href=\"titlepage.xhtml\" id=\"titlepage\" media-type=\"application/xhtml+xml\"/>");
    // Right-to-left page progression only applies when the book is both EPUB 3 and vertical.
    const QString spine = e3 && options.vertical ? QStringLiteral("  <spine toc=\"ncx\" page-progression-direction=\"rtl\">")
                                                 : QStringLiteral("  <spine toc=\"ncx\">");
    // Appended in turn: a chain of + would hold a copy of the whole text at
    // every step until its end, several megabytes for a long novel.
    QString out = OpfHeadText(uid, book, language, options);
    // Order matters: chapter items, then the cover and title page, then the manifest closes and
    // the spine opens with the title page before the chapters, then the guide.
    for (const QString &part : {items, QString(kCrLf), coverItem + kCrLf, titleItem + kCrLf,
                                QStringLiteral("  </manifest>") + kCrLf + spine + kCrLf,
                                QStringLiteral("  <itemref idref=\"titlepage\"/> ") + kCrLf, refs,
                                QStringLiteral("</spine>") + kCrLf + QStringLiteral(" <guide>") + kCrLf,
                                QStringLiteral(" <reference href=\"titlepage.xhtml\" title=\"封面\" type=\"cover\"/>") + kCrLf,
                                QStringLiteral(" </guide>") + kCrLf + QStringLiteral("</package> ")})
        out += part;
    return out;
}

// The EPUB 3 navigation document: the volumes and their chapters, as the NCX
// lists them for older readers.
QString navText(const TocDocument &toc, const TBookPram &book, const QString &language)
{
    // The language tag goes into both xml:lang and lang.
    const QString lang = XmlEscape(language);
    QString out = QStringLiteral("<?xml version='1.0' encoding='utf-8'?>") + kCrLf + QStringLiteral("<!DOCTYPE html>") + kCrLf +
                  QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"") +
                  lang + QStringLiteral("\" lang=\"") + lang + QStringLiteral("\">") + kCrLf +
                  QStringLiteral("<head>") + kCrLf + QStringLiteral("<meta charset=\"utf-8\"/>") + kCrLf +
                  QStringLiteral("<title>") + XmlEscape(book.BookName) + QStringLiteral("</title>") + kCrLf +
                  QStringLiteral("<link href=\"stylesheet.css\" rel=\"stylesheet\" type=\"text/css\"/>") + kCrLf +
                  QStringLiteral("</head>") + kCrLf + QStringLiteral("<body>") + kCrLf +
                  QStringLiteral("<nav epub:type=\"toc\" id=\"toc\">") + kCrLf +
                  QStringLiteral("<h1>目录</h1>") + kCrLf + QStringLiteral("<ol>") + kCrLf;
    // k is the shared page number. A volume's link uses k before its chapters advance it, so it
    // opens the volume's first chapter page.
    int k = 0;
    for (const TocVolume &v : toc) {
        // A volume without chapters has no page to link to and is left out.
        if (v.list.isEmpty())
            continue;
        out += QStringLiteral("<li><a href=\"%1\">").arg(pageFile(k, true)) + XmlEscape(DisplayName(v.juanName)) +
               QStringLiteral("</a>") + kCrLf + QStringLiteral("<ol>") + kCrLf;
        for (const TocChapter &c : v.list)
            out += QStringLiteral("<li><a href=\"%1\">").arg(pageFile(k++, true)) + XmlEscape(DisplayName(c.item)) +
                   QStringLiteral("</a></li>") + kCrLf;
        out += QStringLiteral("</ol></li>") + kCrLf;
    }
    // A navigation list may not be empty: a book without chapters lists its cover.
    if (k == 0)
        out += QStringLiteral("<li><a href=\"titlepage.xhtml\">封面</a></li>") + kCrLf;
    out += QStringLiteral("</ol>") + kCrLf + QStringLiteral("</nav>") + kCrLf + QStringLiteral("</body>") + kCrLf +
           QStringLiteral("</html>");
    return out;
}

// Volume navPoints stay open around their chapters' navPoints and close after them.
QString ncxText(const QString &uid, const TocDocument &toc, const QString &language, const QString &bookTitle,
                bool epub3)
{
    QString out = NcxHeadText(uid, language, bookTitle);
    // Pages count from 0, play order from 1: validators reject a first
    // playOrder of 0.
    int k = 0;
    for (const TocVolume &v : toc) {
        // A volume without chapters would point at a page that is not its own.
        if (v.list.isEmpty())
            continue;
        // A volume takes playOrder k+1 and points at page k, the same as its first chapter. Its id
        // is RandomId(23) followed by "22".
        out += QStringLiteral("<navPoint id=\"") + RandomId(23) + QStringLiteral("22\" playOrder=\"") +
               QString::number(k + 1) + QStringLiteral("\">") + kCrLf +
               QStringLiteral("     <navLabel>") + kCrLf + QStringLiteral("       <text>") +
               XmlEscape(DisplayName(v.juanName)) + QStringLiteral("</text>") + kCrLf +
               QStringLiteral("     </navLabel>") + kCrLf +
               QStringLiteral("     <content src=\"%1\"/>").arg(pageFile(k, epub3)) + kCrLf;
        for (const TocChapter &c : v.list) {
            // Only chapters advance k, so playOrder runs 1, 2, 3 across chapters, with each volume
            // repeating its first chapter's number.
            out += QStringLiteral("    <navPoint id=\"%1\" playOrder=\"%2\">").arg(RandomId(23)).arg(k + 1) + kCrLf +
                   QStringLiteral("     <navLabel>") + kCrLf + QStringLiteral("       <text>") +
                   XmlEscape(DisplayName(c.item)) + QStringLiteral("</text>") + kCrLf +
                   QStringLiteral("     </navLabel>") + kCrLf +
                   QStringLiteral("     <content src=\"%1\"/>").arg(pageFile(k, epub3)) + kCrLf +
                   QStringLiteral("   </navPoint>") + kCrLf + kCrLf;
            ++k;
        }
        out += QStringLiteral("   </navPoint>") + kCrLf;
    }
    out += QStringLiteral("  </navMap>") + kCrLf + QStringLiteral("</ncx>");
    return out;
}

} // namespace

// Returns workDir with "xml/" appended, creating it if needed; an existing folder is accepted. On
// failure it returns an empty string.
QString PackageFolder(const QString &workDir)
{
    QString folder = WithTrailingSeparator(workDir);
    folder += QStringLiteral("xml/");
    if (!QDir().mkpath(folder))
        return {};
    return folder;
}

// Unlike PackageFolder, this never reuses an existing folder. It makes workDir/xml/ or, when that
// exists, a unique xml-XXXXXX/ folder, then marks it. It returns an empty string on any failure.
QString CreateStagingFolder(const QString &workDir)
{
    QString w = WithTrailingSeparator(workDir);
    if (!QDir().mkpath(w))
        return {};
    // mkdir fails on anything that already stands there, a symbolic link
    // included, so a folder it makes is ours alone.
    QString made;
    const QByteArray usual = QFile::encodeName(w + QStringLiteral("xml"));
    // The mode is 0700, so only the owner can enter the folder.
    if (::mkdir(usual.constData(), 0700) == 0) {
        made = w + QStringLiteral("xml/");
    } else {
        // Only "already exists" moves on to a unique name; any other mkdir error gives up.
        if (errno != EEXIST)
            return {};
        QByteArray pattern = QFile::encodeName(w + QStringLiteral("xml-XXXXXX"));
        // mkdtemp rewrites the XXXXXX in pattern in place, so pattern then holds the created path.
        if (!::mkdtemp(pattern.data()))
            return {};
        made = QFile::decodeName(pattern) + QLatin1Char('/');
    }
    // The marker tells a later run that this folder is ours to remove
    // should this run be killed before it does so itself.
    if (!MarkStagingFolder(made)) {
        // The folder cannot be recognised by a later run without its marker, so it is removed at
        // once.
        QDir(made).removeRecursively();
        return {};
    }
    return made;
}


namespace {

// Every line break (CR LF, CR or LF) made CR LF on the way and the last line
// given one too (an empty text stays empty), and the text encoded in slices: a page of a book that is one long chapter never
// stands in memory a second time, with CR LF or as UTF-8.
class CrLfUtf8Writer {
public:
    // The reserve covers one slice plus the CR LF that can push it past kSlice.
    explicit CrLfUtf8Writer(QFile &file) : file_(file) { buffer_.reserve(kSlice + 2); }

    // Breaks may fall across separate add calls, and afterCr_ carries that between them. For
    // example, add("a\r") writes "a" and CR LF and sets afterCr_. Then add("\nb") skips the
    // leading LF and writes "b", so the output is "a\r\nb".
    void add(QStringView text)
    {
        const QChar *d = text.data();
        const qsizetype n = text.size();
        qsizetype plain = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = d[i];
            if (c != u'\r' && c != u'\n') {
                continue;
            }
            // The text before a break is written first. plain then moves past the break character.
            emit(QStringView(d + plain, i - plain));
            plain = i + 1;
            // The LF of a CR LF cut between two pieces was written with its CR.
            if (c == u'\n' && afterCr_ && i == 0) {
                afterCr_ = false;
                continue;
            }
            emit(kCrLf);
            lastWasBreak_ = true;
            afterCr_ = false;
            // A CR LF inside one piece counts as a single break: i and plain skip the LF.
            if (c == u'\r') {
                if (i + 1 < n && d[i + 1] == u'\n') {
                    ++i;
                    plain = i + 1;
                } else if (i + 1 == n) {
                    // A CR ending the piece is remembered so that an LF starting the next piece is
                    // dropped.
                    afterCr_ = true;
                }
            }
        }
        // Text after the last break means any later LF belongs to no earlier CR.
        if (n > plain) {
            emit(QStringView(d + plain, n - plain));
            afterCr_ = false;
        }
    }

    // Adds a final CR LF unless the last output was already a break; nothing is added if nothing
    // was written. It returns false if any slice was written short.
    bool finish()
    {
        if (wroteAny_ && !lastWasBreak_)
            emit(kCrLf);
        flush();
        return ok_;
    }

private:
    static constexpr qsizetype kSlice = 1 << 16;

    // Fills buffer_ up to kSlice characters and flushes each full slice, so a long text is never
    // held whole in the buffer.
    void emit(QStringView text)
    {
        if (text.isEmpty())
            return;
        wroteAny_ = true;
        lastWasBreak_ = false;
        while (!text.isEmpty()) {
            // room is never zero here, because the buffer is flushed as soon as it reaches kSlice.
            const qsizetype room = kSlice - buffer_.size();
            buffer_.append(text.left(room));
            text = text.mid(std::min(room, text.size()));
            if (buffer_.size() >= kSlice)
                flush();
        }
    }

    void flush()
    {
        if (buffer_.isEmpty())
            return;
        // requiredSpace gives the worst-case UTF-8 size for the buffered characters.
        bytes_.resize(utf8_.requiredSpace(buffer_.size()));
        const char *end = utf8_.appendToBuffer(bytes_.data(), buffer_);
        const qsizetype size = end - bytes_.constData();
        // Once a write is short, ok_ stays false, while later slices are still attempted.
        ok_ = ok_ && file_.write(bytes_.constData(), size) == size;
        buffer_.clear();
    }

    QFile &file_;
    QStringEncoder utf8_{QStringConverter::Utf8};
    QString buffer_;
    QByteArray bytes_;
    bool ok_ = true;
    bool wroteAny_ = false;
    bool lastWasBreak_ = false;
    bool afterCr_ = false;
};

// A package file: a byte order mark, then what write gives the writer.
bool writePackageFile(const QString &folder, const QString &name, const std::function<void(CrLfUtf8Writer &)> &write)
{
    QString dir = folder;
    // container.xml, matched without regard to case, goes into META-INF/, which is created first.
    if (name.compare(QLatin1String("container.xml"), Qt::CaseInsensitive) == 0) {
        dir += QStringLiteral("META-INF/");
        if (!QDir().mkpath(dir))
            return false;
    }
    QFile f(dir + name);
    // The three bytes are the UTF-8 byte order mark, written before any text.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write("\xEF\xBB\xBF", 3) != 3)
        return false;
    CrLfUtf8Writer writer(f);
    write(writer);
    // finish must run before the file flush so the writer's last slice reaches the file.
    if (!writer.finish() || !f.flush())
        return false;
    f.close();   // a full disk may only show here
    return f.error() == QFileDevice::NoError;
}

bool writePackageFile(const QString &folder, const QString &name, const QString &text)
{
    return writePackageFile(folder, name, [&text](CrLfUtf8Writer &writer) { writer.add(text); });
}

} // namespace

// A public entry point to the same writer: text with a byte order mark and CR LF breaks.
bool WritePackageFile(const QString &folder, const QString &name, const QString &text)
{
    return writePackageFile(folder, name, text);
}

// Returns 0 on success. It returns -1 for an empty folder or a failed mimetype, -2 for a failed
// package file, and -3 for a failed chapter page.
int WriteEpubPackage(const QString &folder, const TocDocument &toc, const QStringList &lines, const TBookPram &book,
                     const EpubOptions &given)
{
    if (folder.isEmpty())
        return -1;
    // The options are copied because vertical is turned off unless the book is EPUB 3.
    EpubOptions options = given;
    options.vertical = options.vertical && options.epub3;
    const QString uid = BookIdentifier(book.BookName, book.ZZName);
    // The tag follows the script the finished text is written in.
    const QString language = ChineseLanguageTag(MeasureChineseScript(lines));
    MainBox_Show(QStringLiteral("正在生成配置文件"));
    // The mimetype is written by writeBytes because it must hold exactly these bytes, with no mark
    // or line break.
    if (!writeBytes(folder + QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip")))
        return -1;
    if (!writePackageFile(folder, QStringLiteral("page_styles.css"),
                          QStringLiteral("@page {  margin-bottom: 5pt; margin-top: 5pt }")) ||
        !writePackageFile(folder, QStringLiteral("container.xml"), containerText()) ||
        !writePackageFile(folder, QStringLiteral("titlepage.xhtml"), titlePageText(language, options)) ||
        !writePackageFile(folder, QStringLiteral("stylesheet.css"), StylesheetText(book, options.vertical)) ||
        !writePackageFile(folder, QStringLiteral("content.opf"), opfText(uid, toc, book, language, options)) ||
        !writePackageFile(folder, QStringLiteral("toc.ncx"), ncxText(uid, toc, language, book.BookName, options.epub3)) ||
        (options.epub3 && !writePackageFile(folder, QStringLiteral("nav.xhtml"), navText(toc, book, language))))
        return -2;

    // These are pointers into toc, so toc must outlive the threads. Index n follows the toc order
    // that opfText and ncxText number pages by.
    QList<const TocChapter *> chapters;
    for (const TocVolume &v : toc)
        for (const TocChapter &c : v.list)
            chapters << &c;
    const int total = int(chapters.size());

    // Pages are independent: a helper thread writes the odd ones while this
    // one writes the even ones and reports every page in order.
    auto writePage = [&](int n) {
        const ChapterPageFrame frame = ChapterPageFrameText(language, DisplayName(chapters[n]->item), options.epub3);
        return writePackageFile(folder, pageFile(n, options.epub3), [&](CrLfUtf8Writer &writer) {
            writer.add(frame.head);
            ChapterHtmlPieces(*chapters[n], lines, book, [&writer](QStringView piece) { writer.add(piece); });
            writer.add(frame.tail);
        });
    };
    std::atomic<bool> helperFailed{false};
    // The helper stops at its next page once helperFailed is set, either by its own failure or by
    // this thread's.
    std::thread helper([&] {
        for (int n = 1; n < total && !helperFailed; n += 2)
            if (!writePage(n))
                helperFailed = true;
    });
    bool failed = false;
    // Odd n only reports progress here; that page may still be in progress on the helper.
    for (int n = 0; n < total && !failed && !helperFailed; ++n) {
        MainBox_Show(QStringLiteral("正在生成页面文件 %1/%2").arg(n + 1).arg(total));
        StepProgress(n + 1, total);
        if (n % 2 == 0 && !writePage(n))
            failed = true;
    }
    // Raising the shared flag also stops the helper before its remaining odd pages.
    if (failed)
        helperFailed = true;   // stops the helper early
    // Joining before returning keeps the helper from writing into the folder after this function
    // has reported.
    helper.join();
    if (failed || helperFailed)
        return -3;
    MainBox_Show(QStringLiteral("页面文件生成完成"));
    return 0;
}

