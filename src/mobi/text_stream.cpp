#include "mobi/text_stream.h"

#include "mobi/records.h"

#include <QIODevice>

#include <algorithm>
#include <atomic>
#include <thread>

namespace kmobi {

namespace {

// A batch is 256 records: enough work for every core, 1 MiB of text.
constexpr qsizetype kBatchRecords = 256;
constexpr qsizetype kBatchBytes = kBatchRecords * kTextRecordSize;
// A record's multibyte entry looks up to three bytes past its end.
constexpr qsizetype kLookahead = 3;

} // namespace

TextRecordStream::TextRecordStream(QIODevice &out, std::function<QByteArray(qsizetype)> trailing)
    : out_(out), trailing_(std::move(trailing))
{
    pending_.reserve(kBatchBytes + kTextRecordSize);
}

void TextRecordStream::append(const char *data, qsizetype size)
{
    while (size > 0) {
        const qsizetype room = kBatchBytes + kLookahead - pending_.size();
        const qsizetype take = std::min(room, size);
        pending_.append(data, take);
        data += take;
        size -= take;
        if (pending_.size() == kBatchBytes + kLookahead)
            flush(false);
    }
}

bool TextRecordStream::finish()
{
    flush(true);
    return !failed_;
}

void TextRecordStream::flush(bool last)
{
    // All records of the batch but the bytes kept for the next one.
    const qsizetype usable = last ? pending_.size() : kBatchBytes;
    const qsizetype count = (usable + kTextRecordSize - 1) / kTextRecordSize;
    std::vector<QByteArray> records(static_cast<size_t>(count));
    std::atomic<qsizetype> next{0};
    auto work = [&] {
        for (qsizetype r = next++; r < count; r = next++)
            records[size_t(r)] = TextRecord(pending_, r * kTextRecordSize, usable);
    };
    const unsigned helpers = count > 16 ? std::max(1u, std::thread::hardware_concurrency()) - 1 : 0;
    std::vector<std::thread> threads;
    for (unsigned h = 0; h < helpers; ++h)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();

    for (QByteArray &record : records) {
        if (trailing_)
            record += trailing_(qsizetype(sizes_.size()));
        sizes_.push_back(quint32(record.size()));
        if (!failed_ && out_.write(record) != record.size())
            failed_ = true;
    }
    pending_.remove(0, usable);
}

} // namespace kmobi
