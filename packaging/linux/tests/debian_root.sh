#!/usr/bin/env bash
# Makes (once) a minimal Debian 12 root as a fresh machine has it, from the Debian mirror this
# machine already uses, and keeps it as a tarball for later runs:
#   debian_root.sh CACHE_DIR        prints the tarball's path
set -euo pipefail
cache=$1
tarball=$cache/bookworm-minbase.tar
mkdir -p "$cache"
if [ -s "$tarball" ]; then
  echo "$tarball"
  exit 0
fi
# The mirror of the machine's own Debian sources (deb822 or one-line form).
mirror=$(sed -n 's/^URIs:[[:space:]]*\(\S*\/debian\)[[:space:]]*$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)
if [ -z "$mirror" ]; then
  mirror=$(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
fi
mirror=${mirror:-http://deb.debian.org/debian}
root=$(mktemp -d "$cache/root.XXXXXX")
trap 'rm -rf "$root"' EXIT
echo "debian_root: debootstrap bookworm (minbase) from $mirror" >&2
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
  tail -n 30 "$cache/debootstrap.log" >&2
  exit 1
}
rm -rf "$root"/var/cache/apt/archives/*.deb "$root"/var/lib/apt/lists/*
tar -C "$root" -cf "$tarball.tmp" .
mv "$tarball.tmp" "$tarball"
echo "$tarball"
