#pragma once

#include <QByteArray>

#include <cstdint>

namespace kmobi {

// Big-endian byte writer under every record of the book.
class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(qsizetype reserve) { bytes_.reserve(reserve); }

    void u8(quint32 v) { bytes_.append(char(v & 0xFF)); }
    void u16(quint32 v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u32(quint32 v)
    {
        u16(v >> 16);
        u16(v);
    }
    void raw(const QByteArray &b) { bytes_.append(b); }
    void raw(const char *s, qsizetype n) { bytes_.append(s, n); }
    void zeros(qsizetype n) { bytes_.append(n, '\0'); }
    // Pads with zero bytes up to a multiple of n.
    void align(int n)
    {
        while (bytes_.size() % n)
            bytes_.append('\0');
    }
    // Index values and string lengths: 7 bits a byte, most significant
    // first, the high bit marking the last byte.
    void varlenForward(quint32 v)
    {
        char tmp[5];
        int n = 0;
        do {
            tmp[n++] = char(v & 0x7F);
            v >>= 7;
        } while (v);
        tmp[0] = char(tmp[0] | 0x80);
        while (n)
            bytes_.append(tmp[--n]);
    }

    // Writes a value of width 1, 2 or 4 bytes at a fixed place.
    void putAt(qsizetype offset, int width, quint32 v)
    {
        if (bytes_.size() < offset + width)
            bytes_.resize(offset + width, '\0');
        for (int i = width - 1; i >= 0; --i) {
            bytes_[offset + i] = char(v & 0xFF);
            v >>= 8;
        }
    }

    qsizetype size() const { return bytes_.size(); }
    const QByteArray &bytes() const { return bytes_; }
    QByteArray take() { return std::move(bytes_); }

private:
    QByteArray bytes_;
};

// A field of a fixed-layout header: where it sits, how wide it is and what
// it holds.
struct Field {
    quint16 offset;
    quint8 width;
    quint32 value;
};

inline constexpr quint32 FourCC(const char (&s)[5])
{
    return (quint32(quint8(s[0])) << 24) | (quint32(quint8(s[1])) << 16) | (quint32(quint8(s[2])) << 8) |
           quint32(quint8(s[3]));
}

inline constexpr quint32 kNone = 0xFFFFFFFF;

// Lays out a record of `size` bytes from its field table.
template <typename Table>
QByteArray LayOut(qsizetype size, const Table &fields)
{
    ByteBuffer b;
    b.zeros(size);
    for (const Field &f : fields)
        b.putAt(f.offset, f.width, f.value);
    return b.take();
}

} // namespace kmobi
