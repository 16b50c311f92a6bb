/*
 * Compresses one text record of at most 4096 bytes into a byte stream of four kinds of token, and
 * decodes such a stream back. A two-byte back reference covers 3 to 10 bytes at a distance of up
 * to 2047. One byte of 0xC0 to 0xFF stands for a space followed by a character of 0x40 to 0x7F. A
 * count byte of 1 to 8 is followed by that many literal bytes, and any other byte is itself. The
 * compressor is greedy: at each position it takes the longest match among two remembered
 * candidates for the next three bytes, or else emits a literal.
 */
#include "mobi/palmdoc.h"

#include <cstring>

namespace kmobi {

namespace {

// 2047 fits the 11 distance bits, and lengths 3 to 10 fit the 3 length bits as 0 to 7.
constexpr int kMaxDistance = 2047;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 10;
constexpr int kMaxRecordIn = 4096;
// Each 3-byte prefix remembers where it was last seen, and the place
// before that: two candidates to try, found without walking a chain.
constexpr int kHashBits = 13;
constexpr int kWays = 2;

// Multiplying and keeping the top kHashBits bits gives a slot from 0 to 8191.
inline unsigned hash3(const unsigned char *p)
{
    const quint32 v = quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
}

// Bytes a decoder would read as a command rather than as themselves.
inline bool needsEscape(unsigned char c)
{
    // Literals 0x00 and 0x09 to 0x7F pass through unescaped.
    return (c >= 0x01 && c <= 0x08) || c >= 0x80;
}

} // namespace

// Positions fit in int16_t because a record holds at most 4096 bytes.
QByteArray PalmDocCompress(const char *data, int size)
{
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    Q_ASSERT(size <= kMaxRecordIn);
    size = std::min(size, kMaxRecordIn);
    // Worst case: every byte escaped, one count byte per eight.
    char out[kMaxRecordIn + kMaxRecordIn / 8 + 16];
    int n = 0;
    // Each slot holds the newest position in [0] and the one before it in [1]; filling with 0xFF
    // bytes sets every entry to -1, meaning empty.
    int16_t seen[1 << kHashBits][kWays];
    std::memset(seen, 0xFF, sizeof seen);

    // A count byte reaches at most 8; the next escaped byte then opens a fresh run.
    int runAt = -1;   // where the count byte of the open escaped run sits
    auto closeRun = [&] { runAt = -1; };
    // Shifts the older candidate down and records pos. The last two positions, which lack three
    // bytes to hash, are never remembered.
    auto remember = [&](int pos) {
        if (pos + kMinMatch <= size) {
            int16_t *slot = seen[hash3(in + pos)];
            for (int w = kWays - 1; w > 0; --w)
                slot[w] = slot[w - 1];
            slot[0] = int16_t(pos);
        }
    };

    int i = 0;
    while (i < size) {
        int bestLen = 0, bestDist = 0;
        if (i + kMinMatch <= size) {
            const int limit = std::min(kMaxMatch, size - i);
            const int16_t *slot = seen[hash3(in + i)];
            for (int w = 0; w < kWays; ++w) {
                const int cand = slot[w];
                // Slot [1] is older than slot [0], so once one candidate is empty or too far away,
                // the next one is as well.
                if (cand < 0 || i - cand > kMaxDistance)
                    break;
                int len = 0;
                // A match may run past i into the bytes it is copying; the decoder copies byte by
                // byte, so overlapping runs decode correctly.
                while (len < limit && in[cand + len] == in[i + len])
                    ++len;
                if (len > bestLen) {
                    bestLen = len;
                    bestDist = i - cand;
                }
            }
        }
        if (bestLen >= kMinMatch) {
            closeRun();
            // Distance 100 and length 5 give 0x8000 | 800 | 2 = 0x8322. The largest first byte is
            // 0xBF, which keeps these pairs apart from the space tokens.
            const unsigned pair = 0x8000u | (unsigned(bestDist) << 3) | unsigned(bestLen - kMinMatch);
            out[n++] = char(pair >> 8);
            out[n++] = char(pair & 0xFF);
            // Every covered position is remembered, so later matches can start inside this one.
            for (int k = 0; k < bestLen; ++k)
                remember(i + k);
            i += bestLen;
            continue;
        }
        const unsigned char c = in[i];
        if (c == ' ' && i + 1 < size && in[i + 1] >= 0x40 && in[i + 1] <= 0x7F) {
            closeRun();
            // ' ' followed by 'a' (0x61) becomes the single byte 0xE1.
            out[n++] = char(in[i + 1] ^ 0x80);
            remember(i);
            remember(i + 1);
            i += 2;
            continue;
        }
        if (needsEscape(c)) {
            // A literal after a match or a plain byte starts a new run, because closeRun reset
            // runAt.
            if (runAt < 0 || out[runAt] == 8) {
                runAt = n;
                out[n++] = 0;
            }
            ++out[runAt];
            out[n++] = char(c);
        } else {
            closeRun();
            out[n++] = char(c);
        }
        remember(i);
        ++i;
    }
    return QByteArray(out, n);
}

// Malformed input is tolerated: a pair cut off at the end stops decoding, a count is clipped to
// the bytes left, and a distance of zero or one reaching before the start yields zero bytes.
QByteArray PalmDocDecompress(const QByteArray &packed)
{
    QByteArray out;
    const auto *in = reinterpret_cast<const unsigned char *>(packed.constData());
    const qsizetype n = packed.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = in[i++];
        // Bytes from 0xC0 upward are tested first; the range 0x80 to 0xBF below is then a two-byte
        // pair.
        if (c >= 0xC0) {
            out.append(' ');
            out.append(char(c ^ 0x80));
        } else if (c >= 0x80) {
            if (i >= n)
                break;
            const unsigned pair = (unsigned(c) << 8) | in[i++];
            const int dist = int((pair >> 3) & 0x7FF);
            const int len = int(pair & 7) + kMinMatch;
            for (int k = 0; k < len; ++k) {
                // The source is recomputed for every byte, so a copy may read bytes this same copy
                // has just appended.
                const qsizetype from = out.size() - dist;
                out.append(from >= 0 && dist > 0 ? out[from] : '\0');
            }
        } else if (c >= 0x01 && c <= 0x08) {
            const qsizetype take = std::min<qsizetype>(c, n - i);
            out.append(packed.constData() + i, take);
            i += take;
        } else {
            out.append(char(c));
        }
    }
    return out;
}

} // namespace kmobi
