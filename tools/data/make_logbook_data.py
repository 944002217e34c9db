#!/usr/bin/python3
"""Generates the logbook's read-only data tables under src/logbook/data/.

- contest_prefixes.json: callsign prefixes and whole callsigns to entity,
  continent and name, from the country files of Debian's `hamradio-files`
  package (cty.csv, MIT licence, see LICENSE.country-files.txt).
- entity_names.json: entity names by language. English from the same
  country files; the other languages from ICU's region names where an
  entity is one region (Unicode licence, see LICENSE.icu-region-names.txt). An entity
  that is no region keeps its English name only, and the program shows the
  prefix table's name for it in every language.
- club_db.csv and club_db_meta.json: the JARL club list cannot be obtained
  here, so the release ships the header alone and metadata whose hash
  matches it and that states no check date.

Needs the Debian packages hamradio-files and python3-icu. Run from anywhere:
    tools/data/make_logbook_data.py
"""
import hashlib
import json
import os
import sys

import icu

CTY = "/usr/share/hamradio-files/cty.csv"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "logbook", "data")
LANGUAGES = ["ja", "en", "ru", "zh", "ko", "id", "th", "es"]

# Entities whose country-file name differs from ICU's English region name,
# where the entity is that whole region.
REGION_ALIASES = {
    "3DA": "SZ", "3Y/b": "BV", "4W": "TL", "9Q": "CD", "C5": "GM", "DL": "DE",
    "E4": "PS", "E7": "BA", "FJ": "BL", "FR": "RE", "FW": "WF", "HL": "KR",
    "J8": "VC", "KH0": "MP", "KP2": "VI", "OH0": "AX", "OK": "CZ", "OM": "SK",
    "P5": "KP", "PJ2": "CW", "S9": "ST", "TN": "CG", "TU": "CI", "V8": "BN",
    "VP6": "PN", "VR": "HK", "XX9": "MO", "XZ": "MM", "Z6": "XK", "Z8": "SS",
    "ZD9": "TA", "ZK3": "TK", "ZD8": "AC", "FO/c": "CP", "VQ9": "IO",
}
# Regions outside ISO 3166's list that ICU still names.
EXTRA_REGIONS = ["AC", "CP", "EA", "IC", "TA", "XK"]


def strip_overrides(token):
    """Removes the zone, position, continent and offset marks of a prefix."""
    out = []
    closing = {"(": ")", "[": "]", "<": ">", "{": "}", "~": "~"}
    i = 0
    while i < len(token):
        c = token[i]
        if c in closing:
            end = token.index(closing[c], i + 1)
            i = end + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def read_cty():
    entities = []
    with open(CTY, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            fields = line.split(",")
            code, name, _dxcc, continent = fields[0], fields[1], fields[2], fields[3]
            tokens = fields[9].rstrip(";").split()
            entities.append((code, name, continent, tokens))
    return entities


def region_names():
    english = icu.Locale("en")
    names = {}
    for cc in list(icu.Locale.getISOCountries()) + EXTRA_REGIONS:
        names[icu.Locale("und_" + cc).getDisplayCountry(english)] = cc
    return names


def main():
    entities = read_cty()
    exact, prefixes, names = {}, {}, {}
    by_english = region_names()
    for code, name, continent, tokens in entities:
        # Entities marked "*" count only for other award lists; their calls
        # belong to their DXCC entity through its own prefixes.
        if code.startswith("*"):
            continue
        row = {"entity": code, "continent": continent, "name": name}
        for token in tokens:
            token = strip_overrides(token)
            if token.startswith("=VER") and token[4:].isdigit():
                continue  # the country files' version mark, no callsign
            if token.startswith("="):
                exact[token[1:].upper()] = row
            elif token:
                prefixes[token.upper()] = row
        entry = {"en": name}
        region = REGION_ALIASES.get(code) or by_english.get(name)
        if region:
            locale = icu.Locale("und_" + region)
            for language in LANGUAGES:
                if language != "en":
                    entry[language] = locale.getDisplayCountry(icu.Locale(language))
        names[code] = {language: entry[language] for language in LANGUAGES if language in entry}

    def dump(path, value):
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            json.dump(value, f, ensure_ascii=False, indent=1)
            f.write("\n")

    # One row per line keeps the table readable and its diffs small.
    def row_text(key, row):
        return json.dumps(key, ensure_ascii=False) + ": " + json.dumps(row, ensure_ascii=False)

    with open(os.path.join(OUT, "contest_prefixes.json"), "w", encoding="utf-8", newline="\n") as f:
        f.write("{\n")
        for n, (member, table) in enumerate((("exact", exact), ("prefixes", prefixes))):
            f.write(' "%s": {\n' % member)
            f.write(",\n".join("  " + row_text(k, v) for k, v in table.items()))
            f.write("\n }" + (",\n" if n == 0 else "\n"))
        f.write("}\n")
    dump(os.path.join(OUT, "entity_names.json"), names)

    csv = b"number,name\r\n"
    with open(os.path.join(OUT, "club_db.csv"), "wb") as f:
        f.write(csv)
    meta = {"sha256": hashlib.sha256(csv).hexdigest(), "checked_at": ""}
    dump(os.path.join(OUT, "club_db_meta.json"), meta)
    print("exact %d, prefixes %d, entities %d, named in other languages %d" % (
        len(exact), len(prefixes), len(names), sum(1 for v in names.values() if "ja" in v)), file=sys.stderr)


if __name__ == "__main__":
    main()
