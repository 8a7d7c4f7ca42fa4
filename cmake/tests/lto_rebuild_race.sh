#!/bin/sh
# A link-time-optimised link whose library is rebuilt while the link runs, between the linker's
# claim of its inputs and lto1's read of them: what a second build in the same folder does.
# Compiled through cmake/seeded-compile, the rebuilt library has the same bytes and the link
# goes through; compiled without it, the same link stops with lto1's "resolution sub id ... not
# in object file" (checked too, so that this test can tell the two apart).
#   lto_rebuild_race.sh <C compiler> <gcc-ar> <seeded-compile>
set -eu
cc=$1
ar=$2
seeded=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'int triple(int x) { return x * 3; }\nint next(int x) { return x + 1; }\n' >a.c
printf 'int triple(int x);\nint main(void) { return triple(2) == 6 ? 0 : 1; }\n' >m.c
real=$("$cc" -print-prog-name=lto-wrapper)
flags="-O2 -flto=auto -fno-fat-lto-objects"

# $1: the launcher of every compile ("" for none). The hook rebuilds the library, then goes on.
link_while_rebuilt() {
  launcher=$1
  rm -rf hook liba.a a.o m.o
  mkdir hook
  $launcher "$cc" $flags -c a.c -o a.o
  "$ar" rcs liba.a a.o
  $launcher "$cc" $flags -c m.c -o m.o
  cat >hook/lto-wrapper <<HOOK
#!/bin/sh
cd "$work" && $launcher "$cc" $flags -c a.c -o a.o && rm -f liba.a && "$ar" rcs liba.a a.o
exec "$real" "\$@"
HOOK
  chmod +x hook/lto-wrapper
  "$cc" $flags -flto-partition=one -B hook/ m.o liba.a -o m.out >link.log 2>&1
}

if link_while_rebuilt ""; then
  echo "the race did not show without the seed: this test no longer tells anything" >&2
  exit 1
fi
grep -q "resolution sub id" link.log || { cat link.log >&2; exit 1; }
if ! link_while_rebuilt "$seeded"; then
  cat link.log >&2
  echo "the link failed with every compile seeded" >&2
  exit 1
fi
echo "a library rebuilt during the link: fails unseeded, links seeded"
