#pragma once

#include "model/parameters.h"

#include <QString>
#include <QStringList>

#include <memory>

// Conversion between simplified and traditional Chinese with OpenCC's phrase
// dictionaries, and the script a finished text is written in.

// One opened OpenCC configuration. Converting is const and safe from several
// threads at once.
class ChineseConverter {
public:
    // The configuration and its dictionaries, from configFolder when given,
    // else from OpenCC's own data folder. Null with a message in error when
    // they cannot be read.
    static std::shared_ptr<const ChineseConverter> Open(ChineseConversion kind, QString *error,
                                                        const QString &configFolder = {});
    // The converter of OpenCC's own configuration, opened once per process
    // and kept (the preview converts each chapter it shows); a failure is
    // tried again on the next call.
    static std::shared_ptr<const ChineseConverter> Shared(ChineseConversion kind, QString *error);
    ~ChineseConverter();

    // Whole or nothing: on false (with a message) the lines are unchanged.
    bool ConvertLines(QStringList &lines, QString *error) const;
    // One text; on failure the text is unchanged.
    bool ConvertText(QString &text, QString *error) const;

private:
    struct Impl;
    explicit ChineseConverter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

enum class ChineseScript { Simplified, Traditional };

// The script of a text, as measured: how many of its characters are common
// characters found only in traditional text against those found only in
// simplified text. A text without either counts as simplified.
ChineseScript MeasureChineseScript(const QStringList &lines);
ChineseScript MeasureChineseScript(QStringView text);

// "zh-Hans" or "zh-Hant".
QString ChineseLanguageTag(ChineseScript script);
