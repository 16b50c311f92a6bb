/*
 * Finds, places and runs the outside converter. CarriedConverterPath picks the program from the
 * settings or from the build or installed tree. PlaceConverter copies it into place through a
 * ".part" file. RunDos starts it with merged output, falling back to qemu-i386 for a 32-bit x86
 * ELF that does not start. It passes output on in chunks as it arrives and kills the program at
 * the deadline or on cancellation.
 */
#include "epub/converter_run.h"

#include "jobs/jobs.h"

#include "model/settings.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

bool isX86_32Elf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // A file shorter than 20 bytes, or one that cannot be opened, counts as not this kind.
    const QByteArray h = f.read(20);
    // ELF magic, 32-bit class, machine EM_386 (3, little-endian)
    return h.size() == 20 && h.startsWith("\x7F" "ELF") && h[4] == 1 && h[18] == 3 && h[19] == 0;
}

} // namespace

QString CarriedConverterPath()
{
    const QString chosen = IniFile(SettingsPath()).ReadString(u"system", u"converter", QString());
    if (!chosen.isEmpty())
        return chosen;
    // Beside the program in a build; in an installed tree in libexec/kavor/.
    const QString beside = ExecutableFolder() + QStringLiteral("tools/kindlegen");
    const QString installed = ExecutableFolder() + QStringLiteral(KAVOR_LIBEXEC_FROM_BIN "kindlegen");
    // The installed copy is used only when the build copy is absent. Otherwise the build path is
    // returned even if nothing is there, and the caller finds no file.
    if (!QFileInfo::exists(beside) && QFileInfo::exists(installed))
        return QFileInfo(installed).absoluteFilePath();
    return beside;
}

bool PlaceConverter(const QString &source, const QString &target)
{
    const QFileInfo from(source), to(target);
    if (!from.isFile())
        return false;
    // Copying a file onto itself would end with removing the target, which is the source.
    if (to.exists() && from.canonicalFilePath() == to.canonicalFilePath())
        return true;   // the converter already stands there: nothing to copy
    // The copy goes to a ".part" file first, so the target is only ever replaced by a complete
    // copy. An old ".part" is removed first, since QFile::copy does not overwrite.
    const QString partial = target + QStringLiteral(".part");
    QFile::remove(partial);
    if (!QFile::copy(source, partial))
        return false;
    QFile::setPermissions(partial, QFile::permissions(partial) | QFileDevice::ExeOwner | QFileDevice::ReadOwner |
                                       QFileDevice::ExeGroup | QFileDevice::ExeOther);
    // QFile::rename does not replace an existing file, so the old target goes first.
    QFile::remove(target);
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        return false;
    }
    return true;
}

ConverterRun RunDos(const QString &program, const QStringList &args, const QString &workDir,
                    const std::function<void(const QString &)> &onChunk, std::chrono::milliseconds timeLimit)
{
    ConverterRun run;
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    // The converter (and an emulator running it) ends with the thread that
    // started it: a killed program leaves no converter running on.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent could die between fork and the prctl call; a changed parent pid shows this.
        if (::getppid() != parent)
            ::_exit(127);   // the parent died before the line above
    });
    process.start(program, args);
    if (!process.waitForStarted(30000)) {
        const QString qemu = QStandardPaths::findExecutable(QStringLiteral("qemu-i386"));
        // When there is no qemu or the file is not a 32-bit x86 ELF, the run is returned with
        // started false.
        if (qemu.isEmpty() || !isX86_32Elf(program))
            return run;
        process.start(qemu, QStringList{program} + args);
        if (!process.waitForStarted(30000))
            return run;
    }
    run.started = true;

    QStringDecoder utf8(QStringConverter::Utf8);
    const QDeadlineTimer deadline(timeLimit);
    auto drain = [&] {
        while (process.bytesAvailable() > 0) {
            // The decoder keeps state, so a UTF-8 character split between two chunks is decoded
            // whole.
            const QByteArray chunk = process.read(255);
            if (chunk.isEmpty())
                break;
            QString text = utf8.decode(chunk);
            // Everything from the first NUL in a chunk on is dropped.
            const qsizetype nul = text.indexOf(QChar(u'\0'));
            if (nul >= 0)
                text.truncate(nul);
            run.output += text;
            if (onChunk)
                onChunk(text);
        }
    };
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired() || JobCancelled()) {
            // timedOut is set only for the deadline, not when the user cancels.
            run.timedOut = !JobCancelled();
            process.kill();
            process.waitForFinished(5000);
            break;
        }
        // Waiting at most 200 ms means cancellation is checked at least that often.
        process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 200)));
        drain();
    }
    // Output written just before the program exited is read here.
    drain();
    return run;
}
