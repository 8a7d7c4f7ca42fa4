#!/usr/bin/env bash
# The Debian package on a fresh Debian 12, as a user installs it:
#   1. CPack makes brevanto_<version>_<arch>.deb from the build; its dependencies come from
#      dpkg-shlibdeps and name WebKitGTK;
#   2. a throwaway minimal Debian 12 root (made once by debian_root.sh and kept as a tarball in
#      the cache folder, with apt's downloads) gets `apt install ./brevanto_*.deb`;
#   3. the desktop entry, the metadata and the icons are where the desktop looks, and the
#      packaged program says it was packaged as "deb";
#   4. a first start of the installed program, in the root, on an X server of this machine: its
#      window appears with the application identifier as its class and every icon size, and
#      it ends with status 0 on SIGTERM. A screenshot is kept in the cache folder.
#
#   deb_install_test.sh BUILD_DIR CACHE_DIR
# Needs root (chroot and mounts), debootstrap, Xvfb, xdotool, xprop and imagemagick.
set -euo pipefail

build=$(cd "$1" && pwd)
cache=$2
here=$(cd "$(dirname "$0")" && pwd)
app_id=com.brevanto.desktop
started=$(date +%s)

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "deb_install: $* ($(($(date +%s) - started)) s)"; }
[ "$(id -u)" -eq 0 ] || { echo "deb_install: needs root for chroot and mounts" >&2; exit 77; }

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
root=$cache/root
packages=$build/packages  # CPack's output folder (cmake/BrevantoPackage.cmake)
archives=$cache/apt-archives
mkdir -p "$archives/partial"

display=
xvfb_pid=
program_pid=
cleanup() {
  set +e
  [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  # Processes left in the root (the web engine's helpers) hold its mounts.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -KILL "$pid" 2>/dev/null
  done
  sleep 0.5
  for mount in tmp/.X11-unix var/cache/apt/archives dev sys proc; do
    mountpoint -q "$root/$mount" 2>/dev/null && umount -R -l "$root/$mount"
  done
}
# Whether anything is still mounted inside the root (then it must not be removed).
mounted_inside() { grep -q " $root/" /proc/self/mounts; }
trap cleanup EXIT

# 1. The package.
rm -f "$packages"/brevanto_*.deb
(cd "$build" && cpack -G DEB >"$cache/cpack.log" 2>&1) || {
  cat "$cache/cpack.log" >&2
  fail "cpack -G DEB failed"
}
debs=("$packages"/brevanto_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no brevanto_*.deb: $(ls "$packages")"
deb=${debs[0]}
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libwebkit2gtk-4.1-0' <<<"$depends" || fail "the package does not depend on WebKitGTK: $depends"
grep -q 'libgtk-3-0' <<<"$depends" || fail "the package does not depend on GTK: $depends"
step "made $(basename "$deb"), Depends: $depends"

# 2. A fresh root and apt install.
tarball=$("$here/debian_root.sh" "$cache")
cleanup
mounted_inside && fail "something is still mounted in $root"
rm -rf --one-file-system "$root"
mkdir -p "$root"
tar -C "$root" -xf "$tarball"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The machine's own Debian sources (its mirror, the security and update suites), keys included.
rm -f "$root"/etc/apt/sources.list "$root"/etc/apt/sources.list.d/*
for source in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$source" ] || continue
  grep -qE 'deb\.debian\.org|debian' "$source" && cp "$source" "$root/etc/apt/sources.list.d/"
done
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --bind "$archives" "$root/var/cache/apt/archives"
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
in_root apt-get update -q >"$cache/apt.log" 2>&1 || { tail -n 30 "$cache/apt.log" >&2; fail "apt-get update"; }
in_root env DEBIAN_FRONTEND=noninteractive apt install -y -q "/tmp/$(basename "$deb")" \
  >>"$cache/apt.log" 2>&1 || { tail -n 40 "$cache/apt.log" >&2; fail "apt install ./$(basename "$deb")"; }
step "installed with apt ($(grep -c '^Setting up' "$cache/apt.log") packages set up)"

# 3. What the desktop finds.
for path in usr/bin/brevanto usr/bin/brevanto-shell "usr/share/applications/$app_id.desktop" \
  "usr/share/metainfo/$app_id.metainfo.xml" "usr/share/icons/hicolor/scalable/apps/$app_id.svg"; do
  [ -e "$root/$path" ] || fail "the package did not install /$path"
done
for size in 16 24 32 48 64 128 256 512; do
  [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png" ] || fail "no ${size}x${size} icon"
done
grep -qx "Icon=$app_id" "$root/usr/share/applications/$app_id.desktop" || fail "the desktop entry's icon"
grep -qx "Exec=brevanto" "$root/usr/share/applications/$app_id.desktop" || fail "the desktop entry's command"
grep -qa '__BREVANTO_PACKAGING_KIND__:deb' "$root/usr/bin/brevanto-shell" || fail "the packaged program is not marked deb"
if grep -qa '__BREVANTO_PACKAGING_KIND__:nsis' "$root/usr/bin/brevanto-shell"; then fail "the packaged program still says nsis"; fi

# 4. A first start under Xvfb (an X server of this machine, whose socket the root sees).
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
[ -n "$display" ] || fail "no free X display"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$cache/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
in_root sh -c 'mkdir -p /tmp/run && chmod 700 /tmp/run'
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root DISPLAY="$display" \
  XDG_RUNTIME_DIR=/tmp/run WEBKIT_DISABLE_COMPOSITING_MODE=1 brevanto \
  >"$cache/program.log" 2>&1 &
program_pid=$!
window=
for _ in $(seq 1 360); do
  window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Brevanto$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 "$program_pid" 2>/dev/null || { cat "$cache/program.log" >&2; fail "the program ended at start"; }
  sleep 0.25
done
[ -n "$window" ] || { cat "$cache/program.log" >&2; fail "no window within 90 s"; }
wm_class=$(DISPLAY=$display xprop -id "$window" WM_CLASS)
[ "$wm_class" = "WM_CLASS(STRING) = \"$app_id\", \"$app_id\"" ] || fail "window class: $wm_class"
sizes=$(DISPLAY=$display xprop -len 67108864 -id "$window" _NET_WM_ICON | sed -n 's/.*Icon (\([0-9]*\) x \1).*/\1/p' | sort -un | tr '\n' ' ')
# Every size but 512, which GDK leaves out of _NET_WM_ICON at X's request-size limit.
[ "$sizes" = "16 24 32 48 64 128 256 " ] || fail "the window's icon sizes: $sizes"
sleep 2
DISPLAY=$display import -window root "$cache/first-start.png" || true
kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status on SIGTERM"
step "first start: window $wm_class, icons $sizes; screenshot $cache/first-start.png"
echo "deb_install: all checks passed in $(($(date +%s) - started)) s"
