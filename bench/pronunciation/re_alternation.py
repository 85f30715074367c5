"""The baseline of bench/pronunciations.sh: the same entries as one compiled
`re` alternation (longest first, whole words, case ignored), applied with
one sub() over the same text.

    re_alternation.py <pronunciations.json> <text> <runs> <output>

prints the median milliseconds of one sub() and writes the replaced text.
"""
import json
import re
import statistics
import sys
import time


def main():
    entries_path, text_path, runs, output = sys.argv[1:5]
    with open(entries_path, encoding="utf-8") as handle:
        entries = json.load(handle)["entries"]
    with open(text_path, encoding="utf-8") as handle:
        text = handle.read()
    table = {entry["match"].lower(): entry["say"] for entry in entries}
    matches = sorted(table, key=len, reverse=True)
    pattern = re.compile(r"(?<!\w)(?:" + "|".join(map(re.escape, matches)) + r")(?!\w)",
                         re.IGNORECASE)
    replace = lambda found: table[found.group(0).lower()]  # noqa: E731
    out, times = "", []
    for _ in range(max(1, int(runs))):
        start = time.perf_counter()
        out = pattern.sub(replace, text)
        times.append((time.perf_counter() - start) * 1000)
    with open(output, "w", encoding="utf-8") as handle:
        handle.write(out)
    print(f"{statistics.median(times):.3f}")


main()
