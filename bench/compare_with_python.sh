#!/usr/bin/env bash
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

now() { date +%s.%N; }
t0=$(now)
"$python" "$root/bench/reference_rules.py" < "$work/corpus.txt" > "$work/python.txt"
t1=$(now)
"$cli" --stdin < "$work/corpus.txt" > "$work/velmora.txt" 2> "$work/velmora.log"
t2=$(now)

if ! cmp -s "$work/python.txt" "$work/velmora.txt"; then
  echo "outputs differ; first differing lines:" >&2
  diff <(cat "$work/python.txt") <(cat "$work/velmora.txt") | head -n 10 >&2 || true
  exit 1
fi

awk -v bytes="$bytes" -v lines="$lines" -v t0="$t0" -v t1="$t1" -v t2="$t2" 'BEGIN {
  mb = bytes / 1e6; py = t1 - t0; cli = t2 - t1
  printf "corpus:       %.2f MB, %d lines\n", mb, lines
  printf "outputs:      identical\n"
  printf "python re:    %7.3f s  %7.2f MB/s\n", py, mb / py
  printf "velmora-cli:  %7.3f s  %7.2f MB/s\n", cli, mb / cli
  printf "ratio:        %.1fx\n", py / cli
}'
