#!/usr/bin/env bash
# The shipped executables' stripped sizes against their limits (Linux 1.5 MiB, Windows 2 MiB):
#   bench/executable_sizes.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR]
# (defaults build/release and build/windows-cross; build the `brevanto` target in each first).
#
# Stripped sizes (KiB = 1024 bytes):
#   before (every symbol exported for gmodule, no section garbage collection):
#     Linux 1,778 KiB (1,820,864 bytes, release), Windows 2,731 KiB (windows-cross)
#   after section garbage collection and no exported symbols:
#     Linux 1,494 KiB (1,530,048 bytes), Windows 2,669 KiB (2,733,056 bytes): the Windows
#     program is still over its limit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-$root/build/release}/src/app/brevanto
windows=${2:-$root/build/windows-cross}/src/app/brevanto.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
measure() {  # measure NAME FILE STRIP LIMIT_BYTES
  if [ ! -f "$2" ]; then
    echo "$1: $2 is not built"
    return
  fi
  "$3" -o "$work/stripped" "$2"
  local bytes
  bytes=$(stat -c %s "$work/stripped")
  local verdict=within
  if [ "$bytes" -gt "$4" ]; then
    verdict=OVER
    status=1
  fi
  printf '%-8s %9d bytes  %6d KiB stripped (limit %d KiB: %s)\n' "$1" "$bytes" $((bytes / 1024)) \
    $(($4 / 1024)) "$verdict"
}
measure linux "$linux" strip $((1536 * 1024))
measure windows "$windows" x86_64-w64-mingw32-strip $((2048 * 1024))
exit $status
