#include "cli/convert_options.h"

#include "model/settings.h"
#include "text/headings.h"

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

} // namespace

QString ConvertUsage()
{
    return QStringLiteral(
        "Usage: kavor-convert [options] BOOK.txt\n"
        "       kavor-convert --outline [options] BOOK.txt\n"
        "       kavor-convert --serve DIR [--port N]\n"
        "\n"
        "Reads a novel's text file, finds its volumes and chapters and turns it into\n"
        "BOOK.mobi (and BOOK.epub) in the output folder; with --outline it prints the\n"
        "outline as one JSON object on standard output instead.\n"
        "\n"
        "Output:\n"
        "  -o, --output DIR          output folder (default: dir in Kavor.ini, else the\n"
        "                            current folder); created when missing\n"
        "  --title TEXT              the book's title (default: the file's name)\n"
        "  --author TEXT             the author (default: 佚名)\n"
        "  --cover IMAGE             cover picture (JPEG, PNG, BMP, GIF, TGA), stretched\n"
        "                            to 500 x 800; default: a cover with the title\n"
        "  --keep-epub, --no-keep-epub\n"
        "                            keep BOOK.epub beside BOOK.mobi (default: EPUB in\n"
        "                            Kavor.ini, else keep)\n"
        "  --no-mobi                 stop after BOOK.epub, which is then kept\n"
        "  --outline                 print the outline instead of converting\n"
        "\n"
        "Book library:\n"
        "  --serve DIR               share the .mobi, .azw3, .pdf and .txt files of DIR\n"
        "                            over HTTP until interrupted (Ctrl-C)\n"
        "  --port N                  the port to serve on (default 8080)\n"
        "\n"
        "Rules:\n"
        "  --encoding MODE           auto (default), ansi (GBK/GB18030), utf8,\n"
        "                            unicode (UTF-16LE) or bigunicode (UTF-16BE)\n"
        "  --chapter-method METHOD   text (default): prefix word, numeral, suffix word;\n"
        "                            digits: headings begin with digits (prefix \"123\",\n"
        "                            no suffix); line: a fixed line closes each chapter\n"
        "  --chapter-prefix WORDS    chapter prefix words (default 第)\n"
        "  --chapter-suffix WORDS    chapter suffix words (default 章/回/节)\n"
        "  --chapter-length N        longest chapter title after the suffix (default 25)\n"
        "  --numeral-length N        longest number between prefix and suffix (default 9)\n"
        "  --closing-line TEXT       the line that closes each chapter for --chapter-method\n"
        "                            line (default twelve hyphens)\n"
        "  --no-volumes              no volumes: one volume holds every chapter\n"
        "  --volume-prefix WORDS     volume prefix words (default 第)\n"
        "  --volume-suffix WORDS     volume suffix words (default 部/卷)\n"
        "  --volume-length N         longest volume title after the suffix (default 25)\n"
        "  --split N                 a book with one volume is cut into volumes of N\n"
        "                            chapters (default 50; 0 means 50)\n"
        "  --no-arabic               keep Chinese chapter numbers in titles\n"
        "  --no-top-sections         do not look for 简介, 楔子, 序章 ... before chapter one\n"
        "\n"
        "Ads:\n"
        "  --adlist FILE             remove site ads with the rule list in FILE (the form of\n"
        "                            ADList.txt); without it the list comes from ADList.txt\n"
        "                            beside the program when [Killad] net=0 in Kavor.ini\n"
        "  --ad-log                  write every changed line to BOOK.txt in the output folder\n"
        "  -h, --help                show this text\n"
        "\n"
        "Word lists separate their words with / , \\ or |.\n"
        "Option switches (num, ItemTop, EPUB, AutoChangItem, mobiBug, converter in\n"
        "section [system]) come from Kavor.ini beside the program unless an option\n"
        "above overrides them.\n"
        "Exit status: 0 done (the .mobi exists, or the .epub with --no-mobi), 1 the\n"
        "book could not be read, analysed or converted, 2 bad usage.\n");
}

bool ParseConvertOptions(const QStringList &args, ConvertOptions &o, QString &error)
{
    o.parm.TXTPram = PanelDefaultRules();
    ReadOptionSwitches(o.parm);
    ReadTypography(o.parm.BookPram);
    o.parm.BookPram.WorkDir = IniFile(SettingsPath()).ReadString(u"system", u"dir", QString());
    o.author = DefaultAuthor();

    TJuan &juan = o.parm.TXTPram.juan;
    TZhang &zhang = o.parm.TXTPram.zhang;
    QString prefix, suffix;
    bool prefixSet = false, suffixSet = false;

    using Flag = std::function<void()>;
    using Valued = std::function<bool(const QString &)>;
    const std::map<QString, Flag> flags = {
        {QStringLiteral("--outline"), [&] { o.outline = true; }},
        {QStringLiteral("--help"), [&] { o.help = true; }},
        {QStringLiteral("-h"), [&] { o.help = true; }},
        {QStringLiteral("--no-volumes"), [&] { juan.Enadble = false; }},
        {QStringLiteral("--no-arabic"), [&] { zhang.CH = false; }},
        {QStringLiteral("--no-top-sections"), [&] { zhang.IsTop = false; }},
        {QStringLiteral("--keep-epub"), [&] { o.parm.RunPram.SaveEpup = true; }},
        {QStringLiteral("--no-keep-epub"), [&] { o.parm.RunPram.SaveEpup = false; }},
        {QStringLiteral("--no-mobi"), [&] { o.makeMobi = false; }},
        {QStringLiteral("--ad-log"), [&] { o.adLog = true; }},
    };
    const std::map<QString, Valued> valued = {
        {QStringLiteral("--encoding"), [&](const QString &v) {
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
         }},
        {QStringLiteral("--chapter-method"), [&](const QString &v) {
             static const std::map<QString, ZMode> methods = {
                 {QStringLiteral("text"), ZMode::isStr},
                 {QStringLiteral("digits"), ZMode::isNum},
                 {QStringLiteral("line"), ZMode::isLine}};
             const auto it = methods.find(v.toLower());
             if (it == methods.end())
                 return false;
             ApplyChapterMethod(zhang, it->second);
             return true;
         }},
        {QStringLiteral("--chapter-prefix"), [&](const QString &v) { prefix = v; prefixSet = true; return true; }},
        {QStringLiteral("--chapter-suffix"), [&](const QString &v) { suffix = v; suffixSet = true; return true; }},
        {QStringLiteral("--chapter-length"), [&](const QString &v) { return parseCount(v, zhang.Zlength); }},
        {QStringLiteral("--numeral-length"), [&](const QString &v) { return parseCount(v, zhang.ItemLength); }},
        {QStringLiteral("--closing-line"), [&](const QString &v) { zhang.Text = TrimLow(v); return true; }},
        {QStringLiteral("--volume-prefix"), [&](const QString &v) { juan.Jone = TrimLow(v); return true; }},
        {QStringLiteral("--volume-suffix"), [&](const QString &v) { juan.Jend = TrimLow(v); return true; }},
        {QStringLiteral("--volume-length"), [&](const QString &v) { return parseCount(v, juan.Jlength); }},
        {QStringLiteral("--split"), [&](const QString &v) { return parseCount(v, juan.J50); }},
        {QStringLiteral("--output"), [&](const QString &v) { o.parm.BookPram.WorkDir = v; return !v.isEmpty(); }},
        {QStringLiteral("-o"), [&](const QString &v) { o.parm.BookPram.WorkDir = v; return !v.isEmpty(); }},
        {QStringLiteral("--title"), [&](const QString &v) { o.title = TrimLow(v); o.titleSet = true; return true; }},
        {QStringLiteral("--author"), [&](const QString &v) { o.author = TrimLow(v); return true; }},
        {QStringLiteral("--cover"), [&](const QString &v) { o.coverImage = v; return !v.isEmpty(); }},
        {QStringLiteral("--adlist"), [&](const QString &v) { o.adList = v; return !v.isEmpty(); }},
        {QStringLiteral("--serve"), [&](const QString &v) { o.serveFolder = v; return !v.isEmpty(); }},
        {QStringLiteral("--port"), [&](const QString &v) { return parseCount(v, o.port) && o.port > 0 && o.port < 65536; }},
    };

    QStringList positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        QString inlineValue;
        bool hasInline = false;
        if (arg.startsWith(QLatin1String("--")) && arg.contains(QLatin1Char('='))) {
            const qsizetype eq = arg.indexOf(QLatin1Char('='));
            inlineValue = arg.mid(eq + 1);
            arg = arg.left(eq);
            hasInline = true;
        }
        if (arg == QLatin1String("--")) {
            positional += args.mid(i + 1);
            break;
        }
        if (auto f = flags.find(arg); f != flags.end() && !hasInline) {
            f->second();
            continue;
        }
        if (auto v = valued.find(arg); v != valued.end()) {
            QString value = inlineValue;
            if (!hasInline) {
                if (i + 1 >= args.size()) {
                    error = QStringLiteral("option %1 needs a value").arg(arg);
                    return false;
                }
                value = args[++i];
            }
            if (!v->second(value)) {
                error = QStringLiteral("bad value for %1: %2").arg(arg, value);
                return false;
            }
            continue;
        }
        if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            error = QStringLiteral("unknown option %1").arg(args[i]);
            return false;
        }
        positional << args[i];
    }
    // The panel trims its fields; the method's own prefix and suffix give way
    // to explicit words.
    if (prefixSet)
        zhang.Zone = TrimLow(prefix);
    if (suffixSet)
        zhang.Zend = TrimLow(suffix);

    if (o.help)
        return true;
    if (!o.serveFolder.isEmpty()) {
        if (!positional.isEmpty()) {
            error = QStringLiteral("--serve takes no book");
            return false;
        }
        return true;
    }
    if (positional.size() != 1) {
        error = positional.isEmpty() ? QStringLiteral("no book given")
                                     : QStringLiteral("give exactly one book");
        return false;
    }
    o.book = positional.front();
    return true;
}

QString DefaultAuthor()
{
    return QStringLiteral("佚名");
}
