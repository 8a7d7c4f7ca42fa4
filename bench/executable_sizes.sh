#!/usr/bin/env bash
# The shipped executables' stripped sizes against their limits (Linux 1.5 MiB, Windows 2 MiB):
#   bench/executable_sizes.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR]
# (defaults build/release and build/windows-cross; build `brevanto` and, on Linux, `brevanto-shell`
# first). On Linux the program is two executables: `brevanto`, the small launcher that hands over
# to a running instance before any toolkit is loaded, and `brevanto-shell`, the GTK program; each
# is held to the Linux limit. On Windows the program is the one `brevanto.exe`.
#
# Stripped sizes (KiB = 1024 bytes):
#   before (every symbol exported for gmodule, no section garbage collection):
#     Linux 1,778 KiB (1,820,864 bytes, release), Windows 2,731 KiB (windows-cross)
#   after section garbage collection and no exported symbols:
#     Linux 1,494 KiB (1,530,048 bytes), Windows 2,669 KiB (2,733,056 bytes): the Windows
#     program is still over its limit.
#   with the Linux program split in two (launcher and shell), -O3, no link-time optimisation:
#     launcher 58 KiB (60,112 bytes), shell 1,639 KiB (1,678,344 bytes): OVER;
#     Windows 2,694 KiB (2,759,168 bytes): OVER
#   after -O2 with link-time optimisation of the whole program as one partition, the permission
#   catalogue as constant data and, on Windows, the runtime's demangler left out
#   (bench/executable_sizes.sh build/release build/windows-cross, after building both presets):
#     launcher 34 KiB (35,560 bytes), shell 1,047 KiB (1,072,184 bytes);
#     Windows 2,032 KiB (2,081,280 bytes), 16 KiB under its limit. Of the Windows program about
#     600 KiB is the static C++ runtime's locale and stream code, which std::regex (URL
#     patterns), std::filesystem paths and the string and file streams each bring in whole; and
#     GNU ld keeps every function that has unwind data (its script KEEPs .pdata), so section
#     garbage collection leaves the runtime's unused functions in.
#   with the URL parser's file at -O3 and the bridge's per-document grant answers:
#     launcher 34 KiB (35,560 bytes), shell 1,059 KiB (1,084,472 bytes);
#     Windows 2,039 KiB (2,088,448 bytes), 9 KiB under its limit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-$root/build/release}/src/app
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
measure launcher "$linux/brevanto" strip $((1536 * 1024))
measure shell "$linux/brevanto-shell" strip $((1536 * 1024))
measure windows "$windows" x86_64-w64-mingw32-strip $((2048 * 1024))
exit $status
