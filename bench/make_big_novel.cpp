// Writes a large generated novel in GBK for the benchmarks: volumes of 100
// chapters, chapter headings in Chinese numerals, lines of about 25
// characters, 132 of them a chapter (--lines N: N; a book of one chapter
// with a large N; --chapters N: N chapters at most).
// Usage: make_big_novel OUT.txt [MEGABYTES=20] [--lines N] [--chapters N]
#include <QFile>
#include <QString>
#include <QStringEncoder>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

namespace {

QString chineseNumber(int n)
{
    static const QString digits = QStringLiteral("零一二三四五六七八九");
    if (n >= 10000) {
        // 一万二千, 一万零五十: the part below 万 as a number of its own.
        const int rest = n % 10000;
        QString out = chineseNumber(n / 10000) + QStringLiteral("万");
        if (rest && rest < 1000)
            out += QStringLiteral("零");
        return rest ? out + chineseNumber(rest) : out;
    }
    QString out;
    const int thousands = n / 1000, hundreds = n / 100 % 10, tens = n / 10 % 10, ones = n % 10;
    if (thousands)
        out += digits[thousands] + QStringLiteral("千");
    if (hundreds)
        out += digits[hundreds] + QStringLiteral("百");
    else if (thousands && (tens || ones))
        out += QStringLiteral("零");
    if (tens)
        out += (tens == 1 && n < 20 ? QString() : QString(digits[tens])) + QStringLiteral("十");
    else if (hundreds && ones)
        out += QStringLiteral("零");
    if (ones)
        out += digits[ones];
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_big_novel OUT.txt [MEGABYTES] [--lines N] [--chapters N]\n");
        return 2;
    }
    double megabytes = 20;
    long long linesPerChapter = 132;
    int maxChapters = 0;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc)
            linesPerChapter = std::max(1LL, std::atoll(argv[++i]));
        else if (std::strcmp(argv[i], "--chapters") == 0 && i + 1 < argc)
            maxChapters = std::atoi(argv[++i]);
        else
            megabytes = std::atof(argv[i]);
    }
    const qint64 target = qint64(megabytes * 1000 * 1000);
    const QString pool = QStringLiteral(
        "的了一是在不人有我他这个们中来上大为和国地到以说时要就出会可也你对生能而子那得于着下自之年过发后作里"
        "用道行所然家种事成方多经么去法学如都同现当没动面起看定天分还进好小部其些主样理心她本前开但因只从想实");
    QString text;
    text.reserve(int(target / 2 + 4096));
    quint32 seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    QStringEncoder gbk("GB18030");
    QByteArray out;
    int chapter = 0;
    while (out.size() < target && (maxChapters <= 0 || chapter < maxChapters)) {
        ++chapter;
        if (chapter % 100 == 1)
            text += QStringLiteral("第%1卷 卷名%2\r\n").arg(chineseNumber(chapter / 100 + 1)).arg(chapter / 100 + 1);
        text += QStringLiteral("第%1章 第%2个标题\r\n").arg(chineseNumber(chapter)).arg(chapter);
        // A chapter longer than the usual one ends where the book does.
        for (long long line = 0; line < linesPerChapter && (line < 132 || out.size() + text.size() * 2 < target);
             ++line) {
            text += QStringLiteral("\u3000\u3000");
            const int length = 15 + int(next() % 14);
            for (int k = 0; k < length; ++k)
                text += pool[int(next() % pool.size())];
            text += QStringLiteral("。\r\n");
            if (line >= 132 && text.size() > 1 << 20) {
                out += gbk.encode(text);
                text.clear();
            }
        }
        if (text.size() > 1 << 20) {
            out += gbk.encode(text);
            text.clear();
        }
    }
    out += gbk.encode(text);
    QFile f(QString::fromLocal8Bit(argv[1]));
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %lld bytes, %d chapters\n", argv[1], static_cast<long long>(out.size()), chapter);
    return 0;
}
