#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Masks the benchmark corpus with Python's `re` (bench/reference_rules.py) and with
# `velmora-cli --stdin`, checks that both outputs are identical, and prints the throughput of each,
# whole process against whole process, and their ratio.
#
# Usage: bench/compare_with_python.sh [BUILD_DIR] [make_corpus.py options...]
#   BUILD_DIR defaults to build/ in the repository; build it first (scripts/build build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
cli=$build/app/cli/velmora-cli
python=/usr/bin/python3
[[ -x $cli ]] || { echo "no $cli: build the project first (scripts/build build)" >&2; exit 1; }
[[ -x $python ]] || { echo "no $python" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A fresh home: no stored word table or user whitelist changes the output.
mkdir -p "$work/home"
export HOME=$work/home APPDATA=$work/home LOCALAPPDATA=$work/home

"$python" "$root/bench/make_corpus.py" "$@" "$work/corpus.txt"
bytes=$(stat -c %s "$work/corpus.txt")
lines=$(wc -l < "$work/corpus.txt")

# Wall-clock and processor time (user + system) of each whole process; the processor time is the
# steadier figure on a busy machine.
TIMEFORMAT='%R %U %S'
{ time "$python" "$root/bench/reference_rules.py" < "$work/corpus.txt" > "$work/python.txt"; } \
  2> "$work/python.time"
{ time "$cli" --stdin < "$work/corpus.txt" > "$work/velmora.txt" 2> "$work/velmora.log"; } \
  2> "$work/velmora.time"

if ! cmp -s "$work/python.txt" "$work/velmora.txt"; then
  echo "outputs differ; first differing lines:" >&2
  diff <(cat "$work/python.txt") <(cat "$work/velmora.txt") | head -n 10 >&2 || true
  exit 1
fi

read -r py_wall py_user py_sys < "$work/python.time"
read -r cli_wall cli_user cli_sys < "$work/velmora.time"
awk -v bytes="$bytes" -v lines="$lines" -v pw="$py_wall" -v pc="$(awk "BEGIN{print $py_user+$py_sys}")" \
  -v cw="$cli_wall" -v cc="$(awk "BEGIN{print $cli_user+$cli_sys}")" 'BEGIN {
  mb = bytes / 1e6
  printf "corpus:       %.2f MB, %d lines\n", mb, lines
  printf "outputs:      identical\n"
  printf "              wall      MB/s   |  cpu       MB/s\n"
  printf "python re:    %6.3f s %7.2f  |  %6.3f s %7.2f\n", pw, mb / pw, pc, mb / pc
  printf "velmora-cli:  %6.3f s %7.2f  |  %6.3f s %7.2f\n", cw, mb / cw, cc, mb / cc
  printf "ratio:        %.1fx (wall), %.1fx (cpu)\n", pw / cw, pc / cc
}'
