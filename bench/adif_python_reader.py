#!/usr/bin/env python3
"""A plain regular-expression ADI reader, the yardstick for the log's loader:
prints the records of a file with a CALL and the seconds the reading took."""
import re, sys, time
TAG = re.compile(r'<([A-Za-z0-9_]+)(?::(\d+)(?::[^>]*)?)?>')
def read(path):
    text, records, fields, pos = open(path, encoding='utf-8-sig').read(), [], {}, 0
    while m := TAG.search(text, pos):
        name, pos = m.group(1).upper(), m.end()
        if m.group(2) is not None:
            fields[name], pos = text[pos:pos + int(m.group(2))], pos + int(m.group(2))
        elif name in ('EOR', 'EOH'):
            records += [fields] if name == 'EOR' and fields.get('CALL') else []; fields = {}
    return records
start = time.perf_counter(); n = len(read(sys.argv[1])); print(n, time.perf_counter() - start)
