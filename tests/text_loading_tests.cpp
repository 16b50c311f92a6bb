#include "model/book_state.h"
#include "model/parameters.h"
#include "test_support.h"
#include "text/text_loading.h"

#include <QStringDecoder>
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
    LoadedText loaded = LoadBookText(path, LoadMode::Auto);
    return {loaded.enc, loaded.lines};
}

} // namespace

TEST(LineSplitting, BreaksAndNul)
{
    EXPECT_EQ(SplitBookLines(QStringLiteral("a\r\nb\n\nc\r")), (QStringList{"a", "b", "", "c"}));
    EXPECT_EQ(SplitBookLines(QStringLiteral("a\r\rb")), (QStringList{"a", "", "b"}));
    EXPECT_EQ(SplitBookLines(QString()), QStringList());
    // A stray NUL, or a run of them, is dropped and counted; the text goes on.
    const QByteArray withNul("one\ntwo\nth\0ree\nfo\0\0\0ur", 22);
    qsizetype dropped = -1;
    EXPECT_EQ(SplitBookLines(DecodeBookText(withNul, LoadMode::UTF8, &dropped)),
              (QStringList{"one", "two", "three", "four"}));
    EXPECT_EQ(dropped, 4);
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
        // Too short to show the zero bytes of UTF-16.
        {"utf16le without mark", utf16(chinese, QStringConverter::Utf16LE), LoadMode::None},
        // Valid UTF-8 is text whatever its words.
        {"english only", QByteArray("plain English text\nno markers\n"), LoadMode::UTF8},
        {"empty", QByteArray(), LoadMode::None},
    };
    for (const Case &c : cases) {
        const Loaded got = loadAuto(c.bytes);
        EXPECT_EQ(got.mode, c.expected) << c.name;
        if (c.expected == LoadMode::None) {
            EXPECT_TRUE(got.lines.isEmpty()) << c.name;
        } else if (QByteArray(c.name) != "only EF BB is tested" && QByteArray(c.name) != "FF FE before garbage" &&
                   QByteArray(c.name) != "english only") {
            EXPECT_EQ(got.lines, (QStringList{"他说的话", "第二行"})) << c.name;
        }
    }
}

TEST(Detection, Utf16WithoutMarkIsKnownByItsCodeUnits)
{
    // A few lines of made-up text: the line breaks and the blank give zero
    // bytes, and in the right byte order every code unit reads as Chinese.
    const QString text = QStringLiteral("第一章 夜雨\r\n\u3000\u3000他说的话一一记下。\r\n第二行\r\n");
    const QStringList lines{"第一章 夜雨", "\u3000\u3000他说的话一一记下。", "第二行"};
    const struct {
        const char *name;
        QByteArray bytes;
        LoadMode expected;
    } cases[] = {
        {"little-endian", utf16(text, QStringConverter::Utf16LE), LoadMode::Unicode},
        {"big-endian", utf16(text, QStringConverter::Utf16BE), LoadMode::BigEndianUnicode},
        // The legacy code page never holds zero bytes; a stray one ends the
        // text there, as before.
        {"gbk with one NUL", gbk(QStringLiteral("他说的话")) + QByteArray(1, '\0') + gbk(QStringLiteral("第二行")),
         LoadMode::Ansi},
        // Zero bytes, but binary data in both byte orders.
        {"binary", QByteArray("\x00\x01\x02\x03\x00\xF0\x00\x9F\x00\x00\xE0\xD8", 12), LoadMode::None},
    };
    for (const auto &c : cases) {
        const Loaded got = loadAuto(c.bytes);
        EXPECT_EQ(got.mode, c.expected) << c.name;
        if (c.expected == LoadMode::Unicode || c.expected == LoadMode::BigEndianUnicode)
            EXPECT_EQ(got.lines, lines) << c.name;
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
        const LoadedText detected = LoadBookText(path, LoadMode::Auto);
        EXPECT_EQ(detected.enc, LoadMode::None);
        EXPECT_TRUE(detected.lines.isEmpty());
        EXPECT_FALSE(detected.readError.isEmpty());
        EXPECT_TRUE(LoadBookText(path, LoadMode::UTF8).lines.isEmpty());
    }
}

TEST(Loading, AChosenEncodingKeepsForeignMarksAsCharacters)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.txt"));
    writeBytes(path, QByteArray("\xFF\xFE") + QByteArray("x\ny"));
    EXPECT_EQ(LoadBookText(path, LoadMode::UTF8).lines, (QStringList{"\uFFFD\uFFFDx", "y"}));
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
// of 西游记 is not part of its text, UTF-16 without a mark is recognised.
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
        {"guwenguanzhi_utf16le_nobom_misnamed.txt", LoadMode::Unicode},
    };
    QStringList reference;
    for (const Case &c : cases) {
        EXPECT_TRUE(QFile::exists(path(c.file))) << c.file;
        const LoadedText loaded = LoadBookText(path(c.file), LoadMode::Auto);
        EXPECT_EQ(loaded.enc, c.mode) << c.file;
        if (QByteArray(c.file).startsWith("hongloumeng")) {
            if (reference.isEmpty())
                reference = loaded.lines;
            EXPECT_EQ(loaded.lines, reference) << c.file;
        }
        if (c.mode == LoadMode::UTF8 && QByteArray(c.file).startsWith("xiyouji")) {
            EXPECT_FALSE(loaded.lines.front().startsWith(QChar(0xFEFF)));
        }
    }
    return reference.size();
}

} // namespace

TEST(Detection, ExcerptsInEveryEncodingAndUtf16WithoutMark)
{
    EXPECT_EQ(detectBooks(dataPath), 149);
}

TEST(CorpusDetection, HongloumengInThreeEncodingsAndUtf16WithoutMark)
{
    if (!haveCorpus())
        GTEST_SKIP() << kNoCorpus;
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

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

QString libraryGb18030(QByteArrayView bytes)
{
    QString text = QStringDecoder("GB18030", QStringConverter::Flag::ConvertInitialBom).decode(bytes);
    text.remove(QChar(u'\0'));
    return text;
}

// Cuts at CR, LF and CR LF one line at a time: the meaning of the split.
QStringList plainSplit(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\n' && text[i] != u'\r')
            continue;
        lines << text.mid(start, i - start);
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

} // namespace

// The legacy code page is read by a table of its two-byte codes and hands
// the rest to the library's decoder: both must give the same characters,
// replacement characters included, on every shape of byte sequence.
TEST(Decoding, Gb18030AgreesWithTheLibraryDecoder)
{
    // Every one- and two-byte sequence, each alone and between ASCII letters.
    for (int a = 0; a < 256; ++a) {
        for (int b = -1; b < 256; ++b) {
            QByteArray bytes(1, char(a));
            if (b >= 0)
                bytes.append(char(b));
            for (const QByteArray &s : {bytes, "x" + bytes + "y"})
                ASSERT_EQ(DecodeBookText(s, LoadMode::Ansi), libraryGb18030(s)) << s.toHex().toStdString();
        }
    }
    // Shapes of four-byte codes, cut off, broken and at the end.
    const char *shapes[] = {"\x81\x30\x81\x30", "\x84\x31\x95\x33", "\xE3\x32\x9A\x35", "\x90\x30\x81\x30",
                            "\xFE\x30\x81\x30", "\x81\x30\x81", "\x81\x30", "\x81\x30\x81\x0A", "\x81\x30\x0A",
                            "\x81\x30\x81\x81\x40", "\x81\x30\x81\x41", "\x81\x39\xFE\x39", "\x81"};
    for (const char *shape : shapes)
        for (const QByteArray &s : {QByteArray(shape), "\xC4\xE3" + QByteArray(shape) + "\xBA\xC3\r\n",
                                    QByteArray(shape) + shape + "1"})
            EXPECT_EQ(DecodeBookText(s, LoadMode::Ansi), libraryGb18030(s)) << s.toHex().toStdString();
    // Random bytes, weighted toward lead bytes, digits and line breaks.
    quint32 seed = 2024;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    const char pool[] = "\x81\x84\x90\xB5\xC4\xE3\xFE\xFF\x80\x30\x35\x39\x40\x7F\x0A\x0D\x00 a";
    for (int round = 0; round < 2000; ++round) {
        QByteArray s;
        const int length = int(next() % 40);
        for (int k = 0; k < length; ++k)
            s.append(next() % 2 ? char(next() >> 8) : pool[(next() >> 8) % (sizeof pool - 1)]);
        ASSERT_EQ(DecodeBookText(s, LoadMode::Ansi), libraryGb18030(s)) << s.toHex().toStdString();
    }
    // A UTF-8 book read as GB18030, as detection does.
    const QByteArray book = readAll(dataPath("hongloumeng_utf8_crlf.txt"));
    EXPECT_EQ(DecodeBookText(book, LoadMode::Ansi), libraryGb18030(book));
    const QByteArray gbkBook = readAll(dataPath("hongloumeng_gbk_crlf.txt"));
    EXPECT_EQ(DecodeBookText(gbkBook, LoadMode::Ansi), libraryGb18030(gbkBook));
}

TEST(LineSplitting, SharedLinesEqualCopiedOnesAndStandAlone)
{
    const QString text = QStringLiteral("一\r\n\r\n二\r三\n\n四 last");
    QStringList lines = SplitBookLines(text);
    EXPECT_EQ(lines, plainSplit(text));
    EXPECT_EQ(text, QStringLiteral("一\r\n\r\n二\r三\n\n四 last"));   // the caller's text is left alone
    for (const QString &line : lines)   // each line ends in a NUL like any string
        EXPECT_EQ(line.utf16()[line.size()], 0) << line.toStdString();
    // Changing one line leaves the others as they were.
    lines[0] += QStringLiteral("加长");
    lines[2].replace(0, 1, QStringLiteral("变"));
    EXPECT_EQ(lines, (QStringList{"一加长", "", "变", "三", "", "四 last"}));
    // Lines outlive the text and the list they came in.
    QString kept;
    {
        QStringList moved = SplitBookLines(QString(QStringLiteral("甲\n乙丙")));
        kept = moved[1];
    }
    EXPECT_EQ(kept, QStringLiteral("乙丙"));
    kept.append(QStringLiteral("丁"));
    EXPECT_EQ(kept, QStringLiteral("乙丙丁"));
    for (const char *file : {"hongloumeng_utf8_crlf.txt", "shuihuzhuan_utf8_arabic_hui.txt"}) {
        const QString whole = DecodeBookText(readAll(dataPath(file)), LoadMode::UTF8);
        EXPECT_EQ(SplitBookLines(whole), plainSplit(whole)) << file;
    }
}

// The splitter looks at eight units at a time: a break (and the LF of a CR LF)
// on either side of each step, and at the very end, cuts as a plain split does.
TEST(LineSplitting, BreaksAroundEveryStepCutAsPlainSplit)
{
    const QString shapes[] = {"\r", "\n", "\r\n", "\n\r", "\r\r\n", "\n\n"};
    for (const QString &shape : shapes) {
        for (int at = 0; at < 20; ++at) {
            for (int after : {0, 1, 7, 8, 9}) {
                const QString text = QString(at, u'甲') + shape + QString(after, u'乙') + shape;
                EXPECT_EQ(SplitBookLines(text), plainSplit(text)) << at << ' ' << after;
                const QString cut = QString(at, u'甲') + shape + QString(after, u'乙');
                EXPECT_EQ(SplitBookLines(cut), plainSplit(cut)) << at << ' ' << after;
            }
        }
    }
}

// The census looks at sixteen bytes at a time: a zero byte or a break at
// every place around the steps is seen, and the lines it counts are those
// the splitter cuts.
TEST(ByteCensusTest, ZerosAndLinesAroundEveryStep)
{
    const QByteArray shapes[] = {"\r", "\n", "\r\n", "\n\r", "\r\r\n"};
    for (int length : {1, 15, 16, 17, 33, 40}) {
        for (int at = 0; at < length; ++at) {
            QByteArray bytes(length, 'a');
            bytes[at] = '\0';
            EXPECT_TRUE(TakeByteCensus(bytes).hasZero) << length << ' ' << at;
            for (const QByteArray &shape : shapes) {
                const QByteArray text = QByteArray(at, 'a') + shape + QByteArray(length, 'b');
                for (const QByteArray &t : {text, text.left(at + shape.size())}) {
                    const ByteCensus census = TakeByteCensus(t);
                    EXPECT_FALSE(census.hasZero);
                    // A break at the very end adds no line, so the census may count one more.
                    const qsizetype cut = SplitBookLines(QString::fromLatin1(t)).size();
                    EXPECT_EQ(census.lines, t.endsWith('\r') || t.endsWith('\n') ? cut + 1 : cut) << t.toHex().toStdString();
                }
            }
        }
    }
}

// Detection decodes the legacy code page only when a marker's two bytes
// stand somewhere in the file; the answer is that of decoding it always.
// Valid UTF-8 is text whatever its words.
TEST(Detection, ValidUtf8WithoutCommonCharactersIsText)
{
    const struct {
        QByteArray bytes;
        LoadMode want;
    } cases[] = {
        {QStringLiteral("第二章 同\n").toUtf8().repeated(200), LoadMode::UTF8},   // headings only
        {QStringLiteral("春眠不觉晓\r\n处处闻啼鸟\r\n").toUtf8(), LoadMode::UTF8},
        {"Plain words\tand a tab\n", LoadMode::UTF8},
        {QByteArray("\x7F" "ELF\x02\x01\x01", 7).repeated(50), LoadMode::None},   // control bytes: no text
        {QStringLiteral("第二章 同\n").toUtf8() + "\x01", LoadMode::None},
        {QStringLiteral("第二章").toUtf8().chopped(1), LoadMode::None},            // a code cut short
        {"\xC3\x28", LoadMode::None},
    };
    for (const auto &c : cases) {
        QStringList lines;
        EXPECT_EQ(DetectAndDecode(c.bytes, lines), c.want) << c.bytes.left(40).toHex().toStdString();
    }
}

TEST(Detection, SameAnswerAsDecodingBothEncodingsAlways)
{
    auto reference = [](const QByteArray &bytes) {
        if (HasChineseMarker(libraryGb18030(bytes)))
            return LoadMode::Ansi;
        QString utf8 = QStringDecoder(QStringConverter::Utf8).decode(bytes);
        utf8.remove(QChar(u'\0'));
        if (HasChineseMarker(utf8))
            return LoadMode::UTF8;
        // Valid UTF-8 without markers, and without bytes no text holds.
        QStringDecoder strict(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString text = strict.decode(bytes);
        return !strict.hasError() && !bytes.contains('\0') ? LoadMode::UTF8 : LoadMode::None;
    };
    QList<QByteArray> cases;
    const QByteArray markerCodes[] = {"\xB5\xC4", "\xC1\xCB", "\xD2\xBB", "\xB8\xF6", "\xCA\xC7", "\xD4\xDA"};
    const QByteArray utf8 = QStringLiteral("春眠不觉晓，处处闻啼鸟。夜来风雨声，花落知多少。").toUtf8();
    for (const QByteArray &code : markerCodes) {
        for (int at = 0; at < 40; ++at) {
            // A marker code at every place around the 16-byte steps, once
            // where it is read as such and once cut by the code before it.
            cases << utf8.left(at) + code + utf8.mid(at);
            cases << QByteArray(at, 'a') + code;
            cases << QByteArray(at, 'a') + "\x81" + code;
            cases << QByteArray(at, 'a') + code.left(1) + "\0" + code.mid(1);
        }
    }
    cases << utf8 << utf8 + QStringLiteral("的").toUtf8() << "\xB5\xC4" << "\xB5" << QByteArray("\0\xB5\xC4", 3)
          << "\xC4\xB5\xC4" << "\xC4";
    for (const QByteArray &bytes : cases) {
        QStringList lines;
        const LoadMode want = reference(bytes);
        ASSERT_EQ(DetectAndDecode(bytes, lines), want) << bytes.toHex().toStdString();
        if (want != LoadMode::None)
            EXPECT_EQ(lines, SplitBookLines(DecodeBookText(bytes, want))) << bytes.toHex().toStdString();
    }
}

namespace {

QString libraryUtf8(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    QString text = QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom).decode(bytes);
    text.remove(QChar(u'\0'));
    return text;
}

} // namespace

// UTF-8 is decoded here for well-formed sequences and by the library's
// decoder for the rest: both agree on every short sequence, on random
// bytes and on the books.
TEST(Decoding, Utf8AgreesWithTheLibraryDecoder)
{
    const QList<int> tails{0x00, 0x0A, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int a = 0; a < 256; ++a) {
        for (int b = -1; b < 256; ++b) {
            QByteArray two(1, char(a));
            if (b >= 0)
                two.append(char(b));
            ASSERT_EQ(DecodeBookText(two, LoadMode::UTF8), libraryUtf8(two)) << two.toHex().toStdString();
        }
    }
    // Every lead byte with the telling values of three bytes after it,
    // between ASCII and cut off at the end.
    for (int a = 0xC0; a < 256; ++a) {
        for (int b : tails) {
            for (int c : tails) {
                const QByteArray cut = QByteArray(1, char(a)) + char(b) + char(c);
                ASSERT_EQ(DecodeBookText(cut, LoadMode::UTF8), libraryUtf8(cut)) << cut.toHex().toStdString();
                for (int d : tails) {
                    const QByteArray s = "x" + cut + char(d) + "yz";
                    ASSERT_EQ(DecodeBookText(s, LoadMode::UTF8), libraryUtf8(s)) << s.toHex().toStdString();
                }
            }
        }
    }
    quint32 seed = 7;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    const QByteArray pieces[] = {"a", "\r\n", "\xE7\x9A\x84", "\xF0\x9F\x98\x80", "\xC3\xA9", "\x80", "\xE7\x9A",
                                 "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\xEF\xBB\xBF", "0123456789abcdef"};
    for (int round = 0; round < 3000; ++round) {
        QByteArray s;
        const int count = int(next() % 30);
        for (int k = 0; k < count; ++k)
            s += next() % 5 ? pieces[(next() >> 8) % std::size(pieces)] : QByteArray(1, char(next() >> 8));
        ASSERT_EQ(DecodeBookText(s, LoadMode::UTF8), libraryUtf8(s)) << s.toHex().toStdString();
    }
    for (const char *file : {"hongloumeng_utf8_crlf.txt", "hongloumeng_gbk_crlf.txt", "xiyouji_utf8bom.txt"}) {
        const QByteArray book = readAll(dataPath(file));
        EXPECT_EQ(DecodeBookText(book, LoadMode::UTF8), libraryUtf8(book)) << file;
    }
}

namespace {

QByteArray encodedAs(const char *encoding, const QString &text)
{
    QStringEncoder enc(encoding);
    EXPECT_TRUE(enc.isValid()) << encoding;
    return enc.encode(text);
}

} // namespace

TEST(Big5, DecodesAsTheLibraryConverterDoes)
{
    // Plain Big5 and the Hong Kong supplement, a character beyond the first
    // plane among them.
    const QString text = QStringLiteral("第一回 甄士隱夢幻識通靈\r\n佢哋喺度食咗嘢𠝹\r\n");
    const QByteArray bytes = encodedAs("Big5-HKSCS", text);
    EXPECT_EQ(DecodeBookText(bytes, LoadMode::Big5), text);
    // A lead byte without its trail, and a pair without a character.
    EXPECT_EQ(DecodeBookText(QByteArray("a\xA4"), LoadMode::Big5), QStringLiteral("a\uFFFD"));
    EXPECT_EQ(DecodeBookText(QByteArray("\xA4\x0A" "b"), LoadMode::Big5), QStringLiteral("\uFFFD\nb"));
    EXPECT_EQ(DecodeBookText(QByteArray("\xFF" "c"), LoadMode::Big5), QStringLiteral("\uFFFDc"));
}

TEST(Big5, DetectedBesideTheOtherEncodingsAndForeignTextRefused)
{
    const QString traditional = QStringLiteral("第一章 雨夜\r\n他說的話，我們一一記下。\r\n第二行\r\n");
    QByteArray random(4096, '\0');
    quint32 seed = 12345;
    for (char &c : random) {
        seed = seed * 1103515245u + 12345u;
        c = char(0x80 | (seed >> 16));   // high bytes only: every one starts a code
    }
    const struct {
        const char *name;
        QByteArray bytes;
        LoadMode expected;
    } cases[] = {
        {"big5", encodedAs("Big5", traditional), LoadMode::Big5},
        {"big5-hkscs", encodedAs("Big5-HKSCS", QStringLiteral("佢哋喺度食咗嘢，他說這是一個好地方。\n")), LoadMode::Big5},
        // Traditional text in GBK stays GBK, and so does simplified text.
        {"traditional in gbk", encodedAs("GB18030", traditional), LoadMode::Ansi},
        {"simplified in gbk", encodedAs("GB18030", QStringLiteral("他说的话，我们一一记下。\n")), LoadMode::Ansi},
        {"traditional in utf-8", traditional.toUtf8(), LoadMode::UTF8},
        // Neither Chinese encoding: refused, never shown as mojibake.
        {"random high bytes", random, LoadMode::None},
        {"shift-jis", encodedAs("Shift_JIS", QStringLiteral("昔々、ある村に一人の少年が住んでいました。彼は毎朝山に登りました。\n")),
         LoadMode::None},
        {"euc-kr", encodedAs("EUC-KR", QStringLiteral("옛날 옛적에 작은 마을에 한 소년이 살았습니다. 그는 매일 산에 올라갔습니다.\n")),
         LoadMode::None},
    };
    for (const auto &c : cases) {
        const Loaded got = loadAuto(c.bytes);
        EXPECT_EQ(LoadModeName(got.mode), LoadModeName(c.expected)) << c.name;
        if (c.expected == LoadMode::None)
            EXPECT_TRUE(got.lines.isEmpty()) << c.name;
    }
    EXPECT_EQ(loadAuto(encodedAs("Big5", traditional)).lines,
              (QStringList{"第一章 雨夜", "他說的話，我們一一記下。", "第二行"}));
}

TEST(Big5, NoExcerptOfTheTestDataIsReadInAnotherEncoding)
{
    // Every excerpt, by the encoding its name gives; only the Big5 ones are
    // Big5, and those read as the library converter reads them.
    const QStringList files = QDir(QStringLiteral(KAVOR_DATA_DIR)).entryList({"*.txt"}, QDir::Files);
    ASSERT_GE(files.size(), 9);
    for (const QString &file : files) {
        const LoadMode expected = file.contains(QLatin1String("big5"))    ? LoadMode::Big5
                                  : file.contains(QLatin1String("gbk"))   ? LoadMode::Ansi
                                  : file.contains(QLatin1String("utf16be")) ? LoadMode::BigEndianUnicode
                                  : file.contains(QLatin1String("utf16le")) ? LoadMode::Unicode
                                                                            : LoadMode::UTF8;
        const QString path = dataPath(file.toUtf8().constData());
        const LoadedText loaded = LoadBookText(path, LoadMode::Auto);
        EXPECT_EQ(LoadModeName(loaded.enc), LoadModeName(expected)) << file.toStdString();
        if (expected == LoadMode::Big5) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QString library = QStringDecoder("Big5-HKSCS").decode(f.readAll());
            EXPECT_EQ(loaded.lines, SplitBookLines(library)) << file.toStdString();
        }
    }
}

namespace {

// Bytes as an archive's compressed members or a picture's pixels hold them,
// with the legacy code page's 的 (B5 C4) sown in, so that the bytes read as
// Chinese in that encoding.
QByteArray noiseWithMarkers(qsizetype n, quint32 seed)
{
    QByteArray out(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = char(seed >> 24);
    }
    for (qsizetype i = 100; i + 1 < n; i += 997) {
        out[i] = char(0xB5);
        out[i + 1] = char(0xC4);
    }
    return out;
}

QByteArray chineseLines(int n)
{
    QString text;
    for (int i = 1; i <= n; ++i)
        text += QStringLiteral("第%1章 他看了一眼窗外的雨，说是明天再走。\n").arg(i);
    return text.toUtf8();
}

} // namespace

TEST(Loading, FilesThatAreNoTextAreRefusedWhateverEncodingIsAsked)
{
    const QByteArray noise = noiseWithMarkers(64 * 1024, 7);
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"epub or zip", QByteArray("PK\x03\x04\x14\x00\x00\x00", 8) + "mimetypeapplication/epub+zip" + noise},
        {"pdf", QByteArray("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") + noise},
        {"png", QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + noise},
        {"jpeg", QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF", 10) + noise},
        {"gif", QByteArray("GIF89a") + noise},
        {"elf", QByteArray("\x7F" "ELF\x02\x01\x01\0", 8) + noise},
        {"windows program", QByteArray("MZ\x90\0\x03\0\0\0", 8) + noise},
        {"bitmap", QByteArray("BM\x36\x10\0\0\0\0", 8) + noise},
        // No signature: the noise alone.
        {"compressed bytes", noise},
        // Text with a zip appended is a zip with text in it at most.
        {"controls in the text", chineseLines(40) + QByteArray(400, '\x01') + chineseLines(40)},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("book.txt"));
        writeBytes(path, c.bytes);
        const LoadedText detected = LoadBookText(path, LoadMode::Auto);
        EXPECT_EQ(detected.enc, LoadMode::None);
        EXPECT_TRUE(detected.lines.isEmpty());
        EXPECT_TRUE(detected.readError.isEmpty());
    }
    // A signature is refused in a chosen encoding too.
    for (LoadMode mode : {LoadMode::Ansi, LoadMode::UTF8, LoadMode::Big5, LoadMode::Unicode}) {
        const QString path = dir.filePath(QStringLiteral("zip.txt"));
        writeBytes(path, cases[0].bytes);
        EXPECT_EQ(LoadBookText(path, mode).enc, LoadMode::None) << int(mode);
    }
}

TEST(Loading, TextOfAnyWordsStaysABook)
{
    const QByteArray lines = chineseLines(40);
    QByteArray gbkWithBrokenBytes = gbk(QString::fromUtf8(lines));
    for (qsizetype at : {100, 700, 1500})
        gbkWithBrokenBytes[at] = char(0xFF);
    const struct {
        const char *name;
        QByteArray bytes;
        LoadMode mode;
    } cases[] = {
        // Valid UTF-8 may begin with the letters of a signature.
        {"utf-8 opening MZ", "MZ\n" + lines, LoadMode::UTF8},
        {"utf-8 opening %PDF-", "%PDF-小说\n" + lines, LoadMode::UTF8},
        {"utf-8 opening GIF89a", "GIF89a 的故事\n" + lines, LoadMode::UTF8},
        // The legacy code page may too, when no header's bytes follow.
        {"gbk opening BM", gbk(QStringLiteral("BMW的故事\n")) + gbk(QString::fromUtf8(lines)), LoadMode::Ansi},
        {"gbk with a few broken bytes", gbkWithBrokenBytes, LoadMode::Ansi},
        {"utf-8 with emoji, English and a stray control",
         QStringLiteral("Chapter 1 😀 hello\n\x1B[0m\n").toUtf8() + lines + QByteArray("\x07\x1A"), LoadMode::UTF8},
        {"utf-16 without a mark", utf16(QString::fromUtf8(lines), QStringConverter::Utf16LE), LoadMode::Unicode},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadAuto(c.bytes).mode, c.mode);
    }
    // A real book read in a wrong chosen encoding is read as asked: broken
    // codes, but no controls.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gbk.txt"));
    writeBytes(path, gbk(QString::fromUtf8(lines)));
    EXPECT_EQ(LoadBookText(path, LoadMode::UTF8).enc, LoadMode::UTF8);
}
