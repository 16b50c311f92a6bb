/*
 * Tests the Chinese script conversion: the table of conversions maps names to kinds both ways and
 * survives a settings round trip, each conversion matches the opencc command line tool on book
 * excerpts, a missing dictionary or configuration yields a message, and a text's script is
 * measured from its characters. The opencc comparison is skipped where the command is not on the
 * path.
 */
#include "test_support.h"
#include "text/chinese_conversion.h"
#include "text/text_loading.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

// The lines as the book loader reads the file, the encoding chosen by LoadMode::Auto.
QStringList readLines(const QString &path)
{
    return LoadBookText(path, LoadMode::Auto).lines;
}

// The opencc command's output for the text, or a null string where the
// command is absent.
QString openccCommand(const QString &config, const QString &text)
{
    // findExecutable gives an empty path where opencc is not on the path, and the null string
    // returned then is what callers test with isNull.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("opencc"));
    if (program.isEmpty())
        return {};
    QProcess p;
    // The configuration is named by the row's name plus ".json", so a row named "s2t" runs the
    // command with "-c s2t.json".
    p.start(program, {QStringLiteral("-c"), config + QStringLiteral(".json")});
    p.write(text.toUtf8());
    // Closing standard input ends the command's input; without it the command would keep waiting
    // and waitForFinished would run out its 30 seconds.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST(ChineseConversion, NamesAndSettingsRoundTrip)
{
    ASSERT_EQ(ChineseConversions().size(), 9u);
    for (const ChineseConversionRow &row : ChineseConversions()) {
        EXPECT_EQ(ChineseConversionName(row.kind), QString::fromLatin1(row.name));
        // The upper-cased name must still find the kind, so the lookup ignores case.
        EXPECT_EQ(ChineseConversionNamed(QString::fromLatin1(row.name).toUpper()), row.kind);
    }
    EXPECT_FALSE(ChineseConversionNamed(u"s2x").has_value());

    const SettingsFolder folder;
    // StoreChineseConversion sets the field in parm and stores it; a fresh MobiParm read back
    // through ReadOptionSwitches must show the same kind.
    MobiParm parm;
    StoreChineseConversion(parm, ChineseConversion::S2TWP);
    EXPECT_EQ(parm.RunPram.ConvertChinese, ChineseConversion::S2TWP);
    MobiParm read;
    ReadOptionSwitches(read);
    EXPECT_EQ(read.RunPram.ConvertChinese, ChineseConversion::S2TWP);
}

TEST(ChineseConversion, EqualsTheOpenccCommandOnExcerpts)
{
    // Two excerpts, simplified and traditional, with phrases the dictionaries
    // convert as wholes (头发, 干净, 软件, 鼠标), through every configuration.
    const QStringList simplified = readLines(dataPath("hongloumeng_utf8_crlf.txt")).mid(0, 40) +
                                   QStringList{"他理了理头发，把干净的衣服放进柜子里。", "这个软件的鼠标和内存都有问题。", ""};
    const QStringList traditional = readLines(dataPath("hongloumeng_big5_crlf.txt")).mid(0, 30) +
                                    QStringList{"這個軟體的滑鼠和記憶體都有問題。", "他們在裡面喝著茶。"};
    for (const ChineseConversionRow &row : ChineseConversions()) {
        if (row.kind == ChineseConversion::None)
            continue;
        QString error;
        const auto converter = ChineseConverter::Open(row.kind, &error);
        ASSERT_TRUE(converter) << error.toStdString();
        for (const QStringList &source : {simplified, traditional}) {
            QStringList lines = source;
            ASSERT_TRUE(converter->ConvertLines(lines, &error)) << error.toStdString();
            // Both sides get one trailing newline, since the converter works on a list of lines
            // and the command on one text.
            const QString expected = openccCommand(QString::fromLatin1(row.name), source.join(u'\n') + u'\n');
            // The skip comes only after the first ConvertLines call, so that call runs even where
            // opencc is absent.
            if (expected.isNull())
                GTEST_SKIP() << "the opencc command is not installed";
            EXPECT_EQ(lines.join(u'\n') + u'\n', expected) << row.name;
        }
    }
}

TEST(ChineseConversion, MissingDictionariesAreAMessage)
{
    // A configuration whose dictionary is nowhere.
    QTemporaryDir dir;
    writeBytes(dir.filePath(QStringLiteral("s2t.json")),
               R"({"name": "s2t", "segmentation": {"type": "mmseg", "dict": {"type": "ocd2", "file": "NoSuchPhrases.ocd2"}},
                  "conversion_chain": [{"dict": {"type": "ocd2", "file": "NoSuchPhrases.ocd2"}}]})");
    QString error;
    // The third argument is the folder where the configuration is looked for; here it holds only
    // the JSON that names an absent dictionary.
    EXPECT_FALSE(ChineseConverter::Open(ChineseConversion::S2T, &error, dir.path()));
    EXPECT_TRUE(error.startsWith(QStringLiteral("繁简转换不可用"))) << error.toStdString();
    // No configuration at all.
    error.clear();
    EXPECT_FALSE(ChineseConverter::Open(ChineseConversion::T2S, &error, dir.filePath(QStringLiteral("none"))));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ChineseConversion, ScriptIsMeasuredOnTheText)
{
    const struct {
        const char *text;
        ChineseScript script;
    } cases[] = {
        {"他说这个人是我们的朋友。", ChineseScript::Simplified},
        {"他說這個人是我們的朋友。", ChineseScript::Traditional},
        // Characters both scripts use decide nothing; a few quoted forms of
        // the other script do not outweigh the text.
        {"天地玄黄，宇宙洪荒。", ChineseScript::Simplified},
        {"他說：「这个字简体写作这样。」這裡是繁體書，這個、那個、們、們。", ChineseScript::Traditional},
        {"plain English", ChineseScript::Simplified},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MeasureChineseScript(QStringList{QString::fromUtf8(c.text)}), c.script) << c.text;
    EXPECT_EQ(ChineseLanguageTag(ChineseScript::Traditional), "zh-Hant");
    EXPECT_EQ(ChineseLanguageTag(ChineseScript::Simplified), "zh-Hans");
}
