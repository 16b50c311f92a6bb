/*
 * Wraps OpenCC's SimpleConverter for conversion between simplified and traditional Chinese, and
 * guesses which script a text uses. Open builds a converter from the kind's .json configuration
 * and runs a test conversion, so a broken dictionary fails there. Shared keeps one converter per
 * kind under a mutex. ConvertLines cuts a book into runs of lines of about a megabyte of UTF-8 and
 * converts them on several threads. The lines are written back only when every piece succeeded
 * with its line count intact. MeasureChineseScript weighs characters found in only one script's
 * list.
 */
#include "text/chinese_conversion.h"

#include <opencc/Exception.hpp>
#include <opencc/SimpleConverter.hpp>

#include <QDir>
#include <QFileInfo>

#include <array>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A book is converted in pieces of about this many bytes of UTF-8, cut at
// line breaks: no dictionary entry holds a line break, so a piece converts
// exactly as it would inside the whole text.
constexpr qsizetype kPieceBytes = 1 << 20;

} // namespace

struct ChineseConverter::Impl {
    std::unique_ptr<opencc::SimpleConverter> converter;

    // OpenCC reports its failures by exceptions; none leaves this function.
    bool convert(const QByteArray &in, std::string &out, QString *error) const
    {
        try {
            out = converter->Convert(in.constData(), size_t(in.size()));
            return true;
        } catch (const std::exception &e) {
            if (error)
                *error = QStringLiteral("繁简转换出错：") + QString::fromUtf8(e.what());
            return false;
        }
    }
};

ChineseConverter::ChineseConverter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChineseConverter::~ChineseConverter() = default;

std::shared_ptr<const ChineseConverter> ChineseConverter::Open(ChineseConversion kind, QString *error,
                                                               const QString &configFolder)
{
    if (kind == ChineseConversion::None) {
        if (error)
            *error = QStringLiteral("没有选择繁简转换");
        return nullptr;
    }
    const QString name = ChineseConversionName(kind) + QStringLiteral(".json");
    // With no folder, the bare file name is passed to OpenCC unchanged.
    const QString config = configFolder.isEmpty() ? name : QDir(configFolder).filePath(name);
    auto impl = std::make_unique<Impl>();
    try {
        // encodeName gives the path in the local file-system encoding that OpenCC's std::string
        // constructor takes.
        impl->converter = std::make_unique<opencc::SimpleConverter>(QFile::encodeName(config).toStdString());
        // A dictionary that is missing or broken may show only when used.
        impl->converter->Convert(std::string("汉漢"));
    } catch (const std::exception &e) {
        if (error)
            *error = QStringLiteral("繁简转换不可用（OpenCC 配置 %1 或其词典无法读取：%2）")
                         .arg(name, QString::fromUtf8(e.what()));
        return nullptr;
    }
    return std::shared_ptr<const ChineseConverter>(new ChineseConverter(std::move(impl)));
}

// A kind that fails to open leaves its slot null, so each later call tries Open again and reports
// the error. Once a kind opens, every caller shares it and error is left untouched.
std::shared_ptr<const ChineseConverter> ChineseConverter::Shared(ChineseConversion kind, QString *error)
{
    static std::mutex lock;
    static std::map<ChineseConversion, std::shared_ptr<const ChineseConverter>> opened;
    const std::lock_guard guard(lock);
    auto &slot = opened[kind];
    if (!slot)
        slot = Open(kind, error);
    return slot;
}

bool ChineseConverter::ConvertText(QString &text, QString *error) const
{
    std::string out;
    // The whole text is converted in one call; on failure text keeps its old contents.
    if (!impl_->convert(text.toUtf8(), out, error))
        return false;
    text = QString::fromUtf8(out.data(), qsizetype(out.size()));
    return true;
}

bool ChineseConverter::ConvertLines(QStringList &lines, QString *error) const
{
    // The pieces: runs of whole lines.
    struct Piece {
        qsizetype first = 0, end = 0;
        QStringList converted;
        QString error;
        bool ok = false;
    };
    std::vector<Piece> pieces;
    // units counts UTF-16 units plus one per newline, and each unit is at most three UTF-8 bytes,
    // so units * 3 bounds the piece's size. A piece takes at least one line, so a huge line stands
    // alone. With kPieceBytes 1 048 576, a piece closes once units reaches 349 526.
    for (qsizetype i = 0, n = lines.size(); i < n;) {
        Piece p;
        p.first = i;
        qsizetype units = 0;
        while (i < n && (units == 0 || units * 3 < kPieceBytes))
            units += lines[i++].size() + 1;
        p.end = i;
        pieces.push_back(std::move(p));
    }
    // Each line, the last included, is followed by a newline. chop(1) then removes the final one,
    // so the split should give back exactly end − first lines; any other count is an error.
    const auto convertPiece = [&](Piece &p) {
        QString joined;
        for (qsizetype i = p.first; i < p.end; ++i) {
            joined += lines[i];
            joined += QLatin1Char('\n');
        }
        std::string out;
        if (!impl_->convert(joined.toUtf8(), out, &p.error))
            return;
        QString text = QString::fromUtf8(out.data(), qsizetype(out.size()));
        text.chop(1);
        p.converted = text.split(QLatin1Char('\n'));
        p.ok = p.converted.size() == p.end - p.first;
        if (!p.ok)
            p.error = QStringLiteral("繁简转换出错：行数不一致");
    };
    // Two or more threads take every second (third, ...) piece.
    const unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), unsigned(pieces.size())));
    std::vector<std::thread> workers;
    // Thread t converts pieces t, t + threads, and so on, while the calling thread takes 0,
    // threads, and so on. Each piece is written by one thread only, and lines is only read until
    // all are joined.
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (size_t k = t; k < pieces.size(); k += threads)
                convertPiece(pieces[k]);
        });
    for (size_t k = 0; k < pieces.size(); k += threads)
        convertPiece(pieces[k]);
    for (std::thread &w : workers)
        w.join();
    // Every piece is checked before any line is replaced, so a failure leaves lines unchanged. The
    // error reported is the one from the first failing piece in order.
    for (const Piece &p : pieces) {
        if (!p.ok) {
            if (error)
                *error = p.error;
            return false;
        }
    }
    for (Piece &p : pieces)
        for (qsizetype i = p.first; i < p.end; ++i)
            lines[i] = std::move(p.converted[i - p.first]);
    return true;
}

namespace {

// Common characters written only in one script (each the other's form of a
// common character, leaving out those both scripts use, like 后 or 才).
constexpr char16_t kTraditionalOnly[] =
    u"並來個們兒內兩別動卻問婦實將對師帶幾張後從應於時書會樣氣沒為無爲爺現當發眾種給經罷聲聽臉與處裏裡見親覺話說請讓輕轉這連進過還邊長門開間雖難雲頭風驚麼點";
constexpr char16_t kSimplifiedOnly[] =
    u"与两个为么书亲从们众会儿内别动发听声处头妇实对将师带应开张当惊无时来样气没点爷现种经给罢脸虽见觉让话说请转轻边过还这进连长门问间难风";

// +1 for a traditional-only character, -1 for a simplified-only one.
const std::array<signed char, 65536> &scriptTable()
{
    // Built once, on first use; a static local's initialisation is thread-safe in C++.
    static const std::array<signed char, 65536> table = [] {
        std::array<signed char, 65536> t{};
        // The simplified list is applied second, so it wins for any character both lists contain.
        for (const char16_t *c = kTraditionalOnly; *c; ++c)
            t[*c] = 1;
        for (const char16_t *c = kSimplifiedOnly; *c; ++c)
            t[*c] = -1;
        return t;
    }();
    return table;
}

} // namespace

ChineseScript MeasureChineseScript(QStringView text)
{
    const auto &table = scriptTable();
    qsizetype balance = 0;
    for (QChar c : text)
        balance += table[c.unicode()];
    // A tie, including text with none of the listed characters, counts as Simplified.
    return balance > 0 ? ChineseScript::Traditional : ChineseScript::Simplified;
}

ChineseScript MeasureChineseScript(const QStringList &lines)
{
    const auto &table = scriptTable();
    qsizetype balance = 0;
    for (const QString &line : lines)
        for (QChar c : line)
            balance += table[c.unicode()];
    return balance > 0 ? ChineseScript::Traditional : ChineseScript::Simplified;
}

QString ChineseLanguageTag(ChineseScript script)
{
    return script == ChineseScript::Traditional ? QStringLiteral("zh-Hant") : QStringLiteral("zh-Hans");
}
