#pragma once

#include "model/outline.h"

#include <QStringList>

// Made-up books for the heading tests: a title page, then entries.
inline const QString kStoryLine = QStringLiteral("他沿着河岸走了很久，直到天色暗下来。");

// Each entry is a heading (or any line) followed by two lines of story text;
// entries starting with "|" stand alone, without text after them.
inline QStringList MadeUpBook(const QStringList &entries)
{
    QStringList lines{QStringLiteral("书名"), QStringLiteral("作者：某人"), QString()};
    for (const QString &e : entries) {
        if (e.startsWith(u'|')) {
            lines << e.mid(1);
            continue;
        }
        lines << e << kStoryLine << kStoryLine;
    }
    return lines;
}

// An outline's volume and chapter titles as shown.
struct OutlineNames {
    QStringList volumes;
    QStringList chapters;
};

inline OutlineNames NamesOf(const TocDocument &toc)
{
    OutlineNames names;
    for (const TocVolume &v : toc) {
        names.volumes << DecodeName(v.juanName);
        for (const TocChapter &c : v.list)
            names.chapters << DecodeName(c.item);
    }
    return names;
}
