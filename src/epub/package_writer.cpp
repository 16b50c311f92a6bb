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

const QString kCrLf = QStringLiteral("\r\n");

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

QString titlePageText(const QString &language)
{
    return QStringList{
        QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"") + XmlEscape(language) + QStringLiteral("\">"),
        QStringLiteral("    <head>"),
        QStringLiteral("        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>"),
        QStringLiteral("        <meta name=\"calibre:cover\" content=\"true\"/>"),
        QStringLiteral("        <title>Cover</title>"),
        QStringLiteral("        <style type=\"text/css\" title=\"override_css\">"),
        QStringLiteral("            @page {padding: 0pt; margin:0pt}"),
        QStringLiteral("            body { text-align: center; padding:0pt; margin: 0pt; }"),
        QStringLiteral("        </style>"),
        QStringLiteral("    </head>"),
        QStringLiteral("    <body>"),
        QStringLiteral("        <div>"),
        QStringLiteral("            <svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" width=\"100%\" height=\"100%\" viewBox=\"0 0 500 800\" preserveAspectRatio=\"none\">"),
        QStringLiteral("                <image width=\"500\" height=\"800\" xlink:href=\"cover.png\"/>"),
        QStringLiteral("            </svg>"),
        QStringLiteral("        </div>"),
        QStringLiteral("    </body>"),
        QStringLiteral("</html>"),
    }.join(kCrLf);
}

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

QString opfText(const QString &uid, const TocDocument &toc, const TBookPram &book, const QString &language)
{
    QString items, refs;
    int n = 0;
    for (const TocVolume &v : toc) {
        for (qsizetype c = 0; c < v.list.size(); ++c, ++n) {
            items += QStringLiteral("<item href=\"Html_%1.html\" id=\"html%1\" media-type=\"application/xhtml+xml\"/>").arg(n) + kCrLf;
            refs += QStringLiteral("  <itemref idref=\"html%1\"/>").arg(n) + kCrLf;
        }
    }
    // Appended in turn: a chain of + would hold a copy of the whole text at
    // every step until its end, several megabytes for a long novel.
    QString out = OpfHeadText(uid, book, language);
    for (const QString &part : {items, QString(kCrLf),
                                QStringLiteral("<item href=\"cover.png\" id=\"cover\" media-type=\"image/png\"/>") + kCrLf,
                                QStringLiteral("<item href=\"titlepage.xhtml\" id=\"titlepage\" media-type=\"application/xhtml+xml\"/>") + kCrLf,
                                QStringLiteral("  </manifest>") + kCrLf + QStringLiteral("  <spine toc=\"ncx\">") + kCrLf,
                                QStringLiteral("  <itemref idref=\"titlepage\"/> ") + kCrLf, refs,
                                QStringLiteral("</spine>") + kCrLf + QStringLiteral(" <guide>") + kCrLf,
                                QStringLiteral(" <reference href=\"titlepage.xhtml\" title=\"封面\" type=\"cover\"/>") + kCrLf,
                                QStringLiteral(" </guide>") + kCrLf + QStringLiteral("</package> ")})
        out += part;
    return out;
}

QString ncxText(const QString &uid, const TocDocument &toc, const QString &language)
{
    QString out = NcxHeadText(uid, language);
    // Pages count from 0, play order from 1: validators reject a first
    // playOrder of 0.
    int k = 0;
    for (const TocVolume &v : toc) {
        // A volume without chapters would point at a page that is not its own.
        if (v.list.isEmpty())
            continue;
        out += QStringLiteral("<navPoint id=\"") + RandomId(23) + QStringLiteral("22\" playOrder=\"") +
               QString::number(k + 1) + QStringLiteral("\">") + kCrLf +
               QStringLiteral("     <navLabel>") + kCrLf + QStringLiteral("       <text>") +
               XmlEscape(DisplayName(v.juanName)) + QStringLiteral("</text>") + kCrLf +
               QStringLiteral("     </navLabel>") + kCrLf +
               QStringLiteral("     <content src=\"Html_%1.html\"/>").arg(k) + kCrLf;
        for (const TocChapter &c : v.list) {
            out += QStringLiteral("    <navPoint id=\"%1\" playOrder=\"%2\">").arg(RandomId(23)).arg(k + 1) + kCrLf +
                   QStringLiteral("     <navLabel>") + kCrLf + QStringLiteral("       <text>") +
                   XmlEscape(DisplayName(c.item)) + QStringLiteral("</text>") + kCrLf +
                   QStringLiteral("     </navLabel>") + kCrLf +
                   QStringLiteral("     <content src=\"Html_%1.html\"/>").arg(k) + kCrLf +
                   QStringLiteral("   </navPoint>") + kCrLf + kCrLf;
            ++k;
        }
        out += QStringLiteral("   </navPoint>") + kCrLf;
    }
    out += QStringLiteral("  </navMap>") + kCrLf + QStringLiteral("</ncx>");
    return out;
}

} // namespace

QString PackageFolder(const QString &workDir)
{
    QString folder = WithTrailingSeparator(workDir);
    folder += QStringLiteral("xml/");
    if (!QDir().mkpath(folder))
        return {};
    return folder;
}

QString CreateStagingFolder(const QString &workDir)
{
    QString w = WithTrailingSeparator(workDir);
    if (!QDir().mkpath(w))
        return {};
    // mkdir fails on anything that already stands there, a symbolic link
    // included, so a folder it makes is ours alone.
    QString made;
    const QByteArray usual = QFile::encodeName(w + QStringLiteral("xml"));
    if (::mkdir(usual.constData(), 0700) == 0) {
        made = w + QStringLiteral("xml/");
    } else {
        if (errno != EEXIST)
            return {};
        QByteArray pattern = QFile::encodeName(w + QStringLiteral("xml-XXXXXX"));
        if (!::mkdtemp(pattern.data()))
            return {};
        made = QFile::decodeName(pattern) + QLatin1Char('/');
    }
    // The marker tells a later run that this folder is ours to remove
    // should this run be killed before it does so itself.
    if (!MarkStagingFolder(made)) {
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
    explicit CrLfUtf8Writer(QFile &file) : file_(file) { buffer_.reserve(kSlice + 2); }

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
            if (c == u'\r') {
                if (i + 1 < n && d[i + 1] == u'\n') {
                    ++i;
                    plain = i + 1;
                } else if (i + 1 == n) {
                    afterCr_ = true;
                }
            }
        }
        if (n > plain) {
            emit(QStringView(d + plain, n - plain));
            afterCr_ = false;
        }
    }

    bool finish()
    {
        if (wroteAny_ && !lastWasBreak_)
            emit(kCrLf);
        flush();
        return ok_;
    }

private:
    static constexpr qsizetype kSlice = 1 << 16;

    void emit(QStringView text)
    {
        if (text.isEmpty())
            return;
        wroteAny_ = true;
        lastWasBreak_ = false;
        while (!text.isEmpty()) {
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
        bytes_.resize(utf8_.requiredSpace(buffer_.size()));
        const char *end = utf8_.appendToBuffer(bytes_.data(), buffer_);
        const qsizetype size = end - bytes_.constData();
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
    if (name.compare(QLatin1String("container.xml"), Qt::CaseInsensitive) == 0) {
        dir += QStringLiteral("META-INF/");
        if (!QDir().mkpath(dir))
            return false;
    }
    QFile f(dir + name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write("\xEF\xBB\xBF", 3) != 3)
        return false;
    CrLfUtf8Writer writer(f);
    write(writer);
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

bool WritePackageFile(const QString &folder, const QString &name, const QString &text)
{
    return writePackageFile(folder, name, text);
}

int WriteEpubPackage(const QString &folder, const TocDocument &toc, const QStringList &lines, const TBookPram &book)
{
    if (folder.isEmpty())
        return -1;
    const QString uid = NewGuidText();
    // The tag follows the script the finished text is written in.
    const QString language = ChineseLanguageTag(MeasureChineseScript(lines));
    MainBox_Show(QStringLiteral("正在生成配置文件"));
    if (!writeBytes(folder + QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip")))
        return -1;
    if (!writePackageFile(folder, QStringLiteral("page_styles.css"),
                          QStringLiteral("@page {  margin-bottom: 5pt; margin-top: 5pt }")) ||
        !writePackageFile(folder, QStringLiteral("container.xml"), containerText()) ||
        !writePackageFile(folder, QStringLiteral("titlepage.xhtml"), titlePageText(language)) ||
        !writePackageFile(folder, QStringLiteral("stylesheet.css"), StylesheetText(book)) ||
        !writePackageFile(folder, QStringLiteral("content.opf"), opfText(uid, toc, book, language)) ||
        !writePackageFile(folder, QStringLiteral("toc.ncx"), ncxText(uid, toc, language)))
        return -2;

    QList<const TocChapter *> chapters;
    for (const TocVolume &v : toc)
        for (const TocChapter &c : v.list)
            chapters << &c;
    const int total = int(chapters.size());

    // Pages are independent: a helper thread writes the odd ones while this
    // one writes the even ones and reports every page in order.
    auto writePage = [&](int n) {
        const ChapterPageFrame frame = ChapterPageFrameText(language);
        return writePackageFile(folder, QStringLiteral("Html_%1.html").arg(n), [&](CrLfUtf8Writer &writer) {
            writer.add(frame.head);
            ChapterHtmlPieces(*chapters[n], lines, book, [&writer](QStringView piece) { writer.add(piece); });
            writer.add(frame.tail);
        });
    };
    std::atomic<bool> helperFailed{false};
    std::thread helper([&] {
        for (int n = 1; n < total && !helperFailed; n += 2)
            if (!writePage(n))
                helperFailed = true;
    });
    bool failed = false;
    for (int n = 0; n < total && !failed && !helperFailed; ++n) {
        MainBox_Show(QStringLiteral("正在生成页面文件 %1/%2").arg(n + 1).arg(total));
        StepProgress(n + 1, total);
        if (n % 2 == 0 && !writePage(n))
            failed = true;
    }
    if (failed)
        helperFailed = true;   // stops the helper early
    helper.join();
    if (failed || helperFailed)
        return -3;
    MainBox_Show(QStringLiteral("页面文件生成完成"));
    return 0;
}

