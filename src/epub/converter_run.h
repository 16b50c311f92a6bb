#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// The outside converter (kindlegen 2.9 or one with the same command line).

// The converter the program carries: the file named by key "converter" in
// section [system] of the settings when set, else the kindlegen beside the
// program (tools/kindlegen).
QString CarriedConverterPath();

// Writes the converter to target with its run bit, replacing a file of that
// name. False when it could not be written.
bool PlaceConverter(const QString &source, const QString &target);

struct ConverterRun {
    bool started = false;
    bool timedOut = false;
    QString output;
};

// Runs program with args in workDir, without a shell. Output and errors are
// merged and read in chunks of at most 255 bytes; each chunk, decoded as
// UTF-8, is handed to onChunk as it arrives. A program still running after
// timeLimit is killed. A 32-bit x86 program the kernel cannot start runs
// under qemu-i386 when that is installed.
ConverterRun RunDos(const QString &program, const QStringList &args, const QString &workDir,
                    const std::function<void(const QString &)> &onChunk, std::chrono::milliseconds timeLimit);
