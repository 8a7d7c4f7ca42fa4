#!/usr/bin/env bash
# Instructions per address that the URL parser executes (Url::parse + href, the base parsed too
# where the row has one) on the URL benchmark's list, counted by callgrind: a figure that does
# not depend on the machine's load. Builds the release preset's url-instructions.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target url-instructions >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
node bench/url_bench_inputs.mjs testdata/wpt/urltestdata.json "$work/inputs.json"

valgrind --tool=callgrind --callgrind-out-file="$work/out" --toggle-collect=measured_pass \
  build/release/bench/url-instructions "$work/inputs.json" >"$work/stdout" 2>"$work/stderr"
inputs="$(cut -d' ' -f1 "$work/stdout")"
total="$(callgrind_annotate "$work/out" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')"
echo "inputs: $inputs"
echo "instructions: $total"
echo "instructions per address: $((total / inputs))"
if [[ "${1:-}" == "--functions" ]]; then
  callgrind_annotate --inclusive=no "$work/out" | sed -n '/^-* *$/,$p' | head -40
fi
