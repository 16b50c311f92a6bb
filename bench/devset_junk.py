#!/usr/bin/env python3
"""Site junk left and story lines lost, measured on real books with a truth.

For every BOOK.txt with a BOOK.truth beside it in a folder, converts the book
with the built kavor-convert (default settings, no network, --no-mobi, into a
temporary folder), reads the text of the EPUB's pages and counts:

  junk left    J rows whose junk is still in the EPUB: the whole trimmed line
               stands there verbatim, or an address in it does (widths folded,
               blanks dropped), or a piece of it that carries a site word does
  story lost   lines that are neither J rows nor headings (V/C rows), at least
               MIN characters long, not found in the EPUB's text (blanks dropped)
  text lost    of those, the lines with a piece of story missing: a piece
               between sentence marks, blanks and brackets, of at least four Han
               characters and without an address in it (a line whose only
               change is a watermark cut out of it, which the truth did not
               mark, counts under story lost but not here)
  plain lost   of those, the lines whose missing piece holds no site word
               (下一章, 小说, 书库 …): junk the truth left unmarked counts under
               text lost, rarely here
  --by-detector  also converts with --ad-log and counts, for the story lines
               lost, which detector of junk (or rule set) changed them: numbers
               only, nothing of a book's text

Truth rows: V/C/J <TAB> LINE <TAB> TEXT, LINE 1-based in the decoded file;
'# encoding:' names the file's encoding.

Usage: bench/devset_junk.py FOLDER [--convert PATH] [--jobs N] [--show N]
       [--min N] [-- extra kavor-convert options]
--show prints up to N left junk lines and lost story lines per book (only for
books one may read).
"""
import argparse
import concurrent.futures
import html
import os
import re
import subprocess
import sys
import tempfile
import unicodedata
import zipfile

ENCODINGS = {
    'gbk': 'gb18030', 'gb18030': 'gb18030', 'gb2312': 'gb18030', 'ansi': 'gb18030',
    'utf8': 'utf-8', 'utf-8': 'utf-8', 'utf8bom': 'utf-8-sig',
    'utf16le': 'utf-16-le', 'utf16be': 'utf-16-be', 'big5': 'big5hkscs',
}
BLANKS = re.compile(r'[\s\x00-\x1f\u3000\u00a0\ufeff\ue5e5]+')
TAGS = re.compile(r'<[^>]*>')
# Something that marks a piece of a J line as the junk, not the story around it.
# (Words of two characters or more: a single 网 or 群 stands in story pieces.)
SITE_WORDS = ('小说网', '书网', '中文网', '下载', '下載', '阅读', '閱讀', '首发', '更新', '收藏', '推荐', '推薦',
              '公众号', '一页', '一頁', '目录', '目錄', '分节', '章节', '本章完', '未完待续', 'txt', '小说', '小說',
              'www', 'http', '.com', '.net', '.org', '书屋', '书友', '月票', '打赏', '订阅', 'qq', '微信', '微博',
              '记住', '域名', '网址', '浏览器', '弹窗', '手机', '-->', '本站', '网站', '求收藏', '求推荐')
DOMAIN = re.compile(r'(?:https?://)?(?:[a-z0-9-]+\.)+(?:com|net|org|cn|cc|info|xyz|top|vip|club|la|tw|me|so|co|in)\b(?:/[\w./?=&%-]*)?')


def fold(text):
    """Widths folded, lower case, blanks dropped."""
    return BLANKS.sub('', unicodedata.normalize('NFKC', text)).lower()


def squeeze(text):
    return BLANKS.sub('', text)


def read_truth(path):
    enc, rows = None, []
    with open(path, encoding='utf-8') as f:
        for raw in f:
            line = raw.rstrip('\n').rstrip('\r')
            if line.startswith('#'):
                m = re.match(r'#\s*encoding:\s*([\w-]+)', line)
                if m:
                    enc = m.group(1).lower()
                continue
            parts = line.split('\t', 2)
            if len(parts) < 2 or parts[0] not in ('V', 'C', 'J'):
                continue
            try:
                number = int(parts[1])
            except ValueError:
                continue
            rows.append((parts[0], number, parts[2] if len(parts) > 2 else ''))
    return enc, rows


def book_lines(path, enc):
    data = open(path, 'rb').read()
    codec = ENCODINGS.get(enc or '', None)
    if codec is None:
        for c in ('utf-8-sig', 'gb18030'):
            try:
                data.decode(c)
                codec = c
                break
            except UnicodeDecodeError:
                pass
        codec = codec or 'gb18030'
    text = data.decode(codec, errors='replace')
    if text.startswith('\ufeff'):
        text = text[1:]
    return re.split(r'\r\n|\n|\r', text)


def epub_text(path):
    """The text of the EPUB's pages, one paragraph a line."""
    out = []
    with zipfile.ZipFile(path) as z:
        names = sorted(n for n in z.namelist() if n.lower().endswith(('.html', '.xhtml', '.htm')))
        for n in names:
            page = z.read(n).decode('utf-8', errors='replace')
            page = re.sub(r'(?is)<head.*?</head>', '', page)
            page = re.sub(r'(?i)</p>|<br\s*/?>|</h\d>|</div>', '\n', page)
            out.append(html.unescape(TAGS.sub('', page)))
    return '\n'.join(out)


def convert(convert_bin, book, extra, log=False):
    tmp = tempfile.mkdtemp(prefix='devset-junk-')
    if log:
        extra = extra + ['--ad-log']
    env = dict(os.environ, QT_QPA_PLATFORM='offscreen', no_proxy='*', http_proxy='http://127.0.0.1:9',
               https_proxy='http://127.0.0.1:9')
    r = subprocess.run([convert_bin, '--no-mobi', '-o', tmp] + extra + [book], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900)
    epubs = [os.path.join(tmp, f) for f in os.listdir(tmp) if f.endswith('.epub')]
    text = epub_text(epubs[0]) if epubs else None
    logs = [os.path.join(tmp, f) for f in os.listdir(tmp) if f.endswith('.adlog.txt')]
    log_text = open(logs[0], encoding='utf-8-sig', errors='replace').read() if logs else ''
    subprocess.run(['rm', '-rf', tmp])
    return text, r.stderr.decode('utf-8', errors='replace').strip(), log_text


def junk_left(text, flat, folded):
    whole = squeeze(html.unescape(text))
    if len(whole) >= 2 and whole in flat:
        return 'whole line'
    f = fold(html.unescape(text))
    for m in DOMAIN.finditer(f):
        if len(m.group(0)) >= 6 and m.group(0) in folded:
            return 'address ' + m.group(0)
    # Pieces between blanks, sentence marks and brackets that carry a site word.
    for piece in re.split(r'[\s\u3000。！？!?（）()【】\[\]]+', html.unescape(text)):
        p = squeeze(piece)
        if len(p) >= 4 and p != whole and any(w in p.lower() for w in SITE_WORDS) and p in flat:
            return 'piece ' + p
    return None


PIECES = re.compile(r'[\s\u3000。！？!?\[\]【】（）()]+')
HAN = re.compile(r'[\u4e00-\u9fff]')


SITE_PIECE_WORDS = SITE_WORDS + ('书库', '扫校', '下一章', '上一章', '回目录', '手打', '文字版', '整理', '提供',
                                 '最新', '首发', '更新', '百度', '电子书', '阁')


def story_piece_missing(line, flat, plain=False):
    for piece in PIECES.split(html.unescape(TAGS.sub('', line))):
        p = squeeze(piece)
        if len(HAN.findall(p)) < 4 or DOMAIN.search(fold(p)):
            continue
        if plain and any(w in p.lower() for w in SITE_PIECE_WORDS):
            continue
        if p not in flat:
            return p
    return None


def detectors_by_line(log_text):
    """Line number -> the names of what changed it, from an ad log."""
    out, line = {}, None
    for row in log_text.splitlines():
        if row.startswith('==行号：'):
            line = int(row[len('==行号：'):])
        elif row.startswith('==Del：') and line is not None:
            names = set(re.findall(r'\t\[([a-z-]+)\]', row))
            rest = re.sub(r'\t\[[a-z-]+\][^\t]*', '', row[len('==Del：'):])
            if rest.strip('\t'):
                names.add('rules/residue')
            out[line] = names
            line = None
    return out


def measure(book, truth, args):
    enc, rows = read_truth(truth)
    lines = book_lines(book, enc)
    text, err, log_text = convert(args.convert, book, args.extra, args.by_detector)
    changed_by = detectors_by_line(log_text)
    name = os.path.basename(book)[:-4]
    if text is None:
        return name, None, err
    flat = squeeze(text)
    folded = fold(text)
    marked = {n for _, n, _ in rows}
    first_heading = min((n for k, n, _ in rows if k in 'VC'), default=1)
    junk = [(n, t) for k, n, t in rows if k == 'J']
    left = []
    for n, t in junk:
        why = junk_left(t, flat, folded)
        if why:
            left.append((n, t, why))
    story, lost, text_lost, plain_lost = 0, [], [], 0
    lost_by = {}
    for i, line in enumerate(lines, 1):
        if i in marked or i < first_heading:
            continue
        s = squeeze(html.unescape(TAGS.sub('', line)))
        if len(s) < args.min:
            continue
        story += 1
        if s not in flat:
            lost.append((i, line.strip()))
            for who in changed_by.get(i, {'(no change logged)'}):
                lost_by[who] = lost_by.get(who, 0) + 1
            piece = story_piece_missing(line, flat)
            if piece:
                text_lost.append((i, line.strip(), piece))
                plain_lost += story_piece_missing(line, flat, plain=True) is not None
    return name, (len(junk), left, story, lost, text_lost, plain_lost, lost_by), err


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('folder')
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument('--convert', default=os.path.join(here, '..', 'build', 'kavor-convert'))
    ap.add_argument('--jobs', type=int, default=2)
    ap.add_argument('--show', type=int, default=0)
    ap.add_argument('--min', type=int, default=6, help='shortest story line counted (characters)')
    ap.add_argument('--by-detector', action='store_true')
    argv = sys.argv[1:]
    extra = argv[argv.index('--') + 1:] if '--' in argv else []
    args = ap.parse_args(argv[:argv.index('--')] if '--' in argv else argv)
    args.extra = extra
    books = []
    for f in sorted(os.listdir(args.folder)):
        if f.endswith('.truth'):
            book = os.path.join(args.folder, f[:-6] + '.txt')
            if os.path.exists(book):
                books.append((book, os.path.join(args.folder, f)))
    if not books:
        print('no books with a truth in', args.folder)
        return 1
    totals = [0, 0, 0, 0, 0, 0]
    lost_by_total = {}
    print(f'{"book":<28} {"J":>6} {"left":>6} {"left%":>7} {"story":>7} {"lost":>5} {"text lost":>9} {"plain lost":>10}')
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda b: measure(b[0], b[1], args), books))
    for name, r, err in results:
        if r is None:
            print(f'{name:<28} conversion failed: {err[-200:]}')
            continue
        j, left, story, lost, text_lost, plain_lost, lost_by = r
        totals[0] += j
        totals[1] += len(left)
        totals[2] += story
        totals[3] += len(lost)
        totals[4] += len(text_lost)
        totals[5] += plain_lost
        for who, n in lost_by.items():
            lost_by_total[who] = lost_by_total.get(who, 0) + n
        pct = 100.0 * len(left) / j if j else 0.0
        print(f'{name:<28} {j:>6} {len(left):>6} {pct:>6.1f}% {story:>7} {len(lost):>5} {len(text_lost):>9} {plain_lost:>10}')
        if args.show:
            for n, t, why in left[:args.show]:
                print(f'    left {n}: {t[:80]}   [{why[:40]}]')
            for n, t, piece in text_lost[:args.show]:
                print(f'    text lost {n}: {piece[:40]}   in: {t[:80]}')
            for n, t in lost[:args.show]:
                print(f'    lost {n}: {t[:80]}')
    pct = 100.0 * totals[1] / totals[0] if totals[0] else 0.0
    print(f'{"TOTAL":<28} {totals[0]:>6} {totals[1]:>6} {pct:>6.1f}% {totals[2]:>7} {totals[3]:>5} {totals[4]:>9} {totals[5]:>10}')
    if args.by_detector:
        print('story lines lost, by what changed them:',
              ', '.join(f'{k} {v}' for k, v in sorted(lost_by_total.items(), key=lambda kv: -kv[1])))
    return 0


if __name__ == '__main__':
    sys.exit(main())
