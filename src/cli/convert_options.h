#pragma once

#include "model/parameters.h"

#include <QString>
#include <QStringList>

// What the command line asks for, already applied to a parameter record.
struct ConvertOptions {
    bool outline = false;
    bool explain = false;   // with the outline: why each heading was taken, on standard error
    bool help = false;
    bool version = false;
    QString book;           // the one book, when only one file is given
    QStringList inputs;     // every BOOK.txt and DIR given
    bool batch = false;     // several books or a folder: one child process per book
    LoadMode encoding = LoadMode::Auto;
    MobiParm parm;          // panel design values, option switches from the settings, then the options
    QString title;          // empty: the file's base name
    bool titleSet = false;
    QString author;         // empty: the text's own, else the default
    QString coverImage;     // empty: the default cover with the title
    bool makeMobi = true;
    QString writer;         // --writer: builtin or kindlegen; empty: the settings decide
    bool azw3 = false;      // --azw3: BOOK.azw3 beside BOOK.mobi
    QString adList;         // --adlist: a rule list file for the ad pass
    bool adLog = false;
    bool keepAuthorNotes = false;   // --keep-author-notes
    QStringList junkOff;            // --junk-off: detector ids
    bool junkOffGiven = false;   // --junk-off was given (none: every detector on)
    bool noSmart = false;   // the rules alone: no heading shapes weighed against them
    QString serveFolder;    // --serve: share this folder instead of converting
    int port = 8080;
    QString bindAddress;    // --bind: the one address to serve on (empty: all)
    int jobs = 0;           // -j: books at once (0: the number of cores)
    bool recurse = false;   // -r: the subfolders of a folder too
    bool force = false;     // convert books whose outputs are newer than the source
    QString report;         // --report: the summary as JSON
    bool resultLine = false;   // the batch's child: the outcome as JSON on the last line of standard output
    // The options a batch hands to each book's own run, as --name=value.
    QStringList forwarded;
};

// Parses argv (without the program name). On a usage error returns false and
// sets error to a one-line reason.
bool ParseConvertOptions(const QStringList &args, ConvertOptions &options, QString &error);

QString ConvertUsage();

// The options that shape a book's outputs, as its owner record keeps them:
// the forwarded options as given, without those that only choose which
// files are made (a missing file is found by looking).
QString OutputOptionsKey(const ConvertOptions &options);

// The author field's design text.
QString DefaultAuthor();
