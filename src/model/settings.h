#pragma once

#include <QString>

// Kavor.ini beside the executable, or, where that folder cannot be written
// (an installed copy), Kavor/Kavor.ini in the user's configuration folder
// (~/.config or $XDG_CONFIG_HOME). Every write goes to the file at once, and
// every read sees the file as it is now: a read parses the file only when it
// changed since the last parse (its inode, size or times differ), so reading
// all options of a big file costs one parse, not one per key. Section and key
// names compare without regard to letter case. Only a regular file of at most
// 4 MB is read; anything else reads as every key missing and is never
// overwritten.

QString ExecutableFolder();      // with a trailing separator
QString SettingsPath();          // SettingsPathFor(ExecutableFolder())
// Where the settings of a program in programFolder are kept.
QString SettingsPathFor(const QString &programFolder);

// Tests and tools point the settings elsewhere; an empty folder restores the
// executable's folder.
void SetSettingsFolder(const QString &folder);

class IniFile {
public:
    explicit IniFile(QString path) : path_(std::move(path)) {}

    bool Exists() const;
    // Why the file is not read (a FIFO, a device, too large); empty when it
    // is read or missing.
    QString Problem() const;
    // How many times any settings file was parsed in this process.
    static quint64 ParseCount();
    QString ReadString(QStringView section, QStringView key, const QString &def) const;
    // Decimal integers only; anything else (a word, an empty value) gives def.
    int ReadInteger(QStringView section, QStringView key, int def) const;
    // An integer: non-zero is true. Non-numeric gives def.
    bool ReadBool(QStringView section, QStringView key, bool def) const;

    // Each write reaches the disk (atomically replacing the file) before it
    // returns; false when the file system refused it.
    bool WriteString(QStringView section, QStringView key, const QString &value) const;
    bool WriteInteger(QStringView section, QStringView key, int value) const;
    bool WriteBool(QStringView section, QStringView key, bool value) const;

private:
    QString path_;
};

// Key KindleType in section [system]: "EBOK" files the Kindle books we write
// as bought e-books; anything else, or nothing, as personal documents (PDOC),
// which later Kindles show with their cover when sideloaded.
bool KindleTypeIsEbook();
