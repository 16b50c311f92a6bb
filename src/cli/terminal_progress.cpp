/*
 * Shows progress as one line on standard error, erased and rewritten each time, while the
 * converter's output goes to standard output. dirty_ records whether a progress line is on screen,
 * so the line is erased only then.
 */
#include "cli/terminal_progress.h"

#include <cstdio>
#include <unistd.h>

TerminalProgress::TerminalProgress() : tty_(isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress()
{
    Clear();
}

void TerminalProgress::SetButtons(bool, bool)
{
    shown_ = true;
}

void TerminalProgress::SetText(const QString &text)
{
    if (!tty_ || !shown_)
        return;
    std::fprintf(stderr, "\r\033[K%s", text.toUtf8().constData());
    std::fflush(stderr);
    dirty_ = true;
}

void TerminalProgress::Hide()
{
    shown_ = false;
    Clear();
}

void TerminalProgress::Clear()
{
    if (!tty_ || !dirty_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    dirty_ = false;
}

void TerminalProgress::AppendMemo(const QString &chunk)
{
    // The progress line is erased first so the output starts at the left margin.
    Clear();
    const QByteArray bytes = chunk.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
