#pragma once

#include "jobs/jobs.h"

#include <atomic>

// Progress on one line of standard error, rewritten in place; silent when
// standard error is no terminal.
class TerminalProgress final : public ProgressSink {
public:
    TerminalProgress();
    ~TerminalProgress() override;
    bool IsShown() const override { return shown_; }
    void SetButtons(bool okButton, bool memo) override;
    void SetText(const QString &text) override;
    void Hide() override;
    // The converter's output goes to standard output as it arrives.
    void AppendMemo(const QString &chunk) override;
    // Clears the progress line so a message can follow on a line of its own.
    void Clear();

private:
    bool tty_;
    bool dirty_ = false;
    std::atomic<bool> shown_{false};
};
