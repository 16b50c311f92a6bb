#include "mobi/palmdoc.h"

#include <array>
#include <cstring>

namespace kmobi {

namespace {

constexpr int kMaxDistance = 2047;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 10;
constexpr int kHashBits = 12;
constexpr int kChainDepth = 24;

inline unsigned hash3(const unsigned char *p)
{
    return ((p[0] << 8) ^ (p[1] << 4) ^ p[2]) & ((1u << kHashBits) - 1);
}

// Bytes a decoder would read as a command rather than as themselves.
inline bool needsEscape(unsigned char c)
{
    return (c >= 0x01 && c <= 0x08) || c >= 0x80;
}

} // namespace

QByteArray PalmDocCompress(const char *data, int size)
{
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    QByteArray out;
    out.reserve(size + size / 8 + 8);
    std::array<int16_t, 1 << kHashBits> head;
    head.fill(-1);
    std::array<int16_t, 4096> prev;

    unsigned char pending[8];
    int pendingCount = 0;
    auto flush = [&] {
        if (pendingCount) {
            out.append(char(pendingCount));
            out.append(reinterpret_cast<const char *>(pending), pendingCount);
            pendingCount = 0;
        }
    };
    auto remember = [&](int pos) {
        if (pos + kMinMatch <= size) {
            const unsigned h = hash3(in + pos);
            prev[pos] = head[h];
            head[h] = int16_t(pos);
        }
    };

    int i = 0;
    while (i < size) {
        int bestLen = 0, bestDist = 0;
        if (i + kMinMatch <= size) {
            const int limit = std::min(kMaxMatch, size - i);
            int cand = head[hash3(in + i)];
            for (int depth = 0; cand >= 0 && depth < kChainDepth; ++depth, cand = prev[cand]) {
                const int dist = i - cand;
                if (dist > kMaxDistance)
                    break;
                int len = 0;
                while (len < limit && in[cand + len] == in[i + len])
                    ++len;
                if (len > bestLen) {
                    bestLen = len;
                    bestDist = dist;
                    if (len == limit)
                        break;
                }
            }
        }
        if (bestLen >= kMinMatch) {
            flush();
            const unsigned pair = 0x8000u | (unsigned(bestDist) << 3) | unsigned(bestLen - kMinMatch);
            out.append(char(pair >> 8));
            out.append(char(pair & 0xFF));
            for (int k = 0; k < bestLen; ++k)
                remember(i + k);
            i += bestLen;
            continue;
        }
        const unsigned char c = in[i];
        if (c == ' ' && i + 1 < size && in[i + 1] >= 0x40 && in[i + 1] <= 0x7F) {
            flush();
            out.append(char(in[i + 1] ^ 0x80));
            remember(i);
            remember(i + 1);
            i += 2;
            continue;
        }
        if (needsEscape(c)) {
            pending[pendingCount++] = c;
            if (pendingCount == 8)
                flush();
        } else {
            flush();
            out.append(char(c));
        }
        remember(i);
        ++i;
    }
    flush();
    return out;
}

QByteArray PalmDocDecompress(const QByteArray &packed)
{
    QByteArray out;
    const auto *in = reinterpret_cast<const unsigned char *>(packed.constData());
    const qsizetype n = packed.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = in[i++];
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
