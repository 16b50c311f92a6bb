#pragma once

#include <QByteArray>

#include <functional>
#include <vector>

class QIODevice;

// A book's text on its way into text records: the text arrives in pieces,
// is cut into records of 4096 bytes, compressed a batch at a time on every
// core and written to the file at once, so that neither the whole text nor
// its compressed records stand in memory.

namespace kmobi {

class TextRecordStream {
public:
    // trailing(r): the trailing entries of record r beyond the multibyte
    // one (empty for none); they follow it in the record.
    TextRecordStream(QIODevice &out, std::function<QByteArray(qsizetype)> trailing = {});

    void append(const char *data, qsizetype size);
    void append(const QByteArray &bytes) { append(bytes.constData(), bytes.size()); }
    // Compresses and writes what is left; false when a write failed.
    bool finish();

    // The size of each record written, in order.
    const std::vector<quint32> &recordSizes() const { return sizes_; }
    bool failed() const { return failed_; }

private:
    void flush(bool last);

    QIODevice &out_;
    std::function<QByteArray(qsizetype)> trailing_;
    QByteArray pending_;
    std::vector<quint32> sizes_;
    bool failed_ = false;
};

} // namespace kmobi
