#!/usr/bin/env python3
"""Prints how many books of a folder get the right outline by default.

Each book is BOOK.txt beside BOOK.truth (the truth decided by reading the
book; tab-separated rows "V<TAB>line<TAB>text" for volumes and
"C<TAB>line<TAB>text" for chapters, "#" lines are comments). A book is right
when kavor-convert --outline finds as many volumes and chapters as the truth
lists and at least 90 % of the chapter titles line up with the truth's (by
their words or by where they stand); "within a section or two" also counts
books whose chapters are off by at most one in fifty (at least one).

usage: bench/devset_outline.py [--kavor build/kavor-convert] [--explain] [-v] FOLDER...
"""
import argparse
import difflib
import json
import os
import re
import subprocess
import sys

NUMERALS = "0123456789０１２３４５６７８９零〇○一二两兩三四五六七八九十百千万萬壹贰貳叁參肆伍陆陸柒捌玖拾佰仟"
NOISE = re.compile("[\\s\u3000第章回节節卷部集册冊篇话話" + NUMERALS + r"\W_]+")


def words(title):
    """A title without numbers, heading words, blanks and marks (and the
    site's 正文 before it)."""
    return NOISE.sub("", re.sub("^《[^》]*》", "", title.strip())).removeprefix("正文")


def read_truth(path, lines=None):
    volumes, chapters = [], []
    with open(path, encoding="utf-8") as f:
        for row in f:
            row = row.rstrip("\n")
            if not row or row.startswith("#"):
                continue
            kind, _, rest = row.partition("\t")
            text = rest.partition("\t")[2]
            if kind == "V":
                volumes.append(text)
            elif kind == "C":
                chapters.append(text)
                if lines is not None:
                    lines.append(int(rest.partition("\t")[0]) - 1)
    return volumes, chapters


def outline(kavor, book, extra):
    run = subprocess.run([kavor, "--outline", *extra, book], capture_output=True, timeout=300)
    if run.returncode != 0:
        return None, run.stderr.decode("utf-8", "replace").strip()[-200:]
    try:
        doc = json.loads(run.stdout.decode("utf-8"))
    except ValueError:
        return None, "no JSON"
    return doc, ""


def measure(kavor, book, truth, extra):
    t_lines = []
    t_volumes, t_chapters = read_truth(truth, t_lines)
    doc, why = outline(kavor, book, extra)
    if doc is None or not doc.get("toc"):
        return False, "refused: " + (why or "empty outline"), False
    volumes = [v["juanName"] for v in doc["toc"] if v["Page"] >= 0]
    # A volume the chapter lines themselves name (第二篇 巡天使 第一章 见面) is
    # right as a volume too, where the truth lists no volume lines.
    if not t_volumes:
        named = lambda v, c: words(v) in words(c) if words(v) else re.sub(r"\s", "", v) in re.sub(r"\s", "", c)
        volumes = [v for v in volumes if not any(named(v, c) for c in t_chapters)]
    chapters = [c["item"] for v in doc["toc"] for c in v["list"]]
    pages = [c["Page"] for v in doc["toc"] for c in v["list"]]
    # The page made up for the text before the first heading is no chapter of the book.
    if chapters and chapters[0] == "前言" and not (t_chapters and words(t_chapters[0]) == "前言"):
        chapters, pages = chapters[1:], pages[1:]
    a = [words(t) for t in t_chapters]
    b = [words(t) for t in chapters]
    same = sum(m.size for m in difflib.SequenceMatcher(None, a, b, autojunk=False).get_matching_blocks())
    # Titles are compared as words, and headings also by where they stand
    # (within two lines: a truth may count a lone CR as a line end where the
    # reader does not), whichever lines up more.
    found = set(pages)
    near = sum(1 for line in t_lines if any(line + d in found for d in range(-2, 3)))
    ratio = max(same, near) / max(len(a), len(b), 1)
    if not t_chapters:
        # A book without headings is right as one chapter of the whole text.
        ratio = 1.0 if len(chapters) <= 1 else 0.0
        chapters = []
    right = len(volumes) == len(t_volumes) and len(chapters) == len(t_chapters) and ratio >= 0.9
    # Near: a contents a reader would still accept, off by a section or two.
    near_right = (len(volumes) == len(t_volumes) and ratio >= 0.9 and
                  abs(len(chapters) - len(t_chapters)) <= max(1, len(t_chapters) // 50))
    detail = "vol %d/%d chap %d/%d titles %.0f%%" % (len(volumes), len(t_volumes), len(chapters), len(t_chapters), 100 * ratio)
    return right, detail, near_right


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kavor", default=os.path.join(os.path.dirname(__file__), "..", "build", "kavor-convert"))
    ap.add_argument("-v", action="store_true", help="a line per book")
    ap.add_argument("--arg", action="append", default=[], help="an option handed to kavor-convert")
    ap.add_argument("folders", nargs="+")
    args = ap.parse_args()
    for folder in args.folders:
        books = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".txt")
                       and os.path.exists(os.path.join(folder, f[:-4] + ".truth")))
        right = near = 0
        for name in books:
            ok, detail, close = measure(args.kavor, os.path.join(folder, name + ".txt"),
                                        os.path.join(folder, name + ".truth"), args.arg)
            right += ok
            near += ok or close
            if args.v:
                print("%-4s %-40s %s" % ("ok" if ok else "~" if close else "--", name, detail))
        pct = 100.0 * right / len(books) if books else 0
        print("%s: %d of %d right (%.0f%%); %d within a section or two" % (folder, right, len(books), pct, near))


if __name__ == "__main__":
    sys.exit(main())
