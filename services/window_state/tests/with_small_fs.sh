#!/bin/sh
# Runs a command with BREVANTO_SMALL_FS_DIR naming a folder on a 256 KiB tmpfs, mounted in a
# private user and mount namespace (no root needed where unprivileged namespaces are allowed).
# Exits 77, which ctest reports as skipped, where no such namespace can be made.
unshare -Urm true 2>/dev/null || exit 77
dir=$(mktemp -d) || exit 1
unshare -Urm sh -c 'mount -t tmpfs -o size=256k brevanto-small "$0" || exit 77
  BREVANTO_SMALL_FS_DIR="$0" exec "$@"' "$dir" "$@"
status=$?
rmdir "$dir"
exit $status
