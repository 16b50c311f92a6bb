#pragma once

#include <QByteArray>

#include <functional>

// Text on its way to a sink in slices of 64 KB, or only counted: the layout
// of a book needs the lengths of its texts, the writing of it the bytes, and
// neither a whole page twice.

namespace kmobi {

using TextSink = std::function<void(const QByteArray &)>;

class PieceWriter {
public:
    // Without a sink the bytes are only counted.
    explicit PieceWriter(const TextSink *sink = nullptr) : sink_(sink) {}
    ~PieceWriter() { flush(); }
    PieceWriter(const PieceWriter &) = delete;
    PieceWriter &operator=(const PieceWriter &) = delete;

    void append(const char *data, qsizetype size)
    {
        size_ += quint64(size);
        if (!sink_)
            return;
        buffer_.append(data, size);
        if (buffer_.size() >= kSlice)
            flush();
    }
    void append(const QByteArray &bytes) { append(bytes.constData(), bytes.size()); }
    PieceWriter &operator+=(const QByteArray &bytes)
    {
        append(bytes);
        return *this;
    }
    void flush()
    {
        if (sink_ && !buffer_.isEmpty()) {
            (*sink_)(buffer_);
            buffer_.clear();
        }
    }
    // Everything appended so far.
    quint64 size() const { return size_; }

private:
    static constexpr qsizetype kSlice = 1 << 16;
    const TextSink *sink_;
    QByteArray buffer_;
    quint64 size_ = 0;
};

} // namespace kmobi
