#!/usr/bin/env python3
"""Trailing byte sequences of two MOBI files of the same book, record against
record: kindlegen's and ours.

    bench/compare_tbs.py [--kf8] KINDLEGEN.mobi OURS.mobi [...pairs]

--kf8 compares the KF8 parts of joint files instead of the MOBI 6 parts.

The texts of the two files differ in length, so records are paired by what
the contents index implies for them (the entries that start or end in the
record, or the chapter and volume that cover it); a record of kindlegen's
counts when ours has a record with the same entries, and is equal when one
such record of ours carries the same bytes.
"""
import struct
import sys

RECORD = 4096


def records(data):
    n = struct.unpack('>H', data[76:78])[0]
    offsets = [struct.unpack('>I', data[78 + 8 * i:82 + 8 * i])[0] for i in range(n)] + [len(data)]
    return [data[offsets[i]:offsets[i + 1]] for i in range(n)]


def varlen(b, at):
    v = 0
    while True:
        c = b[at]
        at += 1
        v = (v << 7) | (c & 0x7F)
        if c & 0x80:
            return v, at


def index_entries(recs, head):
    h = recs[head]
    tagx = struct.unpack('>I', h[180:184])[0]
    count = struct.unpack('>I', h[24:28])[0]
    length = struct.unpack('>I', h[tagx + 4:tagx + 8])[0]
    tags = [tuple(h[i:i + 4]) for i in range(tagx + 12, tagx + length, 4)]
    out = []
    for r in recs[head + 1:head + 1 + count]:
        idxt = struct.unpack('>I', r[20:24])[0]
        for e in range(struct.unpack('>I', r[24:28])[0]):
            at = struct.unpack('>H', r[idxt + 4 + 2 * e:idxt + 6 + 2 * e])[0]
            at += 1 + r[at]
            control = r[at]
            at += 1
            values = {}
            for tag, per, mask, end in tags:
                if end or not control & mask:
                    continue
                groups, m = control & mask, mask
                while not m & 1:
                    m >>= 1
                    groups >>= 1
                vals = []
                for _ in range(groups * per):
                    v, at = varlen(r, at)
                    vals.append(v)
                values[tag] = vals
            out.append(dict(start=values[1][0], length=values[2][0], depth=values.get(4, [0])[0],
                            parent=values.get(21, [-1])[0]))
    return out


def load(path, kf8):
    recs = records(open(path, 'rb').read())
    base = 0
    if kf8:
        base = next(i for i, r in enumerate(recs) if r[:8] == b'BOUNDARY') + 1
    recs = recs[base:]
    zero = recs[0]
    text_length = struct.unpack('>I', zero[4:8])[0]
    text_records = struct.unpack('>H', zero[8:10])[0]
    flags = struct.unpack('>H', zero[242:244])[0]
    entries = index_entries(recs, struct.unpack('>I', zero[244:248])[0])
    sequences = []
    for r in range(1, text_records + 1):
        rec = recs[r]
        size, shift, at = 0, 0, len(rec) - 1
        while flags & 2:
            size |= (rec[at] & 0x7F) << shift
            shift += 7
            if rec[at] & 0x80:
                break
            at -= 1
        sequences.append(rec[len(rec) - size:] if flags & 2 else b'')
    return entries, sequences, text_length


def signature(entries, r, text_length):
    first, last = r * RECORD, min((r + 1) * RECORD, text_length) - 1
    touching, covering = [], []
    for i, e in enumerate(entries):
        if e['depth'] > 1 or not e['length']:
            continue
        end = e['start'] + e['length'] - 1
        # An entry that begins on a record's first byte or ends on its last
        # covers the record, as kindlegen counts.
        if (first <= e['start'] <= last and e['start'] % RECORD) or (first <= end <= last and (end + 1) % RECORD):
            touching.append(i)
        elif e['start'] <= first and end >= last:
            covering.append(i)
    return tuple(touching), tuple(covering) if not touching else ()


def compare(kindlegen, ours, kf8):
    ke, ks, kl = load(kindlegen, kf8)
    oe, os_, ol = load(ours, kf8)
    shape = lambda es: [(e['depth'], e['parent']) for e in es]
    if shape(ke) != shape(oe):
        return None
    mine = {}
    for r, s in enumerate(os_):
        mine.setdefault(signature(oe, r, ol), set()).add(s)
    paired = equal = 0
    for r, s in enumerate(ks):
        sig = signature(ke, r, kl)
        if sig in mine:
            paired += 1
            equal += s in mine[sig]
    return len(ks), paired, equal


def main(args):
    kf8 = '--kf8' in args
    args = [a for a in args if a != '--kf8']
    total = [0, 0, 0]
    for kindlegen, ours in zip(args[0::2], args[1::2]):
        result = compare(kindlegen, ours, kf8)
        if result is None:
            print(f'{ours}: the two indexes differ in shape; left out')
            continue
        records, paired, equal = result
        total = [a + b for a, b in zip(total, result)]
        print(f'{ours}: {records} records of kindlegen, {paired} with the same entries in ours, '
              f'{equal} byte-equal ({100.0 * equal / max(paired, 1):.1f} %)')
    print(f'all: {total[0]} records, {total[1]} paired, {total[2]} byte-equal '
          f'({100.0 * total[2] / max(total[1], 1):.1f} %)')


if __name__ == '__main__':
    main(sys.argv[1:])
