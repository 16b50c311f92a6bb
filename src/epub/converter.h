#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

// The step after the EPUB: something that turns BOOK.epub into BOOK.mobi.
// The conversion job knows only this interface; kindlegen is one converter.

struct ConverterTask {
    QString workDir;    // output folder, the converter's working folder
    QString stagingDir; // this run's own folder, for files of the converter's
    QString epubPath;   // the finished .epub
    QString mobiPath;   // where the result must appear
    bool keepFiles = false;   // leave the converter's own files in workDir (diagnosis)
    std::chrono::milliseconds timeLimit = std::chrono::minutes(20);
};

struct ConverterResult {
    QString failure;    // a message that ends the job before any output was made
    QStringList notes;  // lines for the memo after the converter's own output
    // A book too large for one file comes as parts instead of mobiPath.
    QStringList parts;
};

class Converter {
public:
    virtual ~Converter() = default;
    // Output arrives through onOutput as it comes; success is a file at
    // task.mobiPath, which the caller checks.
    virtual ConverterResult Run(const ConverterTask &task, const std::function<void(const QString &)> &onOutput) = 0;
};

// kindlegen (or a program with its command line) at program, copied into the
// output folder as "kindlegen" for the run and removed afterwards. When a
// file of that name already stands there and is not this program, it is left
// alone and the copy goes into the staging folder instead.
std::unique_ptr<Converter> MakeKindlegenConverter(const QString &program);

// Our own Kindle writer: BOOK.mobi (MOBI 6 + KF8) from the package folder of
// the run, and with alsoAzw3 BOOK.azw3 beside it. preface, when given, is
// the memo's first line.
std::unique_ptr<Converter> MakeBuiltinConverter(bool alsoAzw3, const QString &preface = QString());

// The writer for a run: "builtin", "kindlegen", or empty for kindlegen where
// it starts natively and the built-in writer where it does not. With
// alsoAzw3 and kindlegen, the built-in writer adds BOOK.azw3 afterwards.
std::shared_ptr<Converter> ChooseConverter(const QString &writer, const QString &kindlegen, bool alsoAzw3);

// Whether the kernel starts program as it is (no emulator); probed once.
bool StartsNatively(const QString &program);

// Key Writer in section [system] of the settings, lower case; empty when unset.
QString WriterSetting();
