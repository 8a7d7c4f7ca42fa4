#!/usr/bin/env bash
# Instructions the native side executes for one bridge call of "plugin:app|version" on the
# primary path (web gate, bridge transport, page bridge with the real grant, the command, the
# answer), counted by callgrind over calls made one at a time, worker threads included: a
# figure that does not depend on the machine's load. Builds the release preset's
# bridge-instructions. --functions adds the functions that cost the most.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target bridge-instructions >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The whole program for 1,000 and for 2,000 calls (each count twice: a warm-up pass, then the
# measured one); the difference is 2,000 calls' worth, on every thread.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out.$1" \
    build/release/bench/bridge-instructions "$1" >"$work/stdout" 2>"$work/stderr"
  callgrind_annotate "$work/out.$1" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}
small="$(count 1000)"
large="$(count 2000)"
echo "instructions per call: $(((large - small) / 2000))"
if [[ "${1:-}" == "--functions" ]]; then
  callgrind_annotate --inclusive=yes "$work/out.2000" | sed -n '/^-* *$/,$p' | head -60
fi
