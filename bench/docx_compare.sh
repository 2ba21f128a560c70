#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Paragraphs per second of .docx processing against the python-docx reference, on the same generated
# document (20,000 paragraphs, 200 tables), both measured by this one run.
# Usage: bench/docx_compare.sh [BUILD_DIR]   (default: build; needs bench/docx_bench built)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
doc=$root/bench/data/docx_bench.docx
if [[ ! -f $doc ]]; then
  /usr/bin/python3 "$root/bench/docx_make_document.py" "$doc" >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/docx_bench" --benchmark_filter=ProcessDocx --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json "$doc" >"$work/cpp.json" \
  2>"$work/cpp.log"
cpp=$(/usr/bin/python3 -c '
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
print("%.0f" % next(r["items_per_second"] for r in runs if r["aggregate_name"] == "median"))
' "$work/cpp.json")

rates=()
for _ in 1 2 3; do
  py_line=$(/usr/bin/python3 "$root/bench/docx_reference.py" "$doc" "$work/reference.docx")
  rates+=("${py_line##*paragraphs_per_second=}")
done
py=$(printf '%s\n' "${rates[@]}" | sort -n | sed -n 2p)

echo "document:          $doc"
echo "velmora (C++):     $cpp paragraphs/s (median of 5)"
echo "python-docx + re:  $py paragraphs/s (median of 3; last run: $py_line)"
/usr/bin/python3 -c 'import sys; print("speed-up:          %.1fx" % (float(sys.argv[1]) / float(sys.argv[2])))' "$cpp" "$py"
