#include "cli/convert_options.h"

#include "model/settings.h"
#include "text/headings.h"

#include <QCommandLineParser>

#include <functional>
#include <map>

namespace {

bool parseCount(const QString &text, int &value)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok || v < 0 || text.startsWith(QLatin1Char('+')))
        return false;
    value = v;
    return true;
}

// The options in the order the help lists them.
struct OptionRow {
    QStringList names;
    const char *valueName;   // nullptr: a switch
    const char *help;
};

const OptionRow kOptions[] = {
    {{"o", "output"}, "DIR", "Output folder (default: dir in Kavor.ini, else the current folder); created when missing."},
    {{"title"}, "TEXT", "The book's title (default: the file's name)."},
    {{"author"}, "TEXT", "The author (default: 佚名)."},
    {{"cover"}, "IMAGE", "Cover picture (JPEG, PNG, BMP, GIF, TGA), stretched to 500 x 800; default: a cover with the title."},
    {{"keep-epub"}, nullptr, "Keep BOOK.epub beside BOOK.mobi (default: EPUB in Kavor.ini, else keep)."},
    {{"no-keep-epub"}, nullptr, "Remove BOOK.epub once BOOK.mobi is made."},
    {{"no-mobi"}, nullptr, "Stop after BOOK.epub, which is then kept."},
    {{"writer"}, "NAME", "What makes BOOK.mobi: builtin (Kavor's own writer) or kindlegen (default: Writer in Kavor.ini, else kindlegen where it runs natively, else builtin)."},
    {{"azw3"}, nullptr, "Also write BOOK.azw3 (KF8 only) beside BOOK.mobi, with the built-in writer."},
    {{"outline"}, nullptr, "Print the outline as JSON instead of converting."},
    {{"serve"}, "DIR", "Share the .mobi, .azw3, .pdf and .txt files of DIR over HTTP until interrupted (Ctrl-C)."},
    {{"port"}, "N", "The port to serve on (default 8080)."},
    {{"encoding"}, "MODE", "auto (default), ansi (GBK/GB18030), utf8, unicode (UTF-16LE) or bigunicode (UTF-16BE)."},
    {{"chapter-method"}, "METHOD", "text (default): prefix word, numeral, suffix word; digits: headings begin with digits; line: a fixed line closes each chapter; smart: recognise untidy headings (prefixes, plain numbers, part/Chapter N, glued headings)."},
    {{"no-smart"}, nullptr, "When the text rule finds no chapter, do not fall back to recognising untidy headings."},
    {{"chapter-prefix"}, "WORDS", "Chapter prefix words (default 第)."},
    {{"chapter-suffix"}, "WORDS", "Chapter suffix words (default 章/回/节)."},
    {{"chapter-length"}, "N", "Longest chapter title after the suffix (default 25)."},
    {{"numeral-length"}, "N", "Longest number between prefix and suffix (default 9)."},
    {{"closing-line"}, "TEXT", "The line that closes each chapter for --chapter-method line (default twelve hyphens)."},
    {{"no-volumes"}, nullptr, "No volumes: one volume holds every chapter."},
    {{"volume-prefix"}, "WORDS", "Volume prefix words (default 第)."},
    {{"volume-suffix"}, "WORDS", "Volume suffix words (default 部/卷)."},
    {{"volume-length"}, "N", "Longest volume title after the suffix (default 25)."},
    {{"split"}, "N", "A book with one volume is cut into volumes of N chapters (default 50; 0 means 50)."},
    {{"no-arabic"}, nullptr, "Keep Chinese chapter numbers in titles."},
    {{"no-top-sections"}, nullptr, "Do not look for 简介, 楔子, 序章 ... before chapter one."},
    {{"adlist"}, "FILE", "Remove site ads with the rule list in FILE (the form of ADList.txt) instead of the ADList.txt beside the program."},
    {{"ad-log"}, nullptr, "Write every changed line to BOOK.txt in the output folder."},
};

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Reads a novel's text file, finds its volumes and chapters and turns it into\n"
        "BOOK.mobi (and BOOK.epub) in the output folder; with --outline it prints the\n"
        "outline as one JSON object on standard output instead.\n"
        "Also: kavor-convert --serve DIR [--port N]"));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRow &row : kOptions) {
        QCommandLineOption option(row.names, QString::fromUtf8(row.help));
        if (row.valueName)
            option.setValueName(QString::fromUtf8(row.valueName));
        parser.addOption(option);
    }
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("BOOK.txt"), QStringLiteral("The novel's text file."));
}

const char kEpilogue[] =
    "\n"
    "Word lists separate their words with / , \\ or |.\n"
    "Option switches (num, ItemTop, EPUB, AutoChangItem, mobiBug, converter, Writer\n"
    "in section [system]) come from Kavor.ini beside the program unless an option\n"
    "above overrides them.\n"
    "Exit status: 0 done (the .mobi exists, or the .epub with --no-mobi), 1 the\n"
    "book could not be read, analysed or converted, 2 bad usage.\n";

} // namespace

QString ConvertUsage()
{
    QCommandLineParser parser;
    describe(parser);
    // The parser names the program by the path it was started with.
    QString text = parser.helpText();
    const qsizetype end = text.indexOf(QLatin1Char(' '), 7);
    if (text.startsWith(QLatin1String("Usage: ")) && end > 0)
        text.replace(0, end, QStringLiteral("Usage: kavor-convert"));
    return text + QString::fromUtf8(kEpilogue);
}

bool ParseConvertOptions(const QStringList &args, ConvertOptions &o, QString &error)
{
    o.parm.TXTPram = PanelDefaultRules();
    ReadOptionSwitches(o.parm);
    ReadTypography(o.parm.BookPram);
    o.parm.BookPram.WorkDir = IniFile(SettingsPath()).ReadString(u"system", u"dir", QString());
    o.author = DefaultAuthor();

    QCommandLineParser parser;
    describe(parser);
    if (!parser.parse(QStringList{QStringLiteral("kavor-convert")} + args)) {
        error = parser.errorText();
        return false;
    }
    o.help = parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"));
    if (o.help)
        return true;

    TJuan &juan = o.parm.TXTPram.juan;
    TZhang &zhang = o.parm.TXTPram.zhang;
    o.outline = parser.isSet(QStringLiteral("outline"));
    o.makeMobi = !parser.isSet(QStringLiteral("no-mobi"));
    o.adLog = parser.isSet(QStringLiteral("ad-log"));
    o.noSmart = parser.isSet(QStringLiteral("no-smart"));
    o.azw3 = parser.isSet(QStringLiteral("azw3"));
    if (parser.isSet(QStringLiteral("no-volumes")))
        juan.Enadble = false;
    if (parser.isSet(QStringLiteral("no-arabic")))
        zhang.CH = false;
    if (parser.isSet(QStringLiteral("no-top-sections")))
        zhang.IsTop = false;
    // Of the two epub switches the last one given wins.
    for (const QString &name : parser.optionNames()) {
        if (name == QLatin1String("keep-epub"))
            o.parm.RunPram.SaveEpup = true;
        else if (name == QLatin1String("no-keep-epub"))
            o.parm.RunPram.SaveEpup = false;
    }

    // Each valued option, checked; the last value given counts.
    const auto value = [&](const char *name, const std::function<bool(const QString &)> &apply) {
        const QString n = QString::fromLatin1(name);
        if (!parser.isSet(n))
            return true;
        const QString v = parser.values(n).constLast();
        if (apply(v))
            return true;
        error = QStringLiteral("bad value for --%1: %2").arg(n, v);
        return false;
    };
    const auto text = [](QString &field, bool trim = true) {
        return [&field, trim](const QString &v) {
            field = trim ? TrimLow(v) : v;
            return true;
        };
    };
    const auto nonEmpty = [](QString &field) {
        return [&field](const QString &v) {
            field = v;
            return !v.isEmpty();
        };
    };
    const auto count = [](int &field) { return [&field](const QString &v) { return parseCount(v, field); }; };

    const bool ok =
        value("encoding", [&](const QString &v) {
            static const std::map<QString, LoadMode> modes = {
                {QStringLiteral("auto"), LoadMode::Auto},
                {QStringLiteral("ansi"), LoadMode::Ansi},
                {QStringLiteral("utf8"), LoadMode::UTF8},
                {QStringLiteral("unicode"), LoadMode::Unicode},
                {QStringLiteral("bigunicode"), LoadMode::BigEndianUnicode}};
            const auto it = modes.find(v.toLower());
            if (it == modes.end())
                return false;
            o.encoding = it->second;
            return true;
        }) &&
        // The method sets its own prefix and suffix; explicit words below win.
        value("chapter-method", [&](const QString &v) {
            static const std::map<QString, ZMode> methods = {
                {QStringLiteral("text"), ZMode::isStr},
                {QStringLiteral("digits"), ZMode::isNum},
                {QStringLiteral("line"), ZMode::isLine},
                {QStringLiteral("smart"), ZMode::isSmart}};
            const auto it = methods.find(v.toLower());
            if (it == methods.end())
                return false;
            ApplyChapterMethod(zhang, it->second);
            return true;
        }) &&
        value("chapter-prefix", text(zhang.Zone)) && value("chapter-suffix", text(zhang.Zend)) &&
        value("chapter-length", count(zhang.Zlength)) && value("numeral-length", count(zhang.ItemLength)) &&
        value("closing-line", text(zhang.Text)) && value("volume-prefix", text(juan.Jone)) &&
        value("volume-suffix", text(juan.Jend)) && value("volume-length", count(juan.Jlength)) &&
        value("split", count(juan.J50)) && value("output", nonEmpty(o.parm.BookPram.WorkDir)) &&
        value("title", [&](const QString &v) {
            o.title = TrimLow(v);
            o.titleSet = true;
            return true;
        }) &&
        value("author", text(o.author)) && value("cover", nonEmpty(o.coverImage)) &&
        value("writer", [&](const QString &v) {
            o.writer = v.toLower();
            return o.writer == QLatin1String("builtin") || o.writer == QLatin1String("kindlegen");
        }) &&
        value("adlist", nonEmpty(o.adList)) && value("serve", nonEmpty(o.serveFolder)) &&
        value("port", [&](const QString &v) { return parseCount(v, o.port) && o.port > 0 && o.port < 65536; });
    if (!ok)
        return false;

    const QStringList positional = parser.positionalArguments();
    if (!o.serveFolder.isEmpty()) {
        if (!positional.isEmpty()) {
            error = QStringLiteral("--serve takes no book");
            return false;
        }
        return true;
    }
    if (positional.size() != 1) {
        error = positional.isEmpty() ? QStringLiteral("no book given") : QStringLiteral("give exactly one book");
        return false;
    }
    o.book = positional.front();
    return true;
}

QString DefaultAuthor()
{
    return QStringLiteral("佚名");
}
