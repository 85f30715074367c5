#!/usr/bin/env bash
# The pronunciation dictionary: 10,000 entries applied to a 10,000-word text,
# against one compiled Python `re` alternation of the same entries over the
# same text, in the same run. Both outputs must be equal; the figure is the
# median of one apply each; the target is at most as long as the baseline.
#
#   bench/pronunciations.sh [path/to/bench_pronunciation_apply]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/result.sh
bin="${1:-build-release/bench/bench_pronunciation_apply}"
[[ -x "$bin" ]] || { echo "pronunciations.sh: no binary at $bin (build the release preset first)" >&2; exit 2; }
work=$(mktemp -d /tmp/ostrel-pronunciations.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Entries: single words and two-word phrases; the text: every entry's words
# in mixed case among words no entry matches, with punctuation.
python3 - "$work" <<'PY'
import json, random, sys
work = sys.argv[1]
rng = random.Random(7)
entries = []
for i in range(10000):
    match = f"name{i}" if i % 4 else f"first{i} last{i}"
    entries.append({"match": match, "say": f"said {i}"})
with open(f"{work}/pronunciations.json", "w", encoding="utf-8") as out:
    json.dump({"entries": entries}, out, ensure_ascii=False)
words = []
while len(words) < 10000:
    i = rng.randrange(20000)
    if i < 10000:
        word = f"Name{i}" if i % 4 else f"First{i} Last{i}"
    else:
        word = rng.choice(["the", "quick", "brown", "fox", "réseau", "über", "hello"])
    words.append(word + rng.choice(["", "", "", ",", ".", "!"]))
with open(f"{work}/text.txt", "w", encoding="utf-8") as out:
    out.write(" ".join(words[:10000]))
PY

ostrel_ms=$("$bin" "$work/pronunciations.json" "$work/text.txt" 21 "$work/ostrel.out")
python_ms=$(python3 bench/pronunciation/re_alternation.py "$work/pronunciations.json" \
  "$work/text.txt" 3 "$work/python.out")
if ! cmp -s "$work/ostrel.out" "$work/python.out"; then
  echo "pronunciations.sh: the two outputs differ" >&2
  diff <(tr ' ' '\n' <"$work/ostrel.out") <(tr ' ' '\n' <"$work/python.out") | head >&2
  exit 1
fi
result "10,000 entries over 10,000 words" "$ostrel_ms" "$python_ms" ms "<=" 1.0
