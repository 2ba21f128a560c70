#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Start-up cost of `velmora-cli --stdin` on one line of text, without a model: the mean wall-clock
# time over RUNS starts and the peak resident memory of one, for each build tree given. Compare a
# build with the PyTorch plugin against one without it (configured with
# -DCMAKE_DISABLE_FIND_PACKAGE_Torch=ON): without model weights the plugin, and libtorch with it,
# must not be loaded at all.
#
# Usage: bench/ai_startup.sh [--runs N] BUILD_DIR [BUILD_DIR...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=50
if [[ ${1:-} == --runs ]]; then
  runs=$2
  shift 2
fi
(($#)) || set -- "$root/build"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
export HOME=$work/home APPDATA=$work/home LOCALAPPDATA=$work/home
line='原告张三，电话13812345678。'

for build in "$@"; do
  cli=$build/app/cli/velmora-cli
  [[ -x $cli ]] || { echo "no $cli: build it first" >&2; exit 1; }
  # A model under resources/model would be loaded by every start: the figure is for none.
  log=$("$cli" --stdin <<<"$line" 2>&1 >/dev/null || true)
  if [[ $log == *"model loaded successfully"* ]]; then
    echo "$build loads a model; remove it from resources/model for this benchmark" >&2
    exit 1
  fi
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$cli" --stdin <<<"$line" >/dev/null 2>&1; done
  end=$(date +%s%N)
  rss=$(/usr/bin/time -f %M "$cli" --stdin <<<"$line" 2>&1 >/dev/null | tail -n 1)
  libtorch=no
  # Whether libtorch was mapped: the dynamic loader's own report of the libraries it opened.
  loader=$(LD_DEBUG=files "$cli" --stdin <<<"$line" 2>&1 >/dev/null || true)
  [[ $loader == *file=libtorch_cpu* ]] && libtorch=yes
  awk -v b="$build" -v ns=$((end - start)) -v n="$runs" -v kb="$rss" -v t="$libtorch" 'BEGIN {
    printf "%-40s %8.1f ms per start  %6.1f MB peak  libtorch loaded: %s\n", b, ns / n / 1e6,
      kb / 1024, t
  }'
done
