/*
 * Turns an EPUB package folder into Kindle books, either with the built-in MOBI/AZW3 writer or
 * with kindlegen followed by the built-in AZW3 writer. BuiltinConverter reads the package,
 * re-encodes any decodable cover as a JPEG with a 330-pixel-high thumbnail, and writes the
 * requested flavours while reporting progress in fifths. KindlegenThenAzw3 runs kindlegen first
 * and adds the built-in AZW3 only when kindlegen reports no failure. ChooseConverter picks among
 * these from the Writer setting. When that setting is empty, it uses StartsNatively, a
 * once-per-program launch probe, to decide whether kindlegen can run.
 */
#include "epub/converter.h"

#include "epub/package_writer.h"
#include "jobs/jobs.h"
#include "mobi/mobi_writer.h"
#include "model/settings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QMutex>
#include <QPainter>
#include <QProcess>

#include <algorithm>
#include <map>

namespace {

// Old readers show only JPEG (or GIF) covers: the cover goes in as a
// baseline JFIF JPEG without EXIF, transparent parts on white; height > 0
// scales it down to that height (the library's thumbnail).
QByteArray jpegOf(const QImage &picture, int height)
{
    // Painting onto an opaque white RGB32 canvas flattens any alpha, so transparent areas come out
    // white rather than black.
    QImage flat(picture.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter p(&flat);
        p.drawImage(0, 0, picture);
    }
    if (height > 0)
        flat = flat.scaledToHeight(height, Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(90);
    writer.setOptimizedWrite(false);
    writer.setProgressiveScanWrite(false);
    // A failed write yields an empty array, never a partial JPEG.
    return writer.write(flat) ? jpeg : QByteArray();
}

class BuiltinConverter final : public Converter {
public:
    BuiltinConverter(bool mobi, bool azw3, QString preface)
        : mobi_(mobi), azw3_(azw3), preface_(std::move(preface))
    {
    }

    // Errors here only go into notes; failure is never set, so a caller sees a read or write
    // problem as notes alone.
    ConverterResult Run(const ConverterTask &task, const std::function<void(const QString &)> &onOutput) override
    {
        ConverterResult result;
        auto say = [&](const QString &line) {
            if (onOutput)
                onOutput(line + QLatin1Char('\n'));
        };
        if (!preface_.isEmpty())
            say(preface_);
        say(QStringLiteral("内置写入器：读取EPUB目录 %1").arg(task.stagingDir));
        QElapsedTimer clock;
        clock.start();
        kmobi::MobiBook book;
        // The pages stay on the disk and are read as the writer comes to
        // each: a long novel's pages held at once are larger than its text.
        const kmobi::MobiStatus read = kmobi::ReadPackageFolder(task.stagingDir, book, true);
        if (read != kmobi::MobiStatus::Ok) {
            result.notes << QStringLiteral("内置写入器：%1").arg(kmobi::MobiStatusText(read));
            return result;
        }
        // The bar: reading the pages a fifth, each book written the rest.
        const int books = int(mobi_) + int(azw3_);
        int booksDone = 0;
        StepProgress(1, 5);
        // A cover that does not decode is left as its original bytes, and no thumbnail is made.
        if (const QImage cover = QImage::fromData(book.cover); !cover.isNull()) {
            book.cover = jpegOf(cover, 0);
            book.thumbnail = jpegOf(cover, 330);
        }
        book.docType = KindleTypeIsEbook() ? kmobi::KindleDocType::Ebook : kmobi::KindleDocType::PersonalDocument;
        auto write = [&](kmobi::MobiFlavour flavour, const QString &path) {
            const kmobi::MobiWriteResult written = kmobi::WriteMobiFiles(book, flavour, path);
            for (const QString &file : written.files)
                say(QStringLiteral("内置写入器：已写入 %1（%2 字节）").arg(file).arg(QFileInfo(file).size()));
            if (written.status != kmobi::MobiStatus::Ok)
                result.notes << QStringLiteral("内置写入器：%1").arg(kmobi::MobiStatusText(written.status));
            else if (written.files.size() > 1)
                result.notes << QStringLiteral("内置写入器：书太大，一个文件装不下，已分为 %1 个文件：%2")
                                    .arg(written.files.size())
                                    .arg(QFileInfo(written.files.front()).fileName() + QStringLiteral(" … ") +
                                         QFileInfo(written.files.back()).fileName());
            return written.files;
        };
        const auto wrote = [&] { StepProgress(1 + 4 * ++booksDone / std::max(books, 1), 5); };
        if (mobi_) {
            const QStringList files = write(kmobi::MobiFlavour::Joint, task.mobiPath);
            // Parts are recorded only for a MOBI split across several files; AZW3 parts are never
            // reported in parts.
            if (files.size() > 1)
                result.parts = files;
            wrote();
        }
        if (azw3_) {
            // Example: "book.mobi" becomes "book.azw3". A path without ".mobi" simply gets ".azw3"
            // appended to its full name.
            QString azw3 = task.mobiPath;
            if (azw3.endsWith(QLatin1String(".mobi")))
                azw3.chop(5);
            write(kmobi::MobiFlavour::Azw3, azw3 + QStringLiteral(".azw3"));
            wrote();
        }
        say(QStringLiteral("内置写入器：用时 %1 毫秒").arg(clock.elapsed()));
        return result;
    }

private:
    bool mobi_;
    bool azw3_;
    QString preface_;
};

// kindlegen makes the .mobi, then our writer adds the .azw3.
class KindlegenThenAzw3 final : public Converter {
public:
    // The inner writer is built with MOBI off and no preface, so it writes only the AZW3.
    explicit KindlegenThenAzw3(std::unique_ptr<Converter> kindlegen)
        : kindlegen_(std::move(kindlegen)), azw3_(false, true, QString())
    {
    }

    ConverterResult Run(const ConverterTask &task, const std::function<void(const QString &)> &onOutput) override
    {
        ConverterResult result = kindlegen_->Run(task, onOutput);
        if (!result.failure.isEmpty())
            return result;
        // Only the AZW3 notes are merged; parts and failure come from kindlegen's result alone.
        result.notes += azw3_.Run(task, onOutput).notes;
        return result;
    }

private:
    std::unique_ptr<Converter> kindlegen_;
    BuiltinConverter azw3_;
};

} // namespace

std::unique_ptr<Converter> MakeBuiltinConverter(bool alsoAzw3, const QString &preface)
{
    return std::make_unique<BuiltinConverter>(true, alsoAzw3, preface);
}

// Results are cached per absolute path for the whole process, including a false result. The mutex
// makes a concurrent caller wait for a probe already under way, which can take up to ten seconds.
bool StartsNatively(const QString &program)
{
    // One probe per program and process: a start that the kernel refuses
    // fails at once; one that works is stopped again.
    static QMutex mutex;
    static std::map<QString, bool> known;
    const QMutexLocker lock(&mutex);
    const QString key = QFileInfo(program).absoluteFilePath();
    if (const auto it = known.find(key); it != known.end())
        return it->second;
    bool started = false;
    if (QFileInfo(program).isExecutable()) {
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(program, {});
        started = probe.waitForStarted(10000);
        if (started) {
            probe.kill();
            probe.waitForFinished(5000);
        }
    }
    known[key] = started;
    return started;
}

QString WriterSetting()
{
    // Yields an empty string when the key is unset, which ChooseConverter treats as automatic
    // choice.
    return IniFile(SettingsPath()).ReadString(u"system", u"Writer", QString()).trimmed().toLower();
}

std::shared_ptr<Converter> ChooseConverter(const QString &writer, const QString &kindlegen, bool alsoAzw3)
{
    // Only "builtin" and the empty string are special. Any other value, such as "kindlegen", uses
    // kindlegen without probing it.
    const QString w = writer.trimmed().toLower();
    if (w == QLatin1String("builtin"))
        return MakeBuiltinConverter(alsoAzw3, QStringLiteral("使用内置MOBI写入器"));
    if (w.isEmpty() && !StartsNatively(kindlegen))
        return MakeBuiltinConverter(
            alsoAzw3, QStringLiteral("kindlegen 无法在本机直接运行，改用内置MOBI写入器（[system] Writer=kindlegen 可强制使用 kindlegen）"));
    std::unique_ptr<Converter> k = MakeKindlegenConverter(kindlegen);
    if (alsoAzw3)
        return std::make_shared<KindlegenThenAzw3>(std::move(k));
    // The unique_ptr converts implicitly to the shared_ptr return type.
    return k;
}
