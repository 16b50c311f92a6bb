/*
 * Rebuilds a progressive JPEG at one eighth of its size each way from the DC coefficients alone,
 * so each 8 x 8 block becomes one pixel holding its mean. DcReader walks the marker segments in
 * order. The frame sets the components and their padded block grids, and the table segments fill
 * the DC Huffman tables and the first value of each quantisation table. Each scan adds DC bits to
 * the per-block values, and scans of later coefficients are skipped. At the end marker, or where
 * the data ends, image() turns the stored values into grey, RGB or YCbCr pixels. Any malformed
 * segment makes the result null.
 */
#include "cover/jpeg_dc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

struct HuffmanTable {
    bool defined = false;
    std::array<int, 18> maxCode{};   // per code length, -1: none
    std::array<int, 17> valueAt{};   // index of the first symbol of a length
    std::array<int, 17> minCode{};
    std::vector<quint8> symbols;

    // Assigns canonical codes by length. The codes of one length run on from minCode, and the next
    // length starts at twice the code after the last one. With one code of length 1 and two of
    // length 2, length 1 gets 0 and length 2 gets 2 and 3 (10, 11). Returns true when the counts
    // add up to total.
    bool build(const quint8 *counts, const quint8 *values, int total)
    {
        symbols.assign(values, values + total);
        int code = 0, k = 0;
        for (int length = 1; length <= 16; ++length) {
            valueAt[length] = k;
            minCode[length] = code;
            code += counts[length - 1];
            k += counts[length - 1];
            maxCode[length] = counts[length - 1] ? code - 1 : -1;
            code <<= 1;
        }
        maxCode[17] = 0x7FFFFFFF;
        defined = true;
        return k == total;
    }
};

struct Component {
    int id = 0, h = 1, v = 1, quant = 0;
    int blocksX = 0, blocksY = 0;   // stored, padded to whole MCUs
    std::vector<qint32> dc;
    int dcTable = 0;
    // This is the running DC sum, reset at each scan and at each restart interval.
    qint32 predictor = 0;
};

// Entropy-coded bits, with stuffed zero bytes taken out; at a marker it
// gives zeros and stays.
class BitReader {
public:
    BitReader(const QByteArray &data, qsizetype at) : data_(data), at_(at) {}

    // Refills one byte at a time and reads the most significant bit first. Past the end of the
    // data it also yields zeros.
    int bit()
    {
        if (bits_ == 0) {
            quint8 byte = 0;
            if (at_ + 1 < data_.size() && quint8(data_[at_]) == 0xFF && quint8(data_[at_ + 1]) != 0) {
                byte = 0;   // a marker: stay before it
            } else if (at_ < data_.size()) {
                byte = quint8(data_[at_++]);
                if (byte == 0xFF)
                    ++at_;   // the stuffed zero
            }
            current_ = byte;
            bits_ = 8;
        }
        --bits_;
        return (current_ >> bits_) & 1;
    }
    int bits(int n)
    {
        int v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }
    // At a restart: the rest of the byte dropped, the RSTn marker passed.
    void restart()
    {
        bits_ = 0;
        if (at_ + 1 < data_.size() && quint8(data_[at_]) == 0xFF && (quint8(data_[at_ + 1]) & 0xF8) == 0xD0)
            at_ += 2;
    }

private:
    const QByteArray &data_;
    qsizetype at_;
    int bits_ = 0;
    quint8 current_ = 0;
};

// Widens the code one bit at a time until it falls within the codes of its length. It then indexes
// the symbol list by the code's offset from that length's first code. Returns -1 when no code of
// up to 16 bits matches.
int decodeHuffman(BitReader &in, const HuffmanTable &t)
{
    int code = 0;
    for (int length = 1; length <= 16; ++length) {
        code = (code << 1) | in.bit();
        if (code <= t.maxCode[length])
            return t.symbols[size_t(t.valueAt[length] + code - t.minCode[length])];
    }
    return -1;
}

// Turns a size-bit magnitude into a signed difference, where a value with its top bit clear is
// negative. With size 3, 2 gives 2 - 8 + 1 = -5 and 5 stays 5; size 0 gives 0.
int extend(int value, int size)
{
    return size && value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
}

int u16(const QByteArray &b, qsizetype at)
{
    return (quint8(b[at]) << 8) | quint8(b[at + 1]);
}

// After an entropy-coded segment: the next marker that is not a restart.
qsizetype nextMarker(const QByteArray &data, qsizetype at)
{
    // Steps over stuffed 0xFF00 pairs, 0xFF fill bytes and restart markers 0xD0 to 0xD7. With no
    // further marker it gives the data's size, which ends the segment loop.
    for (; at + 1 < data.size(); ++at)
        if (quint8(data[at]) == 0xFF) {
            const quint8 m = quint8(data[at + 1]);
            if (m != 0 && m != 0xFF && (m & 0xF8) != 0xD0)
                return at;
        }
    return data.size();
}

class DcReader {
public:
    explicit DcReader(const QByteArray &data) : data_(data) {}

    QImage read()
    {
        if (data_.size() < 4 || quint8(data_[0]) != 0xFF || quint8(data_[1]) != 0xD8)
            return {};
        qsizetype at = 2;
        // Each segment carries a two-byte length that counts itself, so its payload runs from at +
        // 2 to at + length. If the data runs out before the end marker, whatever was decoded is
        // still returned.
        while (at + 3 < data_.size()) {
            if (quint8(data_[at]) != 0xFF)
                return {};
            const quint8 marker = quint8(data_[at + 1]);
            at += 2;
            if (marker == 0xFF) {
                --at;   // fill byte
                continue;
            }
            if (marker == 0xD9)
                break;
            // Restart markers and 0x01 carry no length.
            if ((marker & 0xF8) == 0xD0 || marker == 0x01)
                continue;
            const int length = u16(data_, at);
            const qsizetype segment = at + 2, end = at + length;
            if (length < 2 || end > data_.size())
                return {};
            if (marker == 0xC2) {
                if (!frame(segment, end))
                    return {};
            } else if ((marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                return {};   // baseline, lossless, arithmetic coding: not ours
            } else if (marker == 0xC4) {
                if (!huffman(segment, end))
                    return {};
            } else if (marker == 0xDB) {
                if (!quantisation(segment, end))
                    return {};
            } else if (marker == 0xDD) {
                // An interval of 0, or a segment too short to hold one, turns restarts off.
                restartInterval_ = length >= 4 ? u16(data_, segment) : 0;
            } else if (marker == 0xEE && length >= 14 && data_.mid(segment, 5) == "Adobe") {
                // The byte 11 bytes into this segment is kept as the colour transform, and image()
                // treats 0 as RGB.
                adobeTransform_ = quint8(data_[segment + 11]);
            } else if (marker == 0xDA) {
                if (!scan(segment, end))
                    return {};
                // The scan's entropy-coded bits follow its header with no length, so reading
                // resumes at the next marker that is not a restart.
                at = nextMarker(data_, end);
                continue;
            }
            at = end;
        }
        return image();
    }

private:
    bool frame(qsizetype at, qsizetype end)
    {
        // Only 8-bit precision is accepted, and only one or three components.
        if (end - at < 6 || quint8(data_[at]) != 8)
            return false;
        height_ = u16(data_, at + 1);
        width_ = u16(data_, at + 3);
        const int count = quint8(data_[at + 5]);
        if (width_ <= 0 || height_ <= 0 || (count != 1 && count != 3) || end - at < 6 + 3 * count)
            return false;
        for (int c = 0; c < count; ++c) {
            Component comp;
            comp.id = quint8(data_[at + 6 + 3 * c]);
            comp.h = quint8(data_[at + 7 + 3 * c]) >> 4;
            comp.v = quint8(data_[at + 7 + 3 * c]) & 15;
            comp.quant = quint8(data_[at + 8 + 3 * c]) & 3;
            if (comp.h < 1 || comp.h > 4 || comp.v < 1 || comp.v > 4)
                return false;
            components_.push_back(comp);
        }
        for (const Component &c : components_) {
            hMax_ = std::max(hMax_, c.h);
            vMax_ = std::max(vMax_, c.v);
        }
        // The grid is padded to whole MCUs of 8 * hMax by 8 * vMax pixels. For a 1000-pixel-wide
        // picture with hMax 2, mcusX is (1000 + 15) / 16 = 63. A component with h 2 then has 126
        // blocks across, and one with h 1 has 63.
        mcusX_ = (width_ + 8 * hMax_ - 1) / (8 * hMax_);
        mcusY_ = (height_ + 8 * vMax_ - 1) / (8 * vMax_);
        for (Component &c : components_) {
            c.blocksX = mcusX_ * c.h;
            c.blocksY = mcusY_ * c.v;
            c.dc.assign(size_t(c.blocksX) * size_t(c.blocksY), 0);
        }
        return true;
    }

    bool huffman(qsizetype at, qsizetype end)
    {
        // Each table is a class and slot byte, then 16 counts, then their symbols. AC tables are
        // stepped over, since only DC is decoded.
        while (at + 17 <= end) {
            const int kind = quint8(data_[at]) >> 4, slot = quint8(data_[at]) & 3;
            const quint8 *counts = reinterpret_cast<const quint8 *>(data_.constData() + at + 1);
            int total = 0;
            for (int i = 0; i < 16; ++i)
                total += counts[i];
            if (at + 17 + total > end)
                return false;
            if (kind == 0 &&
                !dcTables_[size_t(slot)].build(counts, reinterpret_cast<const quint8 *>(data_.constData() + at + 17), total))
                return false;
            at += 17 + total;
        }
        return true;
    }

    bool quantisation(qsizetype at, qsizetype end)
    {
        while (at < end) {
            const int precision = quint8(data_[at]) >> 4, slot = quint8(data_[at]) & 3;
            const int size = precision ? 128 : 64;
            if (at + 1 + size > end)
                return false;
            // Only each table's first value, the one that scales DC, is kept. A 16-bit table takes
            // 128 bytes.
            quantDc_[size_t(slot)] = precision ? u16(data_, at + 1) : quint8(data_[at + 1]);
            at += 1 + size;
        }
        return true;
    }

    Component *component(int id)
    {
        for (Component &c : components_)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    bool scan(qsizetype at, qsizetype end)
    {
        if (components_.empty() || end - at < 1)
            return false;
        const int count = quint8(data_[at]);
        if (end - at < 1 + 2 * count + 3)
            return false;
        std::vector<Component *> in;
        for (int i = 0; i < count; ++i) {
            Component *c = component(quint8(data_[at + 1 + 2 * i]));
            if (!c)
                return false;
            c->dcTable = quint8(data_[at + 2 + 2 * i]) >> 4 & 3;
            in.push_back(c);
        }
        const qsizetype tail = at + 1 + 2 * count;
        const int spectralStart = quint8(data_[tail]);
        // high and low are the previous and current bit positions. When high is 0 this is a first
        // DC scan; otherwise it is a refinement adding one bit at position low.
        const int high = quint8(data_[tail + 2]) >> 4, low = quint8(data_[tail + 2]) & 15;
        if (spectralStart != 0)
            return true;   // coefficients past the mean: not needed
        for (Component *c : in) {
            c->predictor = 0;
            if (high == 0 && !dcTables_[size_t(c->dcTable)].defined)
                return false;
        }
        // The entropy-coded data starts at end, just past the scan header.
        BitReader bits(data_, end);
        auto block = [&](Component &c, int x, int y) {
            qint32 &dc = c.dc[size_t(y) * size_t(c.blocksX) + size_t(x)];
            // A first scan adds the decoded difference to the predictor and stores the sum raised
            // by low bits. With low 1 and a running sum of 5 the block holds 10, and a later
            // refinement bit of 1 makes it 11.
            if (high == 0) {
                const int size = decodeHuffman(bits, dcTables_[size_t(c.dcTable)]);
                if (size < 0 || size > 16)
                    return false;
                c.predictor += extend(bits.bits(size), size);
                dc = qint32(c.predictor * (1 << low));
            } else if (bits.bit()) {
                dc |= 1 << low;
            }
            return true;
        };
        int mcu = 0;
        auto nextMcu = [&] {
            // Before each MCU that starts a new interval, other than the first, the bits resume
            // after the restart marker and the predictors start again from zero. With an interval
            // of 4 this happens before MCUs 4, 8 and so on.
            if (restartInterval_ && mcu && mcu % restartInterval_ == 0) {
                bits.restart();
                for (Component *c : in)
                    c->predictor = 0;
            }
            ++mcu;
        };
        if (in.size() == 1) {
            // One component alone: its blocks in order, the picture's edge
            // and not the MCUs' bounding what is coded.
            Component &c = *in.front();
            // Only the blocks covering the component's own samples are coded, which can be fewer
            // than its padded grid. At width 1000 with hMax 2, a component with h 2 has (2000 + 1)
            // / 2 = 1000 samples, so 125 of its 126 blocks, and one with h 1 has 63.
            const int across = ((width_ * c.h + hMax_ - 1) / hMax_ + 7) / 8;
            const int down = ((height_ * c.v + vMax_ - 1) / vMax_ + 7) / 8;
            for (int y = 0; y < down; ++y)
                for (int x = 0; x < across; ++x) {
                    nextMcu();
                    if (!block(c, x, y))
                        return false;
                }
            return true;
        }
        // In an interleaved scan, each MCU holds h by v blocks of every component in the scan, in
        // the order the scan lists them.
        for (int my = 0; my < mcusY_; ++my)
            for (int mx = 0; mx < mcusX_; ++mx) {
                nextMcu();
                for (Component *c : in)
                    for (int y = 0; y < c->v; ++y)
                        for (int x = 0; x < c->h; ++x)
                            if (!block(*c, mx * c->h + x, my * c->v + y))
                                return false;
            }
        return true;
    }

    // The mean of one block as a sample: the DC coefficient dequantised
    // is eight times the mean less 128.
    int sample(const Component &c, int x, int y) const
    {
        // Output pixel x covers eight picture pixels, so a subsampled component reads a coarser
        // block: with h 1 and hMax 2, pixel 7 reads block 3. The minimum keeps the index inside
        // the grid.
        const int bx = std::min(x * c.h / hMax_, c.blocksX - 1);
        const int by = std::min(y * c.v / vMax_, c.blocksY - 1);
        // With a DC of -40 and a quantisation value of 16, -640 / 8 + 128 gives 48.
        const double v = double(c.dc[size_t(by) * size_t(c.blocksX) + size_t(bx)]) * quantDc_[size_t(c.quant)] / 8.0 + 128.0;
        return std::clamp(int(std::lround(v)), 0, 255);
    }

    QImage image() const
    {
        if (components_.empty())
            return {};
        // There is one pixel per 8 x 8 area, rounded up, so 1001 pixels across give 126.
        const int w = (width_ + 7) / 8, h = (height_ + 7) / 8;
        QImage out(w, h, QImage::Format_RGB32);
        if (out.isNull())
            return {};
        // Three components are RGB only when the Adobe transform byte is 0. Otherwise, or with no
        // Adobe segment, they are taken as YCbCr and converted with the JFIF equations.
        const bool rgb = components_.size() == 3 && adobeTransform_ == 0;
        for (int y = 0; y < h; ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
            for (int x = 0; x < w; ++x) {
                if (components_.size() == 1) {
                    const int g = sample(components_[0], x, y);
                    line[x] = qRgb(g, g, g);
                    continue;
                }
                const int a = sample(components_[0], x, y), b = sample(components_[1], x, y),
                          c = sample(components_[2], x, y);
                if (rgb) {
                    line[x] = qRgb(a, b, c);
                    continue;
                }
                const double cb = b - 128.0, cr = c - 128.0;
                line[x] = qRgb(std::clamp(int(std::lround(a + 1.402 * cr)), 0, 255),
                               std::clamp(int(std::lround(a - 0.344136 * cb - 0.714136 * cr)), 0, 255),
                               std::clamp(int(std::lround(a + 1.772 * cb)), 0, 255));
            }
        }
        return out;
    }

    const QByteArray &data_;
    int width_ = 0, height_ = 0, hMax_ = 1, vMax_ = 1, mcusX_ = 0, mcusY_ = 0;
    int restartInterval_ = 0;
    int adobeTransform_ = -1;   // -1: no Adobe segment (YCbCr for three components)
    std::vector<Component> components_;
    std::array<HuffmanTable, 4> dcTables_;
    std::array<int, 4> quantDc_{{1, 1, 1, 1}};
};

} // namespace

// Returns null when the data is not a progressive JPEG this reader accepts, or when any segment is
// malformed.
QImage ReadProgressiveJpegEighth(const QByteArray &bytes)
{
    return DcReader(bytes).read();
}

bool IsProgressiveJpeg(const QByteArray &bytes)
{
    // Walks the leading marker segments by their lengths. It returns true at a 0xC2 frame marker,
    // and false at any other frame marker, at the first scan, or when the bytes stop being
    // markers.
    if (bytes.size() < 4 || quint8(bytes[0]) != 0xFF || quint8(bytes[1]) != 0xD8)
        return false;
    qsizetype at = 2;
    while (at + 3 < bytes.size() && quint8(bytes[at]) == 0xFF) {
        const quint8 marker = quint8(bytes[at + 1]);
        // This is a fill byte, and the marker follows one byte later.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xC2)
            return true;
        if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) || marker == 0xDA)
            return false;
        at += 2 + u16(bytes, at + 2);
    }
    return false;
}
