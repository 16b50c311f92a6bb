#pragma once

// Helpers of the Kindle writer's tests: mobitool as the outside reader,
// books to convert, and a small reader of our own for the bytes of a file.

#include "mobi/mobi_writer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

// ---- the outside reader ----
bool haveMobitool();
QString mobitool(const QStringList &args);
QByteArray readAll(const QString &path);
// What a reader shows of a page: the text without tags, entities or blanks.
QString visibleText(const QByteArray &html);
QByteArray bodyOf(const QByteArray &xhtml);

// ---- books to convert ----
struct PackagedBook {
    QTemporaryDir dir;
    QString folder;   // the unpacked package
    int chapters = 0;
    QStringList chapterNames;
};
// The package tree the EPUB writer makes for a text file, with a cover.
void packageText(const QString &txt, PackagedBook &book);
QString writeBook(const PackagedBook &book, kmobi::MobiFlavour flavour, const QString &name);
// A made-up book of a few short chapters in two volumes.
kmobi::MobiBook smallBook(int chapters = 4);
QString writeTemp(const QTemporaryDir &dir, const kmobi::MobiBook &book, kmobi::MobiFlavour flavour,
                  const QString &name);

// ---- a reader for what mobitool cannot check ----
quint32 be(const QByteArray &b, qsizetype at, int width);
quint32 forwardVarlen(const QByteArray &b, qsizetype &at);
QList<QByteArray> pdbRecords(const QByteArray &file);

// One entry of an index as a reader decodes it: its label, and per tag the
// values, group after group.
struct DecodedEntry {
    QByteArray label;
    quint8 control = 0;
    QMap<int, QList<quint32>> values;
};
std::vector<DecodedEntry> decodeIndex(const QList<QByteArray> &records, int head);
// The labels of the NCX index of the part whose record 0 is records[base].
QStringList ncxLabels(const QList<QByteArray> &records, int base);
// The EXTH entries of a record 0, by type.
QMultiMap<quint32, QByteArray> exthOf(const QByteArray &record0);
// Where each part's record 0 stands: the MOBI 6 one (or the only one)
// first, then the KF8 one of a joint file.
QList<int> partStarts(const QList<QByteArray> &records);
