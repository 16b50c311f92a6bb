/*
 * Runs the book conversion job end to end, with shell scripts given as the external converter, and
 * checks which files land in the output folder, which progress texts and memo lines are reported,
 * and how failures leave older books untouched. A Fixture builds a twelve-chapter text and its
 * table of contents in a temporary folder, and it turns a script into an executable converter for
 * each ConversionRequest. Further tests cover cleanup of folders and part files left by runs whose
 * process has ended, the choice between the external converter and the built-in MOBI writer,
 * Chinese script conversion, and the owner records that decide whether an output name is free.
 */
#include "cover/cover.h"
#include "epub/conversion_job.h"
#include "epub/converter.h"
#include "epub/package_writer.h"
#include "model/outline.h"
#include "model/output_folder.h"
#include "model/output_owner.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>

#include <future>

namespace {

// Stand-ins that honour the converter's command line: -dont_append_source EPUB.
// @MOBI@ stands for a small file with a Kindle book's header.
const char *kMakesMobi = "#!/bin/sh\necho \"converting $2\"\ncp \"@MOBI@\" \"${2%.epub}.mobi\"\n";
// Prints an error line and exits with status 1 without writing any .mobi, so any run that depends
// on the external converter fails with it.
const char *kMakesNothing = "#!/bin/sh\necho 'Error: nothing made'\nexit 1\n";
// Sends itself SIGSEGV, so the converter ends by a signal rather than by an exit code.
const char *kCrashes = "#!/bin/sh\necho dying\nkill -SEGV $$\n";
// exec makes sleep replace the shell, so the process the job started is the one that sleeps for 60
// seconds, far past any time limit the tests set.
const char *kHangs = "#!/bin/sh\necho waiting\nexec sleep 60\n";

// Each test makes its own Fixture, so every temporary folder, converter script and out/ folder is
// private to that test and is removed with it.
struct Fixture {
    QTemporaryDir dir;
    // Alternates a chapter title and a one-line body: 24 lines, with the title of chapter i at
    // index 2*i.
    QStringList lines;
    TocDocument toc;

    Fixture()
    {
        for (int i = 0; i < 12; ++i)
            lines << QStringLiteral("第%1章 标题").arg(i) << "正文。";
        TocVolume v{EncodeName("无卷"), -1, 0, {}};
        for (int i = 0; i < 12; ++i)
            v.list.append(TocChapter{EncodeName(QStringLiteral("第%1章").arg(i)), 2 * i, 0, 0});
        toc.append(v);
        // Renumber gets the total line count, 24, after all the chapters are in place; a test that
        // cuts the chapter list calls it again.
        Renumber(toc, int(lines.size()));
    }

    // A Palm database of type BOOK/MOBI with one record holding a MOBI
    // header: what the job takes for a whole Kindle book.
    static QByteArray fakeMobi()
    {
        // The header is 78 bytes long; BOOKMOBI fills bytes 60 to 67, which the tests read back
        // with mid(60, 8).
        QByteArray b(78, '\0');
        b.replace(60, 8, "BOOKMOBI");
        b[77] = 1;                                   // one record
        // This 8-byte entry ends at byte 86, so the record it points to begins right after the
        // header and the list.
        b += QByteArray("\0\0\0\x56\0\0\0\0", 8);    // at offset 86
        // The record is 60 bytes long, with MOBI 16 bytes into it, so the file is 146 bytes in
        // all; that size is why the writer-choice test expects more than 100 bytes from the
        // external converter.
        b += QByteArray(16, '\0') + "MOBI" + QByteArray(40, '\0');
        return b;
    }

    // Writes fake.mobi once per fixture, then rewrites converter.sh from scratch so that an
    // earlier script never survives. @MOBI@ becomes the absolute path of fake.mobi before the
    // owner-execute bit is added.
    QString converter(const char *script)
    {
        const QString mobi = dir.filePath("fake.mobi");
        if (!QFile::exists(mobi))
            writeBytes(mobi, fakeMobi());
        const QString path = dir.filePath("converter.sh");
        QFile::remove(path);
        writeBytes(path, QString::fromUtf8(script).replace("@MOBI@", mobi).toUtf8());
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
        return path;
    }

    // Builds the default request most tests start from: output to out/, which is not created here,
    // a white 500x800 cover and a 20-second limit. Each call rewrites converter.sh, so two
    // requests from one fixture share the latest script.
    ConversionRequest request(const char *script)
    {
        ConversionRequest r;
        r.workDir = dir.filePath("out");
        r.book.BookName = "书名";
        r.book.ZZName = "作者";
        r.book.Space = 3;
        r.cover = QImage(500, 800, QImage::Format_RGB32);
        r.cover.fill(Qt::white);
        r.converter = converter(script);
        r.timeLimit = std::chrono::seconds(20);
        return r;
    }

    // Lists out/ sorted by name, without . and .. and without hidden entries; a folder that is
    // absent gives an empty list.
    QStringList outFiles() const
    {
        return QDir(dir.filePath("out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace

TEST(Conversion, KeepsWhatTheOptionsSay)
{
    Fixture f;
    RecordingSink sink;
    ConversionRequest r = f.request(kMakesMobi);
    r.saveEpub = false;
    // The memo holds the converter's output, here the echo of its second argument, the EPUB path.
    ConversionOutcome out = ConvertBook(r, f.toc, f.lines);
    EXPECT_TRUE(out.ok) << out.message.toStdString();
    EXPECT_EQ(f.outFiles(), QStringList{"书名.mobi"});
    // The converter works on the EPUB inside this run's staging folder.
    EXPECT_TRUE(out.memo.join("").contains("converting " + out.stagingPath + "书名.epub")) << out.memo.join("").toStdString();
    // On success the sink's window was not shown.
    EXPECT_FALSE(sink.shown);
    // Only the first two progress texts are checked for order; the others are checked for
    // presence.
    EXPECT_EQ(sink.Texts().mid(0, 2), (QStringList{"正在生成临时文件", "正在生成配置文件"}));
    EXPECT_TRUE(sink.Texts().contains("正在设置封面"));
    EXPECT_TRUE(sink.Texts().contains("正在打包成EPUB格式"));
    EXPECT_TRUE(sink.Texts().contains("正在打包成MOBI格式"));

    // Running again into the same folder replaces the earlier .mobi, and the EPUB now stays beside
    // it.
    r.saveEpub = true;
    ASSERT_TRUE(ConvertBook(r, f.toc, f.lines).ok);
    EXPECT_EQ(f.outFiles(), (QStringList{"书名.epub", "书名.mobi"}));

    r.saveEpub = false;
    // mobiBug keeps the EPUB even with saveEpub false, and it adds a log of the converter's output
    // and the xml package tree.
    r.mobiBug = true;
    ASSERT_TRUE(ConvertBook(r, f.toc, f.lines).ok);
    // The converter's copy is kept with the package tree, for a person to
    // look at.
    EXPECT_EQ(f.outFiles(), (QStringList{"mobi_bug.txt", "xml", "书名.epub", "书名.mobi"}));
    EXPECT_TRUE(QFile::exists(f.dir.filePath("out/xml/kindlegen")));
    QFile log(f.dir.filePath("out/mobi_bug.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("converting"));
    EXPECT_TRUE(QFile::exists(f.dir.filePath("out/xml/cover.png")));

    // Without a .mobi wanted, the .epub is the result and always stays.
    Fixture g;
    // kMakesNothing would fail if its result were needed, so success here depends on makeMobi
    // being false.
    ConversionRequest epubOnly = g.request(kMakesNothing);
    epubOnly.saveEpub = false;
    epubOnly.makeMobi = false;
    ASSERT_TRUE(ConvertBook(epubOnly, g.toc, g.lines).ok);
    EXPECT_EQ(g.outFiles(), QStringList{"书名.epub"});
}

TEST(Conversion, FailuresEndWithTheirMessageAndTheOkButton)
{
    // Five broken converters, each run with and without saveEpub: ten runs in all.
    const struct {
        const char *name;
        const char *script;
        QString message;
    } cases[] = {
        {"no mobi made", kMakesNothing, "转换失败"},
        {"converter crashes", kCrashes, "转换失败"},
        {"not a program", "just text, no interpreter line\n", "转换失败"},
        // Killed while writing: the .mobi it leaves has no whole header.
        {"half a mobi", "#!/bin/sh\nhead -c 70 \"@MOBI@\" > \"${2%.epub}.mobi\"\nkill -KILL $$\n", "转换失败"},
        {"not a mobi", "#!/bin/sh\ncp \"$2\" \"${2%.epub}.mobi\"\n", "转换失败"},
    };
    // Kept or not, the EPUB is put in place only with its Kindle book.
    for (const bool keepEpub : {false, true})
    for (const auto &c : cases) {
        Fixture f;
        RecordingSink sink;
        ConversionRequest r = f.request(c.script);
        r.saveEpub = keepEpub;
        // An older book must not pass for this run's result, and stays as
        // it was when the run fails: its EPUB and its Kindle book alike.
        QDir().mkpath(f.dir.filePath("out"));
        // Older files sit under the result names; the byte checks at the end prove that neither
        // was overwritten or removed.
        writeBytes(f.dir.filePath("out/书名.mobi"), "older book");
        writeBytes(f.dir.filePath("out/书名.epub"), "older epub");
        const ConversionOutcome out = ConvertBook(r, f.toc, f.lines);
        EXPECT_FALSE(out.ok) << c.name;
        EXPECT_EQ(out.message, c.message) << c.name;
        // A failure shows the sink with its OK button and the memo, and the last progress text is
        // the failure message itself.
        EXPECT_TRUE(sink.shown && sink.okButton && sink.memoShown) << c.name;
        EXPECT_EQ(sink.Texts().last(), c.message) << c.name;
        EXPECT_EQ(f.outFiles(), (QStringList{"书名.epub", "书名.mobi"})) << c.name << " " << f.outFiles().join(",").toStdString();
        EXPECT_EQ(fileBytes(f.dir.filePath("out/书名.mobi")), "older book") << c.name;
        EXPECT_EQ(fileBytes(f.dir.filePath("out/书名.epub")), "older epub") << c.name;
    }
}

TEST(Conversion, AHangingConverterIsStopped)
{
    Fixture f;
    RecordingSink sink;
    ConversionRequest r = f.request(kHangs);
    // The limit is cut to one second, against the script's 60-second sleep.
    r.timeLimit = std::chrono::seconds(1);
    const ConversionOutcome out = ConvertBook(r, f.toc, f.lines);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.message, "转换失败");
    // The last memo line reports that the converter was stopped.
    EXPECT_TRUE(out.memo.last().contains("已被停止"));
    EXPECT_EQ(f.outFiles(), QStringList());   // no EPUB without its Kindle book
}

// Four separate setups, each in its own scope, so every fixture and sink is released before the
// next one.
TEST(Conversion, UnusableFoldersAndConverters)
{
    {
        Fixture f;
        RecordingSink sink;
        ConversionRequest r = f.request(kMakesMobi);
        // A regular file named out takes the place of the output folder. The run fails at the
        // configuration step, showing the OK button but no memo.
        writeBytes(f.dir.filePath("out"), "a file where the folder should be");
        const ConversionOutcome out = ConvertBook(r, f.toc, f.lines);
        EXPECT_EQ(out.message, "创建配置文件发生错误");
        EXPECT_TRUE(sink.okButton && !sink.memoShown);
    }
    {
        Fixture f;
        RecordingSink sink;
        ConversionRequest r = f.request(kMakesMobi);
        // A converter path that does not exist ends the run with its own message and leaves out/
        // empty.
        r.converter = f.dir.filePath("no-such-converter");
        const ConversionOutcome out = ConvertBook(r, f.toc, f.lines);
        EXPECT_EQ(out.message, "解压转码器失败，检查工作目录的读写权限");
        EXPECT_EQ(f.outFiles(), QStringList());
    }
    {
        Fixture f;
        RecordingSink sink;
        // An empty table of contents cannot make a book: the run fails and no EPUB appears.
        const ConversionOutcome out = ConvertBook(f.request(kMakesMobi), TocDocument(), f.lines);
        EXPECT_FALSE(out.ok);
        EXPECT_TRUE(sink.okButton);
        EXPECT_FALSE(QFile::exists(f.dir.filePath("out/书名.epub")));
    }
    {
        // A title cannot lead the files out of the output folder.
        Fixture f;
        ConversionRequest r = f.request(kMakesMobi);
        // The title becomes part of the file names; ../escape ends up as _escape.mobi inside out/,
        // not beside it.
        r.book.BookName = "../escape";
        ASSERT_TRUE(ConvertBook(r, f.toc, f.lines).ok);
        EXPECT_FALSE(QFile::exists(f.dir.filePath("escape.mobi")));
        EXPECT_TRUE(QFile::exists(f.dir.filePath("out/_escape.mobi")));
    }
}

TEST(Conversion, TwoConversionsIntoOneFolderDoNotMix)
{
    Fixture f;
    // Each script sleeps 0.3 seconds, so the two runs overlap in time.
    ConversionRequest a = f.request("#!/bin/sh\nsleep 0.3\ncp \"@MOBI@\" \"${2%.epub}.mobi\"\n");
    a.saveEpub = false;
    // b is copied before the names differ, so both runs share one converter script and one out/
    // folder.
    ConversionRequest b = a;
    a.book.BookName = "甲";
    b.book.BookName = "乙";
    // Both lambdas capture the fixture by reference; the fixture outlives them because both get()
    // calls come before the test ends.
    auto first = std::async(std::launch::async, [&] { return ConvertBook(a, f.toc, f.lines).ok; });
    auto second = std::async(std::launch::async, [&] { return ConvertBook(b, f.toc, f.lines).ok; });
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // QDir::Name sorts by code point, so 乙 (U+4E59) is listed before 甲 (U+7532).
    EXPECT_EQ(f.outFiles(), (QStringList{"乙.mobi", "甲.mobi"}));
}

TEST(Conversion, BooksAreReplacedOnlyByFinishedOnes)
{
    // While the converter runs, the output folder still holds the older
    // books and nothing half-written under any name a listing would show.
    Fixture f;
    RecordingSink sink;
    const QString out = f.dir.filePath("out");
    QDir().mkpath(out);
    writeBytes(out + "/书名.mobi", "older book");
    writeBytes(out + "/书名.epub", "older epub");
    // The script runs with out/ as its working folder. ls -a shows every name there, head -c 1
    // prints the first byte of the older book, and then the script writes its result.
    ConversionRequest r = f.request(
        "#!/bin/sh\nls -a \"$PWD\"\nhead -c 1 \"$PWD/书名.mobi\"; echo\ncp \"@MOBI@\" \"${2%.epub}.mobi\"\n");
    const ConversionOutcome done = ConvertBook(r, f.toc, f.lines);
    ASSERT_TRUE(done.ok) << done.message.toStdString();
    const QString memo = done.memo.join("");
    // The older book was still in place while the converter ran.
    EXPECT_TRUE(memo.contains("\no\n")) << memo.toStdString();
    // ls -a lists hidden names too, so no file with the job's part suffix was in the folder while
    // the converter ran.
    EXPECT_FALSE(memo.contains(".kavor-part")) << memo.toStdString();
    EXPECT_EQ(fileBytes(out + "/书名.mobi"), Fixture::fakeMobi());
    // PK begins every ZIP archive, and an EPUB is one.
    EXPECT_TRUE(fileBytes(out + "/书名.epub").startsWith("PK"));
    EXPECT_EQ(f.outFiles(), (QStringList{"书名.epub", "书名.mobi"}));

    // A folder where the .mobi goes: the run fails with the reason and the
    // folder stays.
    Fixture g;
    // A directory with content at out/书名.mobi cannot be replaced by a file.
    QDir().mkpath(g.dir.filePath("out/书名.mobi/inside"));
    const ConversionOutcome blocked = ConvertBook(g.request(kMakesMobi), g.toc, g.lines);
    EXPECT_FALSE(blocked.ok);
    EXPECT_TRUE(blocked.message.startsWith("写入MOBI文件失败")) << blocked.message.toStdString();
    EXPECT_TRUE(QFileInfo(g.dir.filePath("out/书名.mobi/inside")).isDir());
}

TEST(ConversionFolder, WhatAKilledRunLeftIsRemovedAndNothingElse)
{
    Fixture f;
    const QString out = f.dir.filePath("out");
    QDir().mkpath(out);
    // A process that has ended: its id names no running process.
    QProcess gone;
    gone.start("true");
    ASSERT_TRUE(gone.waitForStarted());
    // The pid is read while the process runs; once waitForFinished returns, it names no running
    // process.
    const qint64 deadPid = gone.processId();
    gone.waitForFinished();
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    // Builds the marker text a staging folder carries: a header line, the owning pid and this
    // host's name.
    const auto marker = [&](qint64 pid) { return "kavor-staging\npid=" + QByteArray::number(pid) + "\nhost=" + host + "\n"; };

    const struct {
        const char *name;
        QByteArray marker;   // empty: no marker
        bool removed;
    } folders[] = {
        {"xml", marker(deadPid), true},
        {"xml-dead01", marker(deadPid), true},
        {"xml-live01", marker(QCoreApplication::applicationPid()), false},
        {"xml-mine", QByteArray(), false},               // the user's, no marker
        {"xml-other", "not our marker\n", false},
        {"books", marker(deadPid), false},              // not a staging name
        {".kavor-a1B2c3", marker(deadPid), true},       // a batch book's folder
        {".kavor-live", marker(QCoreApplication::applicationPid()), false},
        {".kavor-nomark", QByteArray(), false},
    };
    // Each folder gets a page file, and whether that file is still present afterwards tells
    // whether the folder was removed.
    for (const auto &d : folders) {
        QDir().mkpath(out + "/" + d.name);
        writeBytes(out + "/" + d.name + "/Html_0.html", "page");
        // An empty marker means no marker file is written.
        if (!d.marker.isEmpty())
            writeBytes(out + "/" + d.name + "/.kavor-staging", d.marker);
    }
    // A link to a marked folder is never followed.
    QDir().mkpath(f.dir.filePath("elsewhere"));
    writeBytes(f.dir.filePath("elsewhere/.kavor-staging"), marker(deadPid));
    // xml-link points at a folder outside out/ that carries a dead run's marker, and that folder
    // must survive the cleanup.
    ASSERT_TRUE(QFile::link(f.dir.filePath("elsewhere"), out + "/xml-link"));
    // Part files that carry a pid are judged by that pid; .书名.epub.part carries none and must
    // stay.
    const QString deadPart = QStringLiteral(".书名.epub.%1-a1b2c3.kavor-part").arg(deadPid);
    const QString livePart = QStringLiteral(".书名.epub.%1-a1b2c3.kavor-part").arg(QCoreApplication::applicationPid());
    for (const QString &name : {deadPart, livePart, QString(".书名.epub.part")})
        writeBytes(out + "/" + name, "half");

    RecordingSink sink;
    ConversionRequest r = f.request(kMakesMobi);
    // Cleanup happens as part of a conversion run, so this run is what triggers it.
    ASSERT_TRUE(ConvertBook(r, f.toc, f.lines).ok);

    for (const auto &d : folders)
        EXPECT_EQ(QFileInfo::exists(out + "/" + d.name + "/Html_0.html"), !d.removed) << d.name;
    EXPECT_TRUE(QFile::exists(f.dir.filePath("elsewhere/.kavor-staging")));
    EXPECT_FALSE(QFile::exists(out + "/" + deadPart));
    EXPECT_TRUE(QFile::exists(out + "/" + livePart));
    EXPECT_TRUE(QFile::exists(out + "/.书名.epub.part"));
}

namespace {

QStringList epubMembers(const QString &epub)
{
    // Lists the archive's member names, one per line, through unzip -Z1; the list is empty if
    // unzip is missing or prints nothing within 30 seconds.
    QProcess p;
    p.start("unzip", {"-Z1", epub});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(ConversionFolder, FoldersAndFilesNamedLikeOursAreLeftAlone)
{
    // An xml folder of the user's, a link named xml pointing elsewhere, and
    // the source book inside xml: none is packed, emptied or removed.
    for (const char *kind : {"folder", "link", "source inside"}) {
        Fixture f;
        const QString out = f.dir.filePath("out");
        const QString elsewhere = f.dir.filePath("elsewhere");
        QDir().mkpath(elsewhere);
        writeBytes(elsewhere + "/id_rsa", "secret");
        QDir().mkpath(out);
        // In the link variant, xml leads to another folder, so diary.txt written through it lands
        // in elsewhere.
        if (QByteArray(kind) == "link")
            ASSERT_TRUE(QFile::link(elsewhere, out + "/xml"));
        else
            QDir().mkpath(out + "/xml");
        writeBytes(out + "/xml/diary.txt", "私人日记");
        // A file named kindlegen in out/ must not be replaced by the converter's copy.
        writeBytes(out + "/kindlegen", "the user's own file");
        ConversionRequest r = f.request(kMakesMobi);
        const ConversionOutcome done = ConvertBook(r, f.toc, f.lines);
        ASSERT_TRUE(done.ok) << kind << done.message.toStdString();
        const QStringList members = epubMembers(done.epubPath);
        EXPECT_FALSE(members.isEmpty()) << kind;
        for (const QString &m : members)
            EXPECT_FALSE(m.contains("diary") || m.contains("id_rsa") || m.contains("kindlegen")) << kind << m.toStdString();
        EXPECT_TRUE(QFile::exists(out + "/xml/diary.txt")) << kind;
        EXPECT_TRUE(QFile::exists(elsewhere + "/id_rsa")) << kind;
        QFile own(out + "/kindlegen");
        ASSERT_TRUE(own.open(QIODevice::ReadOnly));
        EXPECT_EQ(own.readAll(), "the user's own file");
        // Nothing of this run is left behind.
        EXPECT_EQ(QDir(out).entryList({"xml-*"}, QDir::AllEntries | QDir::Hidden), QStringList()) << kind;
    }
}

TEST(ConversionFolder, KeptStagingFoldersBelongToOneRunEach)
{
    // With the diagnostic mode two books into one folder keep two package
    // trees: the second book carries only its own pages.
    Fixture f;
    ConversionRequest first = f.request(kMakesMobi);
    first.mobiBug = true;
    ASSERT_TRUE(ConvertBook(first, f.toc, f.lines).ok);

    TocDocument small = f.toc;
    // Keeps chapters 0 and 1 only, then renumbers them over the same 24 lines.
    small.front().list = small.front().list.mid(0, 2);
    Renumber(small, int(f.lines.size()));
    // second is a copy of first, with mobiBug still set.
    ConversionRequest second = first;
    second.book.BookName = "二";
    const ConversionOutcome out = ConvertBook(second, small, f.lines);
    ASSERT_TRUE(out.ok) << out.message.toStdString();
    // The first run left out/xml/ behind, so the second run must get a folder of its own.
    EXPECT_NE(out.stagingPath, f.dir.filePath("out/xml/"));
    EXPECT_TRUE(QDir(out.stagingPath).exists());
    // Only Html_0 and Html_1 may be packed; any page left from the first run would push the count
    // above 2.
    EXPECT_EQ(epubMembers(out.epubPath).filter(QRegularExpression("^Html_\\d+\\.html$")).size(), 2);
}

TEST(Conversion, WriterChoiceFollowsTheSettingAndWhatStarts)
{
    const struct {
        const char *writer;
        bool converterStarts;
        bool azw3;
        bool ok;
        const char *memo;   // what the memo shows of the writer that ran
    } cases[] = {
        {"", true, false, true, "converting "},
        {"", false, false, true, "kindlegen 无法在本机直接运行，改用内置MOBI写入器"},
        {"builtin", true, false, true, "使用内置MOBI写入器"},
        {"Builtin", false, true, true, "使用内置MOBI写入器"},
        {"kindlegen", true, true, true, "converting "},
        {"kindlegen", false, false, false, "转换器无法启动"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.writer) + (c.converterStarts ? " starts" : " does not start"));
        Fixture f;
        RecordingSink sink;
        ConversionRequest r = f.request(kMakesMobi);
        // The script is replaced by a file the kernel will not execute, with the owner-execute bit
        // kept.
        if (!c.converterStarts) {
            // A program for no machine this kernel knows.
            QFile::remove(r.converter);
            writeBytes(r.converter, QByteArray("\x7F" "ELF\x01\x01\x01", 7) + QByteArray(64, '\0'));
            QFile::setPermissions(r.converter, QFile::permissions(r.converter) | QFileDevice::ExeOwner);
        }
        // The rows show that an empty setting falls back to the built-in writer when the converter
        // cannot start, while an explicit kindlegen setting fails instead.
        r.writer = ChooseConverter(c.writer, r.converter, c.azw3);
        const ConversionOutcome out = ConvertBook(r, f.toc, f.lines);
        EXPECT_EQ(out.ok, c.ok) << out.message.toStdString();
        EXPECT_TRUE(out.memo.join("").contains(QString::fromUtf8(c.memo))) << out.memo.join("").toStdString();
        if (c.ok) {
            // Our writer's book, or the stand-in's small one in kindlegen's place.
            const bool builtin = out.memo.join("").contains("内置MOBI写入器");
            EXPECT_EQ(fileBytes(out.mobiPath).mid(60, 8), "BOOKMOBI");
            // The script copies the 146-byte fake.mobi, hence the lower bound of 100; the built-in
            // writer's book of the full text exceeds 1000 bytes.
            EXPECT_GT(QFileInfo(out.mobiPath).size(), builtin ? 1000 : 100);
        }
        // An .azw3 appears only for rows that ask for it and succeed.
        EXPECT_EQ(QFileInfo::exists(f.dir.filePath("out/书名.azw3")), c.azw3 && c.ok);
    }
}

TEST(Conversion, BuiltinWriterWithoutCover)
{
    Fixture f;
    RecordingSink sink;
    ConversionRequest r = f.request(kMakesNothing);
    r.cover = QImage();   // no cover.png in the package
    // With the built-in writer chosen, the failing script decides nothing, and the null cover
    // leaves no cover.png to pack.
    r.writer = MakeBuiltinConverter(false);
    const ConversionOutcome out = ConvertBook(r, f.toc, f.lines);
    EXPECT_TRUE(out.ok) << out.message.toStdString() << out.memo.join("").toStdString();
    EXPECT_GT(QFileInfo(out.mobiPath).size(), 1000);
}

namespace {

// The built-in writer over the package in folder; it writes 书名.mobi into
// workDir.
ConverterTask runBuiltinWriter(const QString &folder, const QString &workDir)
{
    ConverterTask task;
    task.stagingDir = folder;
    task.workDir = workDir;
    task.mobiPath = QDir(workDir).filePath("书名.mobi");
    // Run's result is not kept; callers check that mobiPath exists.
    MakeBuiltinConverter(false)->Run(task, {});
    return task;
}

// The text of a Kindle book as libmobi's mobitool unpacks it (empty when it
// cannot).
QString mobiText(const QString &mobiPath, const QString &outDir)
{
    QProcess p;
    // mobitool writes its unpacked files under outDir.
    p.start("mobitool", {"-7", "-d", "-o", outDir, mobiPath});
    p.waitForFinished(60000);
    // Searches outDir and its subfolders for the first .rawml file; if there is none, the text is
    // empty.
    QDirIterator raw(outDir, {"*.rawml"}, QDir::Files, QDirIterator::Subdirectories);
    if (!raw.hasNext())
        return {};
    QFile text(raw.next());
    return text.open(QIODevice::ReadOnly) ? QString::fromUtf8(text.readAll()) : QString();
}

} // namespace

TEST(Conversion, BuiltinWriterReadsEveryPageOfThePackage)
{
    Fixture f;
    const QString folder = f.dir.filePath("xml/");
    QDir().mkpath(folder);
    TBookPram book;
    book.BookName = "书名";
    book.Space = 3;
    // WriteEpubPackage returns 0 on success, leaving the package in xml/ for the writer to read.
    ASSERT_EQ(WriteEpubPackage(folder, f.toc, f.lines, book), 0);
    const ConverterTask task = runBuiltinWriter(folder, f.dir.path());
    ASSERT_TRUE(QFile::exists(task.mobiPath));
    EXPECT_EQ(fileBytes(task.mobiPath).mid(60, 8), "BOOKMOBI");
    // Without mobitool, the test stops after the header check.
    if (QStandardPaths::findExecutable("mobitool").isEmpty())
        return;
    const QString all = mobiText(task.mobiPath, f.dir.path());
    // 第1章 and 第11章 show that an early chapter and the last one both made it in; 第11章 does not
    // contain 第1章, because its first 1 is followed by another 1, not by 章.
    EXPECT_TRUE(all.contains("第1章") && all.contains("第11章"));
}

TEST(Conversion, ChineseConversionIsWholeOrNotAtAll)
{
    // Dictionaries that cannot be read: the job ends with the reason and
    // writes nothing; the caller's lines are as they were.
    Fixture f;
    RecordingSink sink;
    ConversionRequest r = f.request(kMakesMobi);
    r.makeMobi = false;
    // S2T asks for conversion from simplified to traditional script, with only the EPUB made.
    r.convertChinese = ChineseConversion::S2T;
    QTemporaryDir configs;
    // A configuration that names a dictionary file which does not exist.
    writeBytes(configs.filePath("s2t.json"),
               R"({"name": "s2t", "segmentation": {"type": "mmseg", "dict": {"type": "ocd2", "file": "NoSuchPhrases.ocd2"}},
                  "conversion_chain": [{"dict": {"type": "ocd2", "file": "NoSuchPhrases.ocd2"}}]})");
    r.openccConfigFolder = configs.path();
    QStringList lines = f.lines;
    // A copy of the lines is moved in, so f.lines keeps its text for the second run.
    ConversionOutcome out = ConvertBook(r, f.toc, std::move(lines));
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.message.startsWith("繁简转换不可用")) << out.message.toStdString();
    EXPECT_TRUE(sink.shown);
    // Nothing reaches out/ when the dictionaries cannot be read.
    EXPECT_TRUE(f.outFiles().isEmpty()) << f.outFiles().join(' ').toStdString();

    // OpenCC's own configuration: the text, names, title and author converted,
    // a default cover drawn again with the new title, the tags traditional.
    r.openccConfigFolder.clear();
    // Rewrites every body line (odd indices 1 to 23); the titles at even indices stay.
    for (qsizetype i = 1; i < f.lines.size(); i += 2)
        f.lines[i] = "他说这是我们的书。";
    r.book.BookName = "头发";
    r.book.ZZName = "说书人";
    // coverIsDefault lets the job redraw the cover from the converted title, which is checked
    // below against DefaultCoverImage of 頭髮.
    r.cover = DefaultCoverImage(r.book.BookName);
    r.coverIsDefault = true;
    out = ConvertBook(r, f.toc, f.lines);
    ASSERT_TRUE(out.ok) << out.message.toStdString();
    QTemporaryDir unpacked;
    QProcess unzip;
    unzip.start("unzip", {"-qq", out.epubPath, "-d", unpacked.path()});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    const QString opf = QString::fromUtf8(fileBytes(unpacked.filePath("content.opf")));
    EXPECT_TRUE(opf.contains("<dc:title>頭髮</dc:title>")) << opf.toStdString();
    EXPECT_TRUE(opf.contains("<dc:creator>說書人</dc:creator>"));
    EXPECT_TRUE(opf.contains("<dc:language>zh-Hant</dc:language>"));
    // 第0章 is written the same in both scripts, so the table of contents still holds it.
    EXPECT_TRUE(QString::fromUtf8(fileBytes(unpacked.filePath("toc.ncx"))).contains("第0章"));
    EXPECT_TRUE(QString::fromUtf8(fileBytes(unpacked.filePath("Html_0.html"))).contains("他說這是我們的書。"));
    // Both images are brought to one format, so only their pixels are compared.
    EXPECT_EQ(QImage(unpacked.filePath("cover.png")).convertToFormat(QImage::Format_RGB32),
              DefaultCoverImage("頭髮").convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(QFileInfo::exists(out.epubPath));
    EXPECT_TRUE(out.epubPath.endsWith("/头发.epub"));   // the file keeps the title it was given
}

TEST(OutputOwner, ANameIsFreeThisTextsOrAnothers)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    // text writes a file and describes it as a source with the options --writer=builtin.
    const auto text = [&](const char *name, const QByteArray &bytes) {
        writeBytes(dir.filePath(name), bytes);
        return DescribeSource(dir.filePath(name), "--writer=builtin");
    };
    const OutputSource one = text("one.txt", "第一章\n甲");
    const OutputSource two = text("two.txt", "第一章\n乙");
    // made puts a book at name.mobi and, when by is given, an owner record naming that source.
    const auto made = [&](const QString &name, const OutputSource *by) {
        writeBytes(QDir(out).filePath(name + ".mobi"), "book");
        if (by)
            writeBytes(OwnerRecordPath(out, name), OwnerRecordText(*by));
    };
    // The books are: 甲 from one, 甲 (2) from two, 乙 from no known text, and 丙 from one.
    made("甲", &one);
    made("甲 (2)", &two);
    made("乙", nullptr);   // no record: no known text's
    made("丙", &one);

    const struct {
        QString name;
        const OutputSource *source;
        std::set<QString> taken;
        OutputNameUse use;
        QString proposal;
    } cases[] = {
        {"甲", &one, {}, OutputNameUse::SameSource, "甲"},
        {"甲", &two, {}, OutputNameUse::OtherSource, "甲 (2)"},     // the second name is two's own
        {"乙", &one, {}, OutputNameUse::OtherSource, "乙 (2)"},
        {"丁", &one, {}, OutputNameUse::Free, "丁"},
        {"丁", &one, {"丁", "丁 (2)"}, OutputNameUse::Free, "丁 (3)"},   // names the batch gave others
        {"甲", &one, {"甲"}, OutputNameUse::SameSource, "甲 (3)"},
    };
    // Traced for the last row: 甲 is one's own, but the batch has taken it, and 甲 (2) belongs to
    // two's book, so the first free proposal is 甲 (3).
    for (const auto &c : cases) {
        const OutputNameCheck check = CheckOutputName(out, c.name, *c.source, c.taken);
        EXPECT_EQ(check.use, c.use) << c.name.toStdString();
        EXPECT_EQ(check.proposal, c.proposal) << c.name.toStdString();
    }

    // A record whose book was removed holds no name.
    writeBytes(OwnerRecordPath(out, "戊"), OwnerRecordText(two));
    // 戊 has a record but no book, so the name counts as free.
    EXPECT_EQ(CheckOutputName(out, "戊", one).use, OutputNameUse::Free);

    // The same bytes elsewhere (a text moved) are the same source; so is the
    // same file edited since, whose book it replaces; other bytes elsewhere
    // are another text.
    const OutputSource moved = text("moved.txt", "第一章\n甲");
    EXPECT_EQ(CheckOutputName(out, "丙", moved).use, OutputNameUse::SameSource);
    writeBytes(dir.filePath("one.txt"), "第一章\n丁");
    // The same path with new bytes is still the same source, and SameText is what tells the two
    // apart.
    const OutputSource edited = DescribeSource(dir.filePath("one.txt"));
    EXPECT_EQ(CheckOutputName(out, "丙", edited).use, OutputNameUse::SameSource);
    EXPECT_FALSE(edited.SameText(*ReadOwnerRecord(out, "丙")));   // which the skip rule asks
    // three.txt holds what one.txt now holds, but 丙's record keeps one.txt's path and its old
    // bytes, so neither of them matches.
    EXPECT_EQ(CheckOutputName(out, "丙", text("three.txt", "第一章\n丁")).use, OutputNameUse::OtherSource);
    const std::optional<OutputSource> record = ReadOwnerRecord(out, "甲");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->path, dir.filePath("one.txt"));
    EXPECT_EQ(record->options, "--writer=builtin");
    // Hash yields 64 characters.
    EXPECT_EQ(record->Hash().size(), 64);
}

TEST(OutputOwner, ACommitAKilledRunBeganIsFinished)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    QProcess gone;
    gone.start("true");
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 deadPid = gone.processId();
    gone.waitForFinished();
    const QByteArray marker = "kavor-staging\npid=" + QByteArray::number(deadPid) + "\nhost=" +
                              QSysInfo::machineHostName().toUtf8() + "\n";
    // killedAfter: how many of the two moves were done when the run died;
    // -1: before its list of steps was whole.
    for (const int killedAfter : {-1, 0, 1, 2}) {
        SCOPED_TRACE(killedAfter);
        // Each round starts from an empty out/.
        QDir(out).removeRecursively();
        const QString staging = out + "/.kavor-k1ll3d";
        QDir().mkpath(staging);
        writeBytes(staging + "/.kavor-staging", marker);
        writeBytes(out + "/书.mobi", "old mobi");
        writeBytes(out + "/书.epub", "old epub");
        writeBytes(staging + "/书.mobi", "new mobi");
        writeBytes(staging + "/书.epub", "new epub");
        // The journal lists each move as a staging name and an output name, with no removals.
        if (killedAfter >= 0) {
            const QJsonObject journal{{"moves", QJsonArray{QJsonArray{"书.mobi", "书.mobi"}, QJsonArray{"书.epub", "书.epub"}}},
                                      {"removals", QJsonArray{}}};
            writeBytes(staging + "/kavor-commit", QJsonDocument(journal).toJson());
        }
        const char *moved[] = {"书.mobi", "书.epub"};
        // Imitates the run dying after killedAfter of the two renames; for 1, the .mobi is already
        // out and only the .epub is left in staging.
        for (int k = 0; k < killedAfter; ++k)
            QFile::rename(staging + "/" + moved[k], out + "/" + moved[k]);

        // With a journal, the remaining moves are finished, so rounds 0 to 2 all end with the new
        // files; without one (-1), the older files stay. The staging folder is removed either way.
        RemoveStaleOutputs(out);
        const bool fresh = killedAfter >= 0;
        EXPECT_EQ(fileBytes(out + "/书.mobi"), fresh ? "new mobi" : "old mobi");
        EXPECT_EQ(fileBytes(out + "/书.epub"), fresh ? "new epub" : "old epub");
        EXPECT_FALSE(QFileInfo::exists(staging));
    }

    // A live run's commit is its own business.
    QDir().mkpath(out + "/.kavor-live");
    writeBytes(out + "/.kavor-live/.kavor-staging", "kavor-staging\npid=" +
               QByteArray::number(QCoreApplication::applicationPid()) + "\nhost=" + QSysInfo::machineHostName().toUtf8() + "\n");
    writeBytes(out + "/.kavor-live/书.mobi", "live mobi");
    // The live run's folder holds a journal that would move 书.mobi, but its pid is this process's
    // own.
    writeBytes(out + "/.kavor-live/kavor-commit", R"({"moves":[["书.mobi","书.mobi"]],"removals":[]})");
    RemoveStaleOutputs(out);
    // out/书.mobi still holds the bytes from the last round (killedAfter 2), which shows the live
    // run's commit was not carried out.
    EXPECT_EQ(fileBytes(out + "/书.mobi"), "new mobi");
}
