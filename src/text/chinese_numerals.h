#pragma once

#include <QString>

// Whether every character is one of 零〇一二三四五六七八九十百千万; true for the
// empty text.
bool IsChnNum(QStringView text);

// The value of a numeral text, never negative (clamped at the Integer limit).
// Two or more digits alone read digit by digit (一〇五 = 105); anything else
// by place value, where 十, 百 and 千 multiply the digit before them (one when
// there is none) and 万 multiplies everything before it.
int ChnToInt(QStringView text);
