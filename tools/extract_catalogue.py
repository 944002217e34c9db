#!/usr/bin/env python3
"""Collects the catalogue texts quoted in the design notes.

Reads the given Markdown files and writes a review file (JSON) with every
catalogue key, English text and Japanese source text found in them:

    tools/extract_catalogue.py NOTES.md... > found.json

The result is reviewed by hand and merged into src/core/catalogue.json,
which is the only input of the build: each entry has its key, its English
text ("en"), its Japanese source text ("source", when the program passes
Japanese to tr) and, for keys without a source, its Japanese text ("ja").
"""
import hashlib
import json
import re
import sys

FAMILIES = ("ui ry freq qt fsk fskhelp fsk3 fsk4 fsk5 fsk6 zlink udp guide colors about history "
            "language storage backup direct v115 v115fix2 v115fix4 v116 v117 v117fix2 v120 v121 "
            "v122 v123 v124 v127 v127fix1").split()
KEY = r"`((?:%s)\.[A-Za-z0-9_.]*[A-Za-z0-9_])`" % "|".join(FAMILIES)
Q = r'"([^"\n]*)"'
JA = re.compile(r"[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]")


def unescape(s):
    return s.replace("\\n", "\n").replace("\\t", "\t")


def ui_key(source):
    return "ui." + hashlib.sha256(source.encode("utf-8")).hexdigest()[:16]


found = {}    # key -> {"en": [...], "source": [...], "where": [...]}
sources = {}  # source -> {"en": [...], "key": [...], "where": [...]}
order = []
NAMED = set()


def add(lst, value):
    if value is not None and value not in lst:
        lst.append(value)


def note_key(key, en=None, source=None, where=""):
    e = found.setdefault(key, {"en": [], "source": [], "where": []})
    if key not in order:
        order.append(key)
    add(e["en"], en)
    add(e["source"], source)
    if where and len(e["where"]) < 3:
        e["where"].append(where)


def note_source(src, en=None, key=None, where=""):
    e = sources.setdefault(src, {"en": [], "key": [], "where": []})
    add(e["en"], en)
    add(e["key"], key)
    if where and len(e["where"]) < 3:
        e["where"].append(where)


def named_keys(text):
    """The named keys listed family by family in the table description."""
    keys = set()
    for m in re.finditer(r"`(\w+)` \((\d+)[^)]*\): (.+?)\.(?=\s|$)", text):
        family, count, names = m.group(1), int(m.group(2)), m.group(3)
        if family not in FAMILIES or family in ("qt", "ui", "guide"):
            continue
        items = [re.match(r"\s*([a-z0-9_]*)", n).group(1) for n in names.split(",")]
        for n in items[:count]:
            if n:
                keys.add(family + "." + n)
    keys.update("qt.%d" % i for i in range(36))
    for i in range(10):
        keys.update({"guide.%d.title" % i, "guide.%d.body" % i})
    keys.update({"guide.fsk.title", "guide.fsk.body", "ui.update_requires_eight"})
    return keys


def is_catalogue_key(key):
    return bool(re.fullmatch(r"ui\.[0-9a-f]{16}", key)) or key in NAMED


AFTER_KEY = [
    re.compile(r'\s*,\s*' + Q),                        # key `k`, "EN"
    re.compile(r'\s*\(\s*English:?\s+' + Q),           # `k` (English "EN")
    re.compile(r'\s*\(\s*' + Q),                       # `k` ("EN")
    re.compile(r'\s*\|\s*' + Q + r'\s*\|'),            # | `k` | "EN" |
    re.compile(r'\s*:\s*' + Q),                        # `k`: "EN"
    re.compile(r'\s*,\s*English:?\s+' + Q),            # `k`, English "EN"
    re.compile(r'\s+' + Q),                            # `k` "EN"
    re.compile(r'\s*\(\s*key\s*,\s*' + Q),             # `k` (key, "EN")
    re.compile(r'\s*\([^()"]{0,80}?English:?\s+' + Q), # `k` (filled ..., English "EN")
]
BEFORE_KEY_SOURCE = [
    re.compile(Q + r'\s*\((?:source text\s*)?(?:key\s*)?$'),
    re.compile(r'source text\s+' + Q + r'\s*,\s*(?:key\s*)?$'),
    re.compile(Q + r'\s*\(English\s+' + Q + r'\s*,\s*(?:key\s*)?$'),
]
AFTER_SOURCE_EN = [
    re.compile(r'\s*\(\s*' + Q),
    re.compile(r'\s*\([^()"]{0,160}?English:?\s+' + Q),
    re.compile(r'\s*[,;]\s*English:?\s+' + Q),
]


def scan(name, text):
    for m in re.finditer(KEY, text):
        key = m.group(1)
        if not is_catalogue_key(key):
            continue
        where = "%s:%d" % (name, text.count("\n", 0, m.start()) + 1)
        rest = text[m.end():m.end() + 4000]
        en = None
        for pat in AFTER_KEY:
            a = pat.match(rest)
            if a:
                en = unescape(a.group(1))
                break
        src = None
        before = text[max(0, m.start() - 4000):m.start()]
        for pat in BEFORE_KEY_SOURCE:
            b = pat.search(before)
            if b:
                cand = unescape(b.group(1))
                if JA.search(cand) or key == "language.title":
                    src = cand
                    if pat.groups == 2 and en is None:
                        en = unescape(b.group(2))
                break
        if en is not None and JA.search(en):
            if src is None:
                src = en
            en = None
        note_key(key, en, src, where)
        if src is not None:
            note_source(src, en, key, where)
    for m in re.finditer(Q, text):
        if not JA.search(m.group(1)):
            continue
        src = unescape(m.group(1))
        where = "%s:%d" % (name, text.count("\n", 0, m.start()) + 1)
        rest = text[m.end():m.end() + 4000]
        en = key = None
        a = re.match(r'\s*\(\s*English:?\s+' + Q + r'(?:\s*,\s*(?:key\s*)?' + KEY + ')?', rest)
        if a:
            en, key = unescape(a.group(1)), a.group(2)
        else:
            a = re.match(r'\s*\(\s*(?:key\s*)?' + KEY + r'(?:\s*,\s*(?:English\s*)?' + Q + ')?', rest)
            if a:
                key = a.group(1)
                en = unescape(a.group(2)) if a.group(2) is not None else None
        if en is None and key is None:
            for pat in AFTER_SOURCE_EN:
                a = pat.match(rest)
                if a and not JA.search(a.group(1)):
                    en = unescape(a.group(1))
                    break
        if key is not None and not is_catalogue_key(key):
            key = None
        note_source(src, en, key, where)


def main():
    texts = []
    for path in sys.argv[1:]:
        with open(path, encoding="utf-8") as f:
            texts.append((path.rsplit("/", 1)[-1], f.read()))
    for _, text in texts:
        NAMED.update(named_keys(text))
    for name, text in texts:
        scan(name, text)
    out = {"keys": {k: found[k] for k in order},
           "named_not_quoted": sorted(NAMED - set(found)),
           "sources": {}}
    for s, e in sources.items():
        e["hash_key"] = ui_key(s)
        out["sources"][s] = e
    json.dump(out, sys.stdout, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
