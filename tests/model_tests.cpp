/*
 * Tests for the settings file, reading regular files, replacing files through partial files, name
 * encoding, and the outline. Most settings tests open a SettingsFolder and then work on
 * SettingsPath(). The IniFile tests check reads by Windows profile rules and writes straight to
 * the file. They also check one parse per file version, refusal of FIFOs and oversized files, and
 * moving to the user's config folder when the program folder cannot be written. ReadOnlyFolder
 * provides that unwritable folder both for an ordinary user and for root.
 */
#include "model/file_io.h"
#include "model/outline.h"
#include "model/parameters.h"
#include "model/settings.h"
#include "test_support.h"

#include <QCoreApplication>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

TEST(Settings, FirstWriteCreatesOnlyThatKey)
{
    SettingsFolder folder;
    IniFile ini(SettingsPath());
    // A read on a missing file gives the default without creating the file.
    EXPECT_FALSE(ini.Exists());
    EXPECT_EQ(ini.ReadInteger(u"system", u"FM", 7), 7);
    ASSERT_TRUE(ini.WriteInteger(u"system", u"FM", 2));
    QFile f(SettingsPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The first write creates the file holding exactly that section and key.
    EXPECT_EQ(f.readAll(), QByteArray("[system]\nFM=2\n"));
}

namespace {

// A folder nobody may write: taken away from its owner, or for root (whom
// permissions do not stop) a read-only file system mounted over it.
class ReadOnlyFolder {
public:
    // settings: a Kavor.ini the folder holds (none when empty).
    explicit ReadOnlyFolder(const QByteArray &settings = {})
    {
        if (::geteuid() != 0) {
            // For an ordinary user the settings go in first, because once the folder is 0555 no
            // file can be added to it.
            writeSettings(settings);
            ::chmod(QFile::encodeName(dir_.path()).constData(), 0555);
            ready_ = true;
        } else {
            // For root a 64 KB tmpfs is mounted over the folder and written to. Only then is it
            // remounted read-only, so the folder is ready only if both mounts succeed.
            mounted_ = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", dir_.path()}) == 0;
            writeSettings(settings);
            ready_ = mounted_ && QProcess::execute("mount", {"-o", "remount,ro", dir_.path()}) == 0;
        }
    }
    ~ReadOnlyFolder()
    {
        // The folder is unmounted and made writable again, so QTemporaryDir can remove it.
        if (mounted_)
            QProcess::execute("umount", {dir_.path()});
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    }
    bool Ready() const { return ready_; }
    QString Path() const { return dir_.path(); }

private:
    void writeSettings(const QByteArray &settings) const
    {
        QFile f(dir_.filePath("Kavor.ini"));
        // An empty settings argument leaves the folder without a Kavor.ini.
        if (!settings.isEmpty() && f.open(QIODevice::WriteOnly))
            f.write(settings);
    }

    QTemporaryDir dir_;
    bool ready_ = false, mounted_ = false;
};

} // namespace

TEST(Settings, AProgramFolderThatCannotBeWrittenKeepsThemInTheUsersConfigFolder)
{
    QTemporaryDir config, program;
    // The caller's XDG_CONFIG_HOME is saved so it can be put back, or left unset, at the end.
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // A writable program folder keeps its settings file beside the program.
    EXPECT_EQ(SettingsPathFor(program.path()), program.path() + "/Kavor.ini");

    ReadOnlyFolder installed;
    if (installed.Ready()) {
        const QString path = SettingsPathFor(installed.Path());
        // A read-only program folder moves the settings to Kavor/Kavor.ini under the user's config
        // folder.
        EXPECT_EQ(path, config.path() + "/Kavor/Kavor.ini");
        // Its folder is made by the first write.
        EXPECT_TRUE(IniFile(path).WriteString(u"system", u"dir", "/books"));
        EXPECT_EQ(IniFile(SettingsPathFor(installed.Path())).ReadString(u"system", u"dir", {}), "/books");
    }
    // A copy that brought its settings along keeps them, read from the
    // user's folder from then on.
    QTemporaryDir otherConfig;
    // A fresh config folder, so the file written by the first case cannot answer the next read.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(otherConfig.path()));
    ReadOnlyFolder portable("[system]\ndir=/portable\n");
    if (portable.Ready()) {
        const QString path = SettingsPathFor(portable.Path());
        EXPECT_EQ(path, otherConfig.path() + "/Kavor/Kavor.ini");
        // otherConfig starts empty, so /portable can only have come from the Kavor.ini placed in
        // the read-only folder.
        EXPECT_EQ(IniFile(path).ReadString(u"system", u"dir", {}), "/portable");
    }
    // isNull tells an unset variable from one set to an empty value.
    if (before.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", before);
    // The skip comes after the environment is restored, so skipping leaves nothing changed.
    if (!installed.Ready())
        GTEST_SKIP() << "no read-only folder here: root may not mount one";
}

TEST(Settings, ReadsByWindowsProfileRules)
{
    SettingsFolder folder;
    writeBytes(SettingsPath(),
               "garbage line without equals\n"
               "orphan=before any section\n"
               "[SYSTEM]\r\n"
               "  Net = 2 \r\n"
               "num=yes\r\n"
               "EPUB=0\r\n"
               "EPUB=1\r\n"
               "ItemTop=\r\n"
               "; comment=1\r\n"
               "dir=/tmp/书库/\r\n"
               "[MackBook]\n"
               "Space=0\n"
               "TextSize=1.5\n");
    IniFile ini(SettingsPath());
    EXPECT_TRUE(ini.ReadBool(u"system", u"net", false));       // 2 is true, names ignore case
    EXPECT_FALSE(ini.ReadBool(u"system", u"NUM", false));      // a word gives the default
    EXPECT_TRUE(ini.ReadBool(u"system", u"num", true));
    EXPECT_FALSE(ini.ReadBool(u"system", u"EPUB", true));      // the first of duplicate keys
    EXPECT_TRUE(ini.ReadBool(u"system", u"ItemTop", true));    // empty gives the default
    // A key before any section header belongs to no section.
    EXPECT_EQ(ini.ReadString(u"system", u"orphan", QStringLiteral("d")), QStringLiteral("d"));
    // A line starting with a semicolon is a comment, not a key.
    EXPECT_EQ(ini.ReadString(u"system", u"; comment", QStringLiteral("d")), QStringLiteral("d"));
    // The value keeps its trailing slash and its non-ASCII characters.
    EXPECT_EQ(ini.ReadString(u"system", u"dir", {}), QStringLiteral("/tmp/书库/"));
    // Section names ignore case: [MackBook] answers to "mackbook".
    EXPECT_EQ(ini.ReadInteger(u"mackbook", u"space", 3), 0);

    TBookPram book;
    // ReadTypography reads the [MackBook] section. ItemSize is absent there, so it keeps 1.2.
    ReadTypography(book);
    EXPECT_EQ(book.TextSisz, QStringLiteral("1.5"));
    EXPECT_EQ(book.ItemSize, QStringLiteral("1.2"));
    EXPECT_EQ(book.Space, 0);
}

TEST(Settings, AbsurdTypographyIsKeptWithinBounds)
{
    const struct {
        const char *ini;
        const char *text, *item, *paragraph, *line;
        int space;
    } cases[] = {
        {"Space=2147483647\nTextSize=1e9\nItemSize=0\nduanSize=-3\nLineSize=nan", "5", "0.5", "0", "1.2", 21},
        {"Space=-5\nTextSize=big;}\nItemSize= 1.4 \nduanSize=0.5\nLineSize=99", "1", "1.4", "0.5", "5", 1},
        {"TextSize=0\nLineSize=0.2", "0.5", "1.2", "0", "1", 3},
        {"Space=4\nTextSize=1.1", "1.1", "1.2", "0", "1.2", 4},
    };
    // The cases show the bounds. Space is kept within 1 to 21, with 3 when absent. TextSize is
    // kept within 0.5 to 5, and an unreadable value gives 1. ItemSize is at least 0.5 and trimmed
    // of blanks. duanSize is at least 0. LineSize is kept within 1 to 5, and NaN gives 1.2.
    for (const auto &c : cases) {
        SettingsFolder folder;
        writeBytes(SettingsPath(), QByteArray("[MackBook]\n") + c.ini + "\n");
        TBookPram book;
        ReadTypography(book);
        EXPECT_EQ(book.TextSisz, c.text) << c.ini;
        EXPECT_EQ(book.ItemSize, c.item) << c.ini;
        EXPECT_EQ(book.DuanSize, c.paragraph) << c.ini;
        EXPECT_EQ(book.HangSize, c.line) << c.ini;
        EXPECT_EQ(book.Space, c.space) << c.ini;
    }
}

TEST(Settings, WritesThroughWithoutCache)
{
    SettingsFolder folder;
    writeBytes(SettingsPath(), "[System]\nFM=2\n\n[Killad]\nnet=0\n");
    // Two objects on one file: b must see a's write, so neither keeps its own copy.
    IniFile a(SettingsPath()), b(SettingsPath());
    ASSERT_TRUE(a.WriteString(u"SYSTEM", u"dir", QStringLiteral("/home/读者/书/")));
    // The section and key are written in one case and read in another.
    EXPECT_EQ(b.ReadString(u"system", u"DIR", {}), QStringLiteral("/home/读者/书/"));
    ASSERT_TRUE(a.WriteBool(u"system", u"fm", false));        // replaces, keeps the key's spelling
    ASSERT_TRUE(a.WriteString(u"new", u"k", QStringLiteral("line\nbreak")));
    // A line break in a value is stored as a space, because a value fills one line.
    EXPECT_EQ(b.ReadString(u"new", u"k", {}), QStringLiteral("line break"));
    QFile f(SettingsPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The replaced key keeps the file's spellings "[System]" and "FM". The new key goes at the end
    // of its section, before the blank line, and the new section goes at the end of the file.
    EXPECT_EQ(f.readAll(), QByteArray("[System]\nFM=0\ndir=/home/读者/书/\n\n[Killad]\nnet=0\n[new]\nk=line break\n"));
}

TEST(Settings, ABigFileIsParsedOncePerVersion)
{
    SettingsFolder folder;
    // Close to the cap: the keys last, after 3.5 MB of one long section.
    QByteArray big = "[Padding]\n";
    // Keys of about 50 bytes are added until the file passes 3.5 MB.
    for (int i = 0; big.size() < 3500000; ++i)
        big += "key" + QByteArray::number(i) + "=" + QByteArray(40, 'x') + "\n";
    writeBytes(SettingsPath(), big + "[system]\nnum=0\nItemTop=0\n[MackBook]\nSpace=5\n");
    // ParseCount counts parses across all IniFile objects.
    const quint64 before = IniFile::ParseCount();
    MobiParm p;
    for (int round = 0; round < 3; ++round)
        ReadOptionSwitches(p);
    // Three rounds of switches and a read through a new IniFile together parse the big file once,
    // so the parsed copy is shared between objects.
    EXPECT_EQ(IniFile(SettingsPath()).ReadInteger(u"MackBook", u"Space", 3), 5);
    EXPECT_FALSE(p.TXTPram.zhang.CH);
    EXPECT_FALSE(p.TXTPram.zhang.IsTop);
    EXPECT_EQ(IniFile::ParseCount() - before, 1u);

    // A write is in the file at once and the next read sees it.
    ASSERT_TRUE(IniFile(SettingsPath()).WriteBool(u"system", u"num", true));
    ReadOptionSwitches(p);
    EXPECT_TRUE(p.TXTPram.zhang.CH);
    EXPECT_TRUE(fileBytes(SettingsPath()).contains("\nnum=1\n"));
    // So does a change by another program, even one of the same size made
    // within the same tick of the file clock.
    QByteArray edited = fileBytes(SettingsPath());
    // "num=1" becomes "num=0", so the size stays the same. Opening with ReadWrite overwrites in
    // place without truncating.
    edited.replace("num=1", "num=0");
    {
        QFile f(SettingsPath());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write(edited);
    }
    ReadOptionSwitches(p);
    EXPECT_FALSE(p.TXTPram.zhang.CH);
    // Three parses in all: the first, one after the write, and one after the outside edit.
    EXPECT_EQ(IniFile::ParseCount() - before, 3u);
}

TEST(Settings, WhatIsNoRegularFileReadsAsDefaultsAtOnceAndIsKept)
{
    SettingsFolder folder;
    // Opening a FIFO for reading would wait for a writer, so it stands in the settings path.
    ASSERT_EQ(::mkfifo(QFile::encodeName(SettingsPath()).constData(), 0600), 0);
    QElapsedTimer clock;
    clock.start();
    IniFile ini(SettingsPath());
    EXPECT_EQ(ini.ReadInteger(u"system", u"FM", 7), 7);
    // The write is refused, and Problem names the path.
    EXPECT_FALSE(ini.WriteInteger(u"system", u"FM", 2));
    EXPECT_TRUE(ini.Problem().contains(SettingsPath())) << ini.Problem().toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(SettingsPath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));   // not replaced by the write
    // Under ten seconds shows the FIFO was never opened and waited on.
    EXPECT_LT(clock.elapsed(), 10000);   // not stuck on the FIFO

    // Past the cap: all defaults, and the file is not cut down by a write.
    QFile::remove(SettingsPath());
    // One byte of padding past the cap follows the section, so the whole file is too large.
    const QByteArray huge = "[system]\nnum=0\n" + QByteArray(kSettingsFileCap, ';');
    writeBytes(SettingsPath(), huge);
    // Although num=0 is in the file, the read gives the default true.
    EXPECT_TRUE(IniFile(SettingsPath()).ReadBool(u"system", u"num", true));
    EXPECT_FALSE(IniFile(SettingsPath()).WriteBool(u"system", u"num", true));
    // The refused write leaves the oversized file at its full size.
    EXPECT_EQ(QFileInfo(SettingsPath()).size(), huge.size());
    EXPECT_FALSE(IniFile(SettingsPath()).Problem().isEmpty());
}

TEST(FileIo, OnlyRegularFilesWithinTheCapAreRead)
{
    QTemporaryDir dir;
    writeBytes(dir.filePath("small"), "abc");
    // 1001 bytes, one past the cap of 1000 used below.
    writeBytes(dir.filePath("large"), QByteArray(1001, 'x'));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(dir.filePath("small"), dir.filePath("link")));
    const struct {
        QString path;
        ReadStatus status;
        QByteArray bytes;
    } cases[] = {
        {dir.filePath("small"), ReadStatus::Ok, "abc"},
        {dir.filePath("link"), ReadStatus::Ok, "abc"},   // a link to a file reads as the file
        {dir.filePath("large"), ReadStatus::TooLarge, {}},
        {dir.filePath("fifo"), ReadStatus::NotRegular, {}},
        {"/dev/zero", ReadStatus::NotRegular, {}},
        {dir.path(), ReadStatus::NotRegular, {}},
        {dir.filePath("missing"), ReadStatus::Missing, {}},
    };
    for (const auto &c : cases) {
        // Each case starts with stale bytes, so the check also shows that every failure leaves
        // bytes empty.
        QByteArray bytes = "left over";
        EXPECT_EQ(ReadRegularFile(c.path, 1000, bytes), c.status) << c.path.toStdString();
        EXPECT_EQ(bytes, c.bytes) << c.path.toStdString();
        // ReadStatusText is empty only for Ok.
        EXPECT_EQ(ReadStatusText(c.status, c.path, 1000).isEmpty(), c.status == ReadStatus::Ok);
    }
}

TEST(FileIo, APartialFileReplacesOnlyWhenCommitted)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("book.epub");
    writeBytes(target, "older");
    {
        PartialFile f(target);
        ASSERT_TRUE(f.IsOpen()) << f.Error().toStdString();
        // The partial file's name must pass IsPartialFileName and carry this process's id.
        EXPECT_TRUE(IsPartialFileName(QFileInfo(f.Path()).fileName()));
        EXPECT_EQ(PartialFileOwner(QFileInfo(f.Path()).fileName()), QCoreApplication::applicationPid());
        EXPECT_TRUE(f.Write("newer"));
        // The target keeps its old bytes while the partial file is written.
        EXPECT_EQ(fileBytes(target), "older");
    }   // dropped unfinished
    // Leaving the scope without committing removes the partial file. Hidden entries are listed
    // because a partial file's name starts with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"book.epub"});

    // A link at the final name is replaced itself; its target is untouched.
    writeBytes(dir.filePath("elsewhere"), "someone else's");
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), dir.filePath("log.txt")));
    QString why;
    // The link at log.txt is replaced by a regular file, and the file it pointed to is untouched.
    ASSERT_TRUE(WriteFileReplacing(dir.filePath("log.txt"), "the log", &why)) << why.toStdString();
    EXPECT_FALSE(QFileInfo(dir.filePath("log.txt")).isSymLink());
    EXPECT_EQ(fileBytes(dir.filePath("log.txt")), "the log");
    EXPECT_EQ(fileBytes(dir.filePath("elsewhere")), "someone else's");
    // A folder at the final name stays; the write fails with the reason.
    QDir().mkpath(dir.filePath("folder.mobi"));
    // A folder at the target name makes the write fail and fill in the reason; the folder is left
    // in place.
    EXPECT_FALSE(WriteFileReplacing(dir.filePath("folder.mobi"), "x", &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(QFileInfo(dir.filePath("folder.mobi")).isDir());

    // Only the form with a leading dot, a number and a dash, and the kavor-part ending counts as a
    // partial file.
    for (const char *name : {".a.epub.12-abcdef.kavor-part", "a.epub.12-abcdef.kavor-part", ".a.epub.part"})
        EXPECT_EQ(IsPartialFileName(name), QByteArray(name) == ".a.epub.12-abcdef.kavor-part") << name;
    // The owner is the number before the dash, even when the name holds several dots.
    EXPECT_EQ(PartialFileOwner(".a.b.c.epub.4321-abcdef.kavor-part"), 4321);
}

TEST(Settings, OptionSwitchesDefaultTrue)
{
    SettingsFolder folder;
    MobiParm p;
    ReadOptionSwitches(p);
    // With no settings file all five switches are on.
    EXPECT_TRUE(p.RunPram.NetImae && p.TXTPram.zhang.CH && p.RunPram.SaveEpup && p.TXTPram.zhang.AutoDelAd &&
                p.TXTPram.zhang.IsTop);
    // A value of 0 turns num and ItemTop off.
    writeBytes(SettingsPath(), "[system]\nnum=0\nItemTop=0\n");
    ReadOptionSwitches(p);
    EXPECT_FALSE(p.TXTPram.zhang.CH);
    EXPECT_FALSE(p.TXTPram.zhang.IsTop);
}

TEST(Names, Base64WithLineBreaksRoundTrips)
{
    const QString longName = QStringLiteral("第一卷 这是一个很长很长的卷名它的UTF8字节超过五十七个字节");
    // More than 57 UTF-8 bytes, so the encoding needs more than one 76-character line.
    ASSERT_GT(longName.toUtf8().size(), 57);
    const QString stored = EncodeName(longName);
    EXPECT_TRUE(stored.contains(QLatin1String("\r\n")));
    // 57 bytes encode to exactly 76 base64 characters, so the first CRLF comes after them.
    EXPECT_EQ(stored.indexOf(QLatin1String("\r\n")), 76);
    EXPECT_EQ(DecodeName(stored), longName);
    // A short name is plain base64 of its UTF-8 bytes with padding and no line break.
    EXPECT_EQ(EncodeName(QStringLiteral("卷首")), QStringLiteral("5Y236aaW"));
    EXPECT_EQ(EncodeName(QStringLiteral("a")), QStringLiteral("YQ=="));

    // DisplayName shows what follows the first '|', and DecodeName keeps the whole name.
    EXPECT_EQ(DisplayName(EncodeName(QStringLiteral("A|B"))), QStringLiteral("B"));
    EXPECT_EQ(DisplayName(EncodeName(QStringLiteral("A|B|C"))), QStringLiteral("B|C"));
    EXPECT_EQ(DecodeName(EncodeName(QStringLiteral("A|B"))), QStringLiteral("A|B"));
}

namespace {

TocDocument threeVolumes()
{
    // A (chapters at 1, 10, 20), B (30, 40), C (50)
    TocDocument toc;
    toc.append(TocVolume{EncodeName(QStringLiteral("A")), 0, 0, {{"", 1, 0, 0}, {"", 10, 0, 0}, {"", 20, 0, 0}}});
    toc.append(TocVolume{EncodeName(QStringLiteral("B")), 29, 0, {{"", 30, 0, 0}, {"", 40, 0, 0}}});
    toc.append(TocVolume{EncodeName(QStringLiteral("C")), 49, 0, {{"", 50, 0, 0}}});
    Renumber(toc, 60);
    return toc;
}

} // namespace

TEST(Outline, RenumberSetsNextAcrossVolumesAndDropsEmpty)
{
    TocDocument toc = threeVolumes();
    EXPECT_EQ(toc[0].list[2].next, 30);   // first chapter of B, not B's heading line
    EXPECT_EQ(toc[1].list[1].next, 50);
    // The last chapter's next is the end value passed to Renumber.
    EXPECT_EQ(toc[2].list[0].next, 60);
    // Chapter ids count from 1 within each volume: B's second chapter is 2, not 5.
    EXPECT_EQ(toc[1].list[1].id, 2);

    toc[1].list.clear();
    Renumber(toc, 60);
    // A volume left with no chapters is dropped by Renumber.
    ASSERT_EQ(toc.size(), 2);
    // C moves to second place and its id follows.
    EXPECT_EQ(toc[1].id, 2);
    // A's last chapter now points at C's first chapter, 50.
    EXPECT_EQ(toc[0].list[2].next, 50);
}

TEST(Outline, NodeTextsCarryTheTreeKeys)
{
    const TocDocument toc = threeVolumes();
    // The node text is JSON holding the volume's encoded name, its line, its id and its chapter
    // list.
    const QJsonObject v = QJsonDocument::fromJson(VolumeNodeText(toc[1]).toUtf8()).object();
    EXPECT_EQ(v.value("juanName").toString(), EncodeName(QStringLiteral("B")));
    EXPECT_EQ(v.value("Page").toInt(), 29);
    EXPECT_EQ(v.value("id").toInt(), 2);
    EXPECT_EQ(v.value("list").toArray().size(), 2);
    const QJsonObject c = QJsonDocument::fromJson(ChapterNodeText(toc[1].list[0]).toUtf8()).object();
    EXPECT_EQ(c.value("Page").toInt(), 30);
    EXPECT_EQ(c.value("next").toInt(), 40);
    EXPECT_EQ(NodeTextId(ChapterNodeText(toc[1].list[1])), 2);
    // NodeTextId gives -1 for empty text, a non-object, a string id, a fractional id or text that
    // is not JSON.
    for (const char *bad : {"", "[]", "{\"id\":\"2\"}", "{\"id\":1.5}", "not json"})
        EXPECT_EQ(NodeTextId(QString::fromUtf8(bad)), -1) << bad;
}
