/*
 * Turns the kavor-convert command line into a ConvertOptions record. One option table drives both
 * the help text and the parser, so a row added to kOptions is parsed, listed and, unless it is
 * batchOnly, handed on to each book's run. ParseConvertOptions first fills the parameter record
 * from the panel defaults and the settings file. It then lets each given option override that
 * record, checking every value and stopping at the first bad one. It also rebuilds the given
 * options as --long=value strings for a batch's child runs, and OutputOptionsKey reduces those
 * strings to the ones that shape a book's content.
 */
#include "cli/convert_options.h"

#include "model/settings.h"
#include "text/headings.h"
#include "text/junk/junk_pass.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <functional>
#include <map>

#include <arpa/inet.h>

namespace {

// Accepts only a plain non-negative decimal. "12" sets value to 12, while "-3", "+3", "1.5" or an
// empty text are refused. On refusal value is left untouched.
bool parseCount(const QString &text, int &value)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    // The leading '+' is refused on its own test, so only unsigned digits pass.
    if (!ok || v < 0 || text.startsWith(QLatin1Char('+')))
        return false;
    value = v;
    return true;
}

// The options in the order the help lists them.
struct OptionRow {
    // The short and long spellings of the option; forwardedOptions writes the last one as the long
    // name, so the long name must come last.
    QStringList names;
    const char *valueName;   // nullptr: a switch
    const char *help;
    bool batchOnly = false;   // not handed on to a book's own run
    // Kept out of the help but still parsed; in this table only result-line sets it.
    bool hidden = false;
};

// The batch-only rows (output, title, explain, bind, jobs, recursive, force, report, result-line)
// are dropped from what a batch hands to each book. The batch either sets these itself or uses
// them only in the parent.
const OptionRow kOptions[] = {
    {{"o", "output"}, "DIR", "Output folder (default: dir in Kavor.ini, else the current folder); created when missing.", true},
    {{"title"}, "TEXT", "The book's title (default: the title the text states near its top, 《…》 or 书名：…, else the file's name). One book only.", true},
    {{"author"}, "TEXT", "The author (default: the 作者：… line near the text's top, else 佚名)."},
    {{"cover"}, "IMAGE", "Cover picture (JPEG, PNG, BMP, GIF, TGA), its proportions kept, 800 to 2560 pixels high (a large picture keeps its size); default: a cover with the title."},
    {{"keep-epub"}, nullptr, "Keep BOOK.epub beside BOOK.mobi (default: EPUB in Kavor.ini, else keep)."},
    {{"no-keep-epub"}, nullptr, "Remove BOOK.epub once BOOK.mobi is made."},
    {{"no-mobi"}, nullptr, "Stop after BOOK.epub, which is then kept."},
    {{"writer"}, "NAME", "What makes BOOK.mobi: builtin (Kavor's own writer) or kindlegen (default: Writer in Kavor.ini, else kindlegen where it runs natively, else builtin)."},
    {{"azw3"}, nullptr, "Also write BOOK.azw3 (KF8 only) beside BOOK.mobi, with the built-in writer."},
    {{"epub3"}, nullptr, "Write an EPUB 3 book (navigation document beside the NCX) instead of EPUB 2 (default: EPUB3 in Kavor.ini, else EPUB 2)."},
    {{"vertical"}, nullptr, "Vertical writing, pages turned right to left (竖排); makes the book EPUB 3 (default: Vertical in Kavor.ini, else horizontal)."},
    {{"outline"}, nullptr, "Print the outline as JSON instead of converting."},
    {{"explain"}, nullptr, "With --outline: also print on standard error why the outline came out so: the heading families that competed with their scores, the decisions taken, and per heading its line, the step that took it and the shape row that read it.", true},
    {{"serve"}, "DIR", "Share the .mobi, .azw3, .epub, .pdf and .txt files of DIR over HTTP until interrupted (Ctrl-C): a web page at /, an OPDS catalogue for reading apps at /opds; names starting with a dot are not shared."},
    {{"port"}, "N", "The port to serve on (default 8080)."},
    {{"bind"}, "ADDRESS", "With --serve: listen on this IPv4 address of the machine only (default: all of them).", true},
    {{"encoding"}, "MODE", "auto (default: UTF-8, UTF-16, GBK/GB18030 or Big5, detected), ansi (GBK/GB18030), big5 (Big5, with the Hong Kong HKSCS characters), utf8, unicode (UTF-16LE) or bigunicode (UTF-16BE)."},
    {{"convert-chinese"}, "CONFIG", "Convert the book between simplified and traditional Chinese with OpenCC's phrase dictionaries before it is written (text, titles, contents, title, author, the default cover's title): t2s, s2t, s2tw, s2hk, s2twp, tw2s, hk2s, tw2sp (OpenCC's configurations of those names), or none (default: ChineseConversion in Kavor.ini, else none)."},
    {{"chapter-method"}, "METHOD", "auto (default): weigh the text rule's headings against the best sequence of heading shapes (prefixes, plain numbers, part/Chapter N, glued headings) and keep the better; text: the text rule alone, prefix word, numeral, suffix word; digits: headings begin with digits; line: a fixed line closes each chapter; smart: the heading shapes alone."},
    {{"no-smart"}, nullptr, "Read headings by the rules alone, as the text rule and its fallbacks give them (what --chapter-method text does)."},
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
    {{"ad-log"}, nullptr, "Write every changed line to BOOK.adlog.txt in the output folder, with the rule set or junk detector that changed it."},
    {{"keep-author-notes"}, nullptr, "Keep the author's pleas and promotions (（求收藏，求推荐票！）, 读者群：…) that are removed by default (KeepAuthorNotes in Kavor.ini)."},
    {{"junk-off"}, "NAMES", "Switch junk detectors off, comma-separated: address, site-words, page-marks, author-notes, repeated-lines, or all; none switches every one on (default: JunkOff in Kavor.ini, else none)."},
    {{"j", "jobs"}, "N", "Several books: convert N at once (default: the number of cores).", true},
    {{"r", "recursive"}, nullptr, "Several books: also the .txt files in the subfolders of each DIR.", true},
    {{"force"}, nullptr, "Several books: convert also those whose outputs are newer than the text (default: skip them).", true},
    {{"report"}, "FILE", "Several books: also write the summary to FILE as JSON.", true},
    {{"result-line"}, nullptr, "The outcome as one JSON line on standard output (used between kavor-convert runs).", true, true},
};

// Both ConvertUsage and ParseConvertOptions build their parser through here, so the help text and
// the accepted options come from the same rows.
void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Reads a novel's text file, finds its volumes and chapters and turns it into\n"
        "BOOK.mobi (and BOOK.epub) in the output folder; with --outline it prints the\n"
        "outline as one JSON object on standard output instead.\n"
        "Also: kavor-convert --serve DIR [--port N] [--bind ADDRESS]"));
    // A word after one dash, such as -output, is read as the long option rather than as a run of
    // one-letter switches; -j and -o still match their short names.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRow &row : kOptions) {
        QCommandLineOption option(row.names, QString::fromUtf8(row.help));
        // A row without a value name becomes a switch that takes no value.
        if (row.valueName)
            option.setValueName(QString::fromUtf8(row.valueName));
        if (row.hidden)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.addHelpOption();
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("version")}, QStringLiteral("Print the version and exit.")));
    parser.addPositionalArgument(QStringLiteral("BOOK.txt|DIR"),
                                 QStringLiteral("The novel's text file; several files or folders (every .txt in them) "
                                                "convert each book on its own, the summary at the end."),
                                 QStringLiteral("BOOK.txt|DIR..."));
}

// Appended after Qt's generated help by ConvertUsage; it states the exit statuses 0 to 3 that main
// and the batch return.
const char kEpilogue[] =
    "\n"
    "Word lists separate their words with / , \\ or |.\n"
    "Option switches (num, ItemTop, EPUB, AutoChangItem, mobiBug, converter, Writer\n"
    "in section [system]) come from Kavor.ini beside the program (in\n"
    "~/.config/Kavor/ where that folder cannot be written) unless an option\n"
    "above overrides them.\n"
    "Several books: each runs as its own kavor-convert process with the options\n"
    "above, its title and author from its own text. Same titles get distinct\n"
    "names (TITLE (2).mobi). A book whose outputs are newer than its text is\n"
    "skipped. Ctrl-C once: start no more books and let the running ones finish;\n"
    "twice: stop them too and remove what they wrote.\n"
    "Exit status: 0 done (the .mobi exists, or the .epub with --no-mobi; several\n"
    "books: every one converted or skipped), 1 the book could not be read,\n"
    "analysed or converted (several books: none found), 2 bad usage, 3 several\n"
    "books and some failed or were stopped.\n";

// The options as given, in their order, each under its long name; the
// batch's own and those it sets per book are left out.
QStringList forwardedOptions(const QCommandLineParser &parser)
{
    QStringList out;
    std::map<QString, int> used;
    // optionNames lists every occurrence in command-line order, under the name as typed.
    // used[name] counts the occurrences, so the nth one takes the nth value. For example,
    // "--author A -o X --author B" yields author, o, author; o is batch-only, so the result is
    // --author=A, --author=B.
    for (const QString &name : parser.optionNames()) {
        for (const OptionRow &row : kOptions) {
            if (!row.names.contains(name))
                continue;
            // A batch-only row ends the search for this name and writes nothing.
            if (row.batchOnly)
                break;
            // The row's last name is used, so "-j 4" would come out as --jobs=4.
            const QString option = QStringLiteral("--") + row.names.last();
            if (!row.valueName) {
                out << option;
            } else {
                const QStringList values = parser.values(name);
                // values.value gives an empty string if the count ever runs past the list.
                out << option + QLatin1Char('=') + values.value(used[name]++);
            }
            break;
        }
    }
    return out;
}

} // namespace

// Keeps the forwarded options in the order given, joined by spaces, leaving out the four switches
// that only choose which files are made. For example, [--author=A, --azw3, --epub3] gives
// "--author=A --epub3". The same options given in another order therefore give a different key.
QString OutputOptionsKey(const ConvertOptions &options)
{
    QStringList key;
    for (const QString &option : options.forwarded)
        if (option != QLatin1String("--keep-epub") && option != QLatin1String("--no-keep-epub") &&
            option != QLatin1String("--no-mobi") && option != QLatin1String("--azw3"))
            key << option;
    return key.join(QLatin1Char(' '));
}

QString ConvertUsage()
{
    QCommandLineParser parser;
    describe(parser);
    // The parser names the program by the path it was started with.
    QString text = parser.helpText();
    // The search starts at index 7, just past "Usage: ", so end falls where the program path ends.
    // That path is then replaced by the fixed name: "Usage: ./bin/kavor-convert [options]" becomes
    // "Usage: kavor-convert [options]".
    const qsizetype end = text.indexOf(QLatin1Char(' '), 7);
    if (text.startsWith(QLatin1String("Usage: ")) && end > 0)
        text.replace(0, end, QStringLiteral("Usage: kavor-convert"));
    return text + QString::fromUtf8(kEpilogue);
}

bool ParseConvertOptions(const QStringList &args, ConvertOptions &o, QString &error)
{
    // The defaults are layered in this order: panel design rules, option switches and typography
    // from the settings, and the output folder from the dir key of [system]. Every option parsed
    // below can override these.
    o.parm.TXTPram = PanelDefaultRules();
    ReadOptionSwitches(o.parm);
    ReadTypography(o.parm.BookPram);
    o.parm.BookPram.WorkDir = IniFile(SettingsPath()).ReadString(u"system", u"dir", QString());

    QCommandLineParser parser;
    describe(parser);
    // A program name is put in front because parse treats the first entry as the program and skips
    // it.
    if (!parser.parse(QStringList{QStringLiteral("kavor-convert")} + args)) {
        error = parser.errorText();
        return false;
    }
    o.help = parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"));
    o.version = parser.isSet(QStringLiteral("version"));
    // Help and version return before any value is checked, so "--help --port 0" still prints the
    // help.
    if (o.help || o.version)
        return true;

    // These are references into o.parm, so every setter below writes straight into the record.
    TJuan &juan = o.parm.TXTPram.juan;
    TZhang &zhang = o.parm.TXTPram.zhang;
    o.outline = parser.isSet(QStringLiteral("outline"));
    o.explain = parser.isSet(QStringLiteral("explain"));
    o.makeMobi = !parser.isSet(QStringLiteral("no-mobi"));
    o.adLog = parser.isSet(QStringLiteral("ad-log"));
    o.keepAuthorNotes = parser.isSet(QStringLiteral("keep-author-notes"));
    o.noSmart = parser.isSet(QStringLiteral("no-smart"));
    o.azw3 = parser.isSet(QStringLiteral("azw3"));
    if (parser.isSet(QStringLiteral("epub3")))
        o.parm.RunPram.Epub3 = true;
    if (parser.isSet(QStringLiteral("vertical")))
        o.parm.RunPram.Vertical = true;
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
    // Builds a setter that stores the value, through TrimLow unless trim is false, and never
    // refuses it.
    const auto text = [](QString &field, bool trim = true) {
        return [&field, trim](const QString &v) {
            field = trim ? TrimLow(v) : v;
            return true;
        };
    };
    // Stores the value even when it is empty and then refuses it, so an empty --output or --cover
    // is a usage error.
    const auto nonEmpty = [](QString &field) {
        return [&field](const QString &v) {
            field = v;
            return !v.isEmpty();
        };
    };
    const auto count = [](int &field) { return [&field](const QString &v) { return parseCount(v, field); }; };

    // The && chain runs left to right and stops at the first refusal, so error names that one
    // option and the later options are not read.
    const bool ok =
        value("encoding", [&](const QString &v) {
            static const std::map<QString, LoadMode> modes = {
                {QStringLiteral("auto"), LoadMode::Auto},
                {QStringLiteral("ansi"), LoadMode::Ansi},
                {QStringLiteral("big5"), LoadMode::Big5},
                {QStringLiteral("utf8"), LoadMode::UTF8},
                {QStringLiteral("unicode"), LoadMode::Unicode},
                {QStringLiteral("bigunicode"), LoadMode::BigEndianUnicode}};
            // Mode names match in any case: "UTF8" and "utf8" both give LoadMode::UTF8.
            const auto it = modes.find(v.toLower());
            if (it == modes.end())
                return false;
            o.encoding = it->second;
            return true;
        }) &&
        value("convert-chinese", [&](const QString &v) {
            // The name is only trimmed here; an empty optional means the name was not recognised
            // and becomes a usage error.
            const std::optional<ChineseConversion> kind = ChineseConversionNamed(v.trimmed());
            if (kind)
                o.parm.RunPram.ConvertChinese = *kind;
            return kind.has_value();
        }) &&
        // The method sets its own prefix and suffix; explicit words below win.
        value("chapter-method", [&](const QString &v) {
            // auto and text give the same mode; the two differ only through noSmart, set below.
            static const std::map<QString, ZMode> methods = {
                {QStringLiteral("auto"), ZMode::isStr},
                {QStringLiteral("text"), ZMode::isStr},
                {QStringLiteral("digits"), ZMode::isNum},
                {QStringLiteral("line"), ZMode::isLine},
                {QStringLiteral("smart"), ZMode::isSmart}};
            const auto it = methods.find(v.toLower());
            if (it == methods.end())
                return false;
            // noSmart already holds --no-smart. Only text forces it on, and auto never clears it,
            // so "--no-smart --chapter-method auto" behaves like text.
            ApplyChapterMethod(zhang, it->second);
            // The text rule by name is the rules exactly; auto weighs them.
            if (v.toLower() == QLatin1String("text"))
                o.noSmart = true;
            return true;
        }) &&
        value("chapter-prefix", text(zhang.Zone)) && value("chapter-suffix", text(zhang.Zend)) &&
        value("chapter-length", count(zhang.Zlength)) && value("numeral-length", count(zhang.ItemLength)) &&
        value("closing-line", text(zhang.Text)) && value("volume-prefix", text(juan.Jone)) &&
        value("volume-suffix", text(juan.Jend)) && value("volume-length", count(juan.Jlength)) &&
        value("split", count(juan.J50)) && value("output", nonEmpty(o.parm.BookPram.WorkDir)) &&
        value("title", [&](const QString &v) {
            // The title counts as set even when the trimmed text is empty, so --title is refused
            // with several books whatever its value.
            o.title = TrimLow(v);
            o.titleSet = true;
            return true;
        }) &&
        value("author", text(o.author)) && value("cover", nonEmpty(o.coverImage)) &&
        value("writer", [&](const QString &v) {
            // Lower-cased before the check, so "Builtin" is stored as "builtin".
            o.writer = v.toLower();
            return o.writer == QLatin1String("builtin") || o.writer == QLatin1String("kindlegen");
        }) &&
        value("adlist", nonEmpty(o.adList)) && value("serve", nonEmpty(o.serveFolder)) &&
        value("junk-off", [&](const QString &v) {
            QStringList unknown;
            // The flag is set before the checks. "none" returns with junkOff empty, which together
            // with the flag means every detector is on.
            o.junkOffGiven = true;
            if (v.trimmed().compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
                return true;
            if (v.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
                // "all" appends the id of every detector that JunkDetectors lists.
                for (const JunkDetectorInfo &d : JunkDetectors())
                    o.junkOff << d.id;
                return true;
            }
            // A single unknown name refuses the whole list.
            o.junkOff = ParseJunkDetectorList(v, &unknown);
            return unknown.isEmpty();
        }) &&
        value("port", [&](const QString &v) { return parseCount(v, o.port) && o.port > 0 && o.port < 65536; }) &&
        value("bind", [&](const QString &v) {
            in_addr parsed {};
            o.bindAddress = v.trimmed();
            // With AF_INET, inet_pton returns 1 only for a dotted-decimal IPv4 address, so "::1"
            // or a host name is refused. The trimmed text is stored before the check.
            return ::inet_pton(AF_INET, o.bindAddress.toLatin1().constData(), &parsed) == 1;
        });
    if (!ok)
        return false;

    // Checked after the main chain. "-j 0" is refused even though 0 is the field's "number of
    // cores" default, so that default comes only from leaving -j out.
    const bool jobsOk = value("jobs", [&](const QString &v) { return parseCount(v, o.jobs) && o.jobs > 0; }) &&
                        value("report", nonEmpty(o.report));
    if (!jobsOk)
        return false;
    o.recurse = parser.isSet(QStringLiteral("recursive"));
    o.force = parser.isSet(QStringLiteral("force"));
    o.resultLine = parser.isSet(QStringLiteral("result-line"));
    // Built on every successful parse; the batch hands these strings to each book's child run.
    o.forwarded = forwardedOptions(parser);

    const QStringList positional = parser.positionalArguments();
    // --bind without --serve is refused here, after it has already been parsed and checked as an
    // address.
    if (!o.bindAddress.isEmpty() && o.serveFolder.isEmpty()) {
        error = QStringLiteral("--bind goes with --serve");
        return false;
    }
    // Serving needs no input, so it returns before the "no book given" check.
    if (!o.serveFolder.isEmpty()) {
        if (!positional.isEmpty()) {
            error = QStringLiteral("--serve takes no book");
            return false;
        }
        return true;
    }
    if (positional.isEmpty()) {
        error = QStringLiteral("no book given");
        return false;
    }
    o.inputs = positional;
    // A batch means two or more inputs, or one folder. With --outline a single folder stays a
    // single book, and main then refuses it as a folder.
    o.batch = positional.size() > 1 || (!o.outline && QFileInfo(positional.front()).isDir());
    if (o.batch && o.outline) {
        error = QStringLiteral("--outline takes one book");
        return false;
    }
    if (o.batch && o.titleSet) {
        error = QStringLiteral("--title takes one book: several books take their titles from their texts");
        return false;
    }
    // Even in a batch, book holds the first input.
    o.book = positional.front();
    return true;
}

QString DefaultAuthor()
{
    return QStringLiteral("佚名");
}
