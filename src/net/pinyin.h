#pragma once

#include <QByteArray>
#include <QString>

// A download name in plain ASCII letters: GBK bytes read left to right;
// ASCII letters, digits and ( ) - _ stay, other single bytes go; every
// double-byte character becomes a piece and a blank: numbered forms their
// number, full-width letters and digits their ASCII form, Greek letters their
// Latin name, Chinese characters their toneless Hanyu Pinyin syllable in
// capitals (ü as V, at most 6 letters), anything else "!". Cut to limit.
QString ToPinyin(const QByteArray &gbk, int limit);

// The text in GBK, with "?" for what GBK cannot hold.
QByteArray ToGbk(const QString &text);

// The toneless syllable of one character in capitals, or the empty text when
// it has none.
QString PinyinSyllable(char32_t c);
