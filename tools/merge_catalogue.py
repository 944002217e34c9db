#!/usr/bin/env python3
"""Git merge driver for src/core/catalogue.json.

Branches that add windows each add their own catalogue entries; a line-based
merge of the one JSON array conflicts whenever two of them append. This
driver merges by key instead: entries added or changed on the other side are
taken over, entries it removed are removed, and a key changed differently on
both sides is reported as a conflict (exit 1, ours kept).

    git config merge.catalogue.driver "python3 tools/merge_catalogue.py %O %A %B"
"""
import json
import sys


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)["entries"]


def main(base_path, ours_path, theirs_path):
    base = {e["key"]: e for e in load(base_path)}
    ours = load(ours_path)
    theirs = {e["key"]: e for e in load(theirs_path)}
    ours_keys = {e["key"]: e for e in ours}
    conflict = False
    result = []
    for e in ours:
        k = e["key"]
        if k in theirs:
            t = theirs[k]
            if t != base.get(k) and t != e:
                if k in base and e != base[k]:
                    print(f"catalogue: {k} changed on both sides", file=sys.stderr)
                    conflict = True
                    result.append(e)
                    continue
                result.append(t)
            else:
                result.append(e)
        elif k in base and base[k] == e:
            continue  # removed on their side
        else:
            result.append(e)
    for k, t in theirs.items():
        if k not in ours_keys and k not in base:
            result.append(t)
    with open(ours_path, "w", encoding="utf-8") as f:
        f.write(json.dumps({"entries": result}, ensure_ascii=False, indent=1))
    return 1 if conflict else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
