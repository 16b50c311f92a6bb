#include "model/book_state.h"
#include "model/parameters.h"
#include "test_support.h"
#include "text/text_loading.h"

#include <QStringEncoder>

#include <sys/stat.h>

namespace {

QByteArray gbk(const QString &s)
{
    QStringEncoder enc("GB18030");
    return enc.encode(s);
}

QByteArray utf16(const QString &s, QStringConverter::Encoding e)
{
    QStringEncoder enc(e);
    return enc.encode(s);
}

struct Loaded {
    LoadMode mode;
    QStringList lines;
};

Loaded loadAuto(const QByteArray &bytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.txt"));
    writeBytes(path, bytes);
    CurParm.BookPram.BookPath = path;
    BookLines = QStringList{QStringLiteral("stale")};
    const LoadMode m = LoadTxtAuto();
    return {m, BookLines};
}

} // namespace

TEST(LineSplitting, BreaksAndNul)
{
    EXPECT_EQ(SplitBookLines(QStringLiteral("a\r\nb\n\nc\r")), (QStringList{"a", "b", "", "c"}));
    EXPECT_EQ(SplitBookLines(QStringLiteral("a\r\rb")), (QStringList{"a", "", "b"}));
    EXPECT_EQ(SplitBookLines(QString()), QStringList());
    const QByteArray withNul("one\ntwo\nth\0ree\nfour", 19);
    EXPECT_EQ(SplitBookLines(DecodeBookText(withNul, LoadMode::UTF8)), (QStringList{"one", "two", "th"}));
}

TEST(Decoding, MarksInvalidBytesAndOddLengths)
{
    // Only the chosen encoding's own mark is skipped.
    EXPECT_EQ(DecodeBookText(QByteArray("\xEF\xBB\xBFx"), LoadMode::UTF8), QStringLiteral("x"));
    const QString foreignMark = DecodeBookText(QByteArray("\xFF\xFEx"), LoadMode::UTF8);
    EXPECT_EQ(foreignMark, QStringLiteral("\uFFFD\uFFFDx"));
    EXPECT_EQ(DecodeBookText(QByteArray("\xFF\xFE" "a\0", 4), LoadMode::Unicode), QStringLiteral("a"));
    EXPECT_EQ(DecodeBookText(QByteArray("\xFE\xFF\0a", 4), LoadMode::BigEndianUnicode), QStringLiteral("a"));
    // A UTF-16 file with an odd trailing byte ends in a replacement character.
    EXPECT_EQ(DecodeBookText(QByteArray("a\0b", 3), LoadMode::Unicode), QStringLiteral("a\uFFFD"));
    // GB18030 turns invalid bytes into U+FFFD, never private-use characters.
    const QString bad = DecodeBookText(QByteArray("\xC4\xE3\xFF\x80"), LoadMode::Ansi);
    EXPECT_TRUE(bad.startsWith(QStringLiteral("你")));
    for (QChar c : bad)
        EXPECT_FALSE(c.category() == QChar::Other_PrivateUse) << std::hex << int(c.unicode());
    // Lone surrogates in UTF-16 input decode without failing.
    EXPECT_FALSE(DecodeBookText(QByteArray("\x00\xD8" "a\0", 4), LoadMode::Unicode).isEmpty());
}

TEST(Detection, FollowsTheMarkThenLegacyThenUtf8Order)
{
    const QString chinese = QStringLiteral("他说的话\r\n第二行");
    struct Case {
        const char *name;
        QByteArray bytes;
        LoadMode expected;
    } cases[] = {
        {"utf8 with mark", QByteArray("\xEF\xBB\xBF") + chinese.toUtf8(), LoadMode::UTF8},
        {"only EF BB is tested", QByteArray("\xEF\xBBzz\n"), LoadMode::UTF8},
        {"utf16le mark", QByteArray("\xFF\xFE") + utf16(chinese, QStringConverter::Utf16LE), LoadMode::Unicode},
        {"FF FE before garbage", QByteArray("\xFF\xFE\x01"), LoadMode::Unicode},
        {"utf16be mark", QByteArray("\xFE\xFF") + utf16(chinese, QStringConverter::Utf16BE), LoadMode::BigEndianUnicode},
        {"gbk", gbk(chinese), LoadMode::Ansi},
        {"utf8 without mark", chinese.toUtf8(), LoadMode::UTF8},
        {"utf16le without mark", utf16(chinese, QStringConverter::Utf16LE), LoadMode::None},
        {"english only", QByteArray("plain English text\nno markers\n"), LoadMode::None},
        {"empty", QByteArray(), LoadMode::None},
    };
    for (const Case &c : cases) {
        const Loaded got = loadAuto(c.bytes);
        EXPECT_EQ(got.mode, c.expected) << c.name;
        if (c.expected == LoadMode::None) {
            EXPECT_TRUE(got.lines.isEmpty()) << c.name;
        } else if (QByteArray(c.name) != "only EF BB is tested" && QByteArray(c.name) != "FF FE before garbage") {
            EXPECT_EQ(got.lines, (QStringList{"他说的话", "第二行"})) << c.name;
        }
    }
}

TEST(Detection, Utf8WhoseBytesReadAsGbkHoldAMarkerIsAnsi)
{
    // 丵 Ā is E4 B8 B5 C4 80 in UTF-8; read as GB18030, B5 C4 is 的.
    const QString text = QStringLiteral("丵Ā\n第二行");
    ASSERT_FALSE(HasChineseMarker(text));
    ASSERT_TRUE(DecodeBookText(text.toUtf8(), LoadMode::Ansi).contains(QStringLiteral("的")));
    EXPECT_EQ(loadAuto(text.toUtf8()).mode, LoadMode::Ansi);
    EXPECT_EQ(loadAuto(QStringLiteral("他的\n").toUtf8()).mode, LoadMode::UTF8);
}

TEST(Loading, MissingFilesAndFoldersLeaveNothing)
{
    QTemporaryDir dir;
    for (const QString &path : {dir.filePath(QStringLiteral("missing.txt")), dir.path()}) {
        CurParm.BookPram.BookPath = path;
        BookLines = QStringList{QStringLiteral("old")};
        EXPECT_EQ(LoadTxtAuto(), LoadMode::None);
        EXPECT_TRUE(BookLines.isEmpty());
        BookLines = QStringList{QStringLiteral("old")};
        LoadTxtAs(LoadMode::UTF8);
        EXPECT_TRUE(BookLines.isEmpty());
    }
}

TEST(Loading, LoadTxtAsKeepsForeignMarksAsCharacters)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.txt"));
    writeBytes(path, QByteArray("\xFF\xFE") + QByteArray("x\ny"));
    CurParm.BookPram.BookPath = path;
    LoadTxtAs(LoadMode::UTF8);
    EXPECT_EQ(BookLines, (QStringList{"\uFFFD\uFFFDx", "y"}));
    EXPECT_TRUE(LooksChinese(path, LoadMode::UTF8) == false);
}

TEST(Loading, LongLineWithoutBreaks)
{
    const QByteArray big(30 * 1024 * 1024, 'a');
    const Loaded got = loadAuto(big + QStringLiteral("的").toUtf8());
    EXPECT_EQ(got.mode, LoadMode::UTF8);
    ASSERT_EQ(got.lines.size(), 1);
    EXPECT_EQ(got.lines.front().size(), 30 * 1024 * 1024 + 1);
}

namespace {

// Detects each book: 红楼梦 in three encodings gives the same lines, the BOM
// of 西游记 is not part of its text, UTF-16 without a mark is not guessed.
// Answers the line count of 红楼梦.
qsizetype detectBooks(QString (*path)(const char *))
{
    struct Case {
        const char *file;
        LoadMode mode;
    } cases[] = {
        {"hongloumeng_utf8_crlf.txt", LoadMode::UTF8},
        {"hongloumeng_gbk_crlf.txt", LoadMode::Ansi},
        {"hongloumeng_utf16be_bom_crlf.txt", LoadMode::BigEndianUnicode},
        {"xiyouji_utf8bom.txt", LoadMode::UTF8},
        {"guwenguanzhi_utf16le_nobom_misnamed.txt", LoadMode::None},
    };
    QStringList reference;
    for (const Case &c : cases) {
        CurParm.BookPram.BookPath = path(c.file);
        EXPECT_TRUE(QFile::exists(CurParm.BookPram.BookPath)) << c.file;
        EXPECT_EQ(LoadTxtAuto(), c.mode) << c.file;
        if (QByteArray(c.file).startsWith("hongloumeng")) {
            if (reference.isEmpty())
                reference = BookLines;
            EXPECT_EQ(BookLines, reference) << c.file;
        }
        if (c.mode == LoadMode::UTF8 && QByteArray(c.file).startsWith("xiyouji")) {
            EXPECT_FALSE(BookLines.front().startsWith(QChar(0xFEFF)));
        }
    }
    BookLines.clear();
    CurParm = MobiParm();
    return reference.size();
}

} // namespace

TEST(Detection, ExcerptsInEveryEncodingAndUtf16WithoutMark)
{
    EXPECT_EQ(detectBooks(dataPath), 149);
}

TEST(CorpusDetection, HongloumengInThreeEncodingsAndUtf16WithoutMark)
{
    SKIP_WITHOUT_CORPUS();
    EXPECT_EQ(detectBooks(corpusPath), 5591);
}

TEST(Loading, OnlyRegularFilesAreRead)
{
    // A FIFO would block the import for good and /dev/zero would fill the
    // memory: neither is read, and the reason says what the file is.
    QTemporaryDir dir;
    const QString fifo = dir.filePath("book.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        QString path;
        const char *reason;
    } cases[] = {
        {fifo, "不是普通文件："},
        {"/dev/zero", "不是普通文件："},
        {dir.path(), "不是普通文件："},
        {dir.filePath("missing.txt"), "找不到文件："},
    };
    for (const auto &c : cases) {
        const LoadedText t = LoadBookText(c.path, LoadMode::Auto);
        EXPECT_EQ(t.enc, LoadMode::None) << c.path.toStdString();
        EXPECT_TRUE(t.lines.isEmpty());
        EXPECT_EQ(t.readError, QString::fromUtf8(c.reason) + c.path) << c.path.toStdString();
    }
}
