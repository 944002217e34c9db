#!/usr/bin/env python3
"""Moves catalogue texts to other keys, everywhere a key is written.

    tools/rekey_catalogue.py [tools/data/catalogue_rekeys.json]

The table holds two maps:
  "rename": old key -> new key. The entry keeps its place, its English and
            its Japanese; every translation follows; every caller in src/ and
            tests/ that quotes the old key quotes the new one.
  "split":  old key -> [first key, second key, ...]. One text that several
            keys must carry: the first key takes the entry as it stands (with
            its source text, so the alias table leads there), each further key
            becomes an entry of its own right after it, with the same English
            and the Japanese as "ja" (reached by its key only). Translations
            are copied to every key; callers are moved to the first key, and a
            caller that means another one is changed by hand.

Runs on a merged tree as well: a key already moved is left alone, and a
new key that exists already is not created twice.
"""
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CATALOGUE = ROOT / "src/core/catalogue.json"
TRANSLATIONS = ROOT / "src/core/translations"
CALLER_DIRS = [ROOT / "src", ROOT / "tests"]
CALLER_SUFFIXES = {".cpp", ".h", ".hpp", ".json"}


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def save(path, data, trailing_newline):
    text = json.dumps(data, ensure_ascii=False, indent=1)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text + ("\n" if trailing_newline else ""))


def rekey_catalogue(rename, split):
    data = load(CATALOGUE)
    entries = data["entries"]
    present = {e["key"] for e in entries}
    result = []
    for e in entries:
        k = e["key"]
        if k in rename and rename[k] not in present:
            e = dict(e, key=rename[k])
            e = {"key": e["key"], **{f: v for f, v in e.items() if f != "key"}}
            result.append(e)
        elif k in split:
            first, *more = split[k]
            if first not in present:
                e = {"key": first, **{f: v for f, v in e.items() if f != "key"}}
            result.append(e)
            japanese = e.get("source", e.get("ja"))
            for other in more:
                if other not in present:
                    result.append({"key": other, "en": e["en"], "ja": japanese})
        else:
            result.append(e)
    data["entries"] = result
    save(CATALOGUE, data, trailing_newline=False)


def rekey_translation(path, rename, split):
    texts = load(path)
    out = {}
    for k, v in texts.items():
        if k in rename and rename[k] not in texts:
            out[rename[k]] = v
        elif k in split:
            for other in split[k]:
                if other not in texts:
                    out[other] = v
        else:
            out[k] = v
    save(path, out, trailing_newline=True)


def rekey_callers(rename, split):
    moves = dict(rename)
    moves.update({k: v[0] for k, v in split.items()})
    pattern = re.compile(r"\bui\.[0-9a-f]{16}\b")
    for top in CALLER_DIRS:
        for path in top.rglob("*"):
            if path.suffix not in CALLER_SUFFIXES or not path.is_file():
                continue
            if path == CATALOGUE or path.parent == TRANSLATIONS:
                continue
            try:
                text = path.read_text(encoding="utf-8")
            except UnicodeDecodeError:
                continue  # test data in other encodings holds no keys
            changed = pattern.sub(lambda m: moves.get(m.group(0), m.group(0)), text)
            if changed != text:
                path.write_text(changed, encoding="utf-8")


def main():
    table = load(sys.argv[1] if len(sys.argv) > 1 else ROOT / "tools/data/catalogue_rekeys.json")
    rename, split = table.get("rename", {}), table.get("split", {})
    rekey_catalogue(rename, split)
    for path in sorted(TRANSLATIONS.glob("*.json")):
        rekey_translation(path, rename, split)
    rekey_callers(rename, split)


if __name__ == "__main__":
    main()
