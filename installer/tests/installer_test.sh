#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own (the other Windows tests share theirs and
# must not see a WebView2 runtime appear):
#   1. its contents, listed by 7z;
#   2. no WebView2 runtime and a bootstrapper that fails: the setup stops, nothing installed;
#   3. no runtime: the bootstrapper runs silently, then the program, its loader, the
#      uninstaller, the Start-menu shortcut with the application user-model id and the
#      uninstall entry are in place;
#   4. a second setup, with the runtime now present, runs no bootstrapper;
#   5. the uninstaller removes everything the setup made.
#
#   installer_test.sh INSTALLER PROGRAM LOADER PREFIX
set -euo pipefail

installer=$1 program=$2 loader=$3 prefix=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
export BREVANTO_WINEPREFIX=$prefix
wine_run() { "$root/scripts/wine-run" "$@"; }
trap 'wine_run --stop' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
windows_path() { echo "Z:${1//\//\\}"; }

app_id=com.brevanto.desktop
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.brevanto.desktop'
runtime_key='HKCU\Software\Microsoft\EdgeUpdate'

# 1. Contents.
listing=$(7z l -slt "$installer")
for name in Brevanto.exe WebView2Loader.dll uninstall.exe '$PLUGINSDIR/brevanto-shortcut.exe'; do
  grep -qxF "Path = $name" <<<"$listing" || fail "the installer holds no $name"
done

wine_run --start
users=("$prefix"/drive_c/users/*/AppData)
[ -d "${users[0]}" ] || fail "no user profile in $prefix"
profile=$(dirname "${users[0]}")
install_dir=$profile/AppData/Local/Programs/Brevanto
shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Brevanto.lnk"

# A clean start: no runtime, nothing left of an earlier run.
wine_run reg delete "$runtime_key" /f >/dev/null 2>&1 || true
wine_run reg delete "$uninstall_key" /f >/dev/null 2>&1 || true
rm -rf "$install_dir" "$shortcut"

work=$(mktemp -d)
trap 'wine_run --stop; rm -rf "$work"' EXIT
log=$work/bootstrapper.log
export BREVANTO_FAKE_BOOTSTRAPPER_LOG
BREVANTO_FAKE_BOOTSTRAPPER_LOG=$(windows_path "$log")

installed_nothing() {
  [ ! -e "$install_dir" ] || fail "$1: $install_dir exists"
  [ ! -e "$shortcut" ] || fail "$1: the shortcut exists"
  if wine_run reg query "$uninstall_key" >/dev/null 2>&1; then fail "$1: the uninstall entry exists"; fi
}

# 2. The bootstrapper fails: the setup stops before installing anything.
status=0
BREVANTO_FAKE_BOOTSTRAPPER_FAIL=1 wine_run "$installer" /S || status=$?
[ "$status" -ne 0 ] || fail "a setup without a runtime reported success"
[ "$(grep -c -- '/silent /install' "$log")" -eq 1 ] || fail "the bootstrapper did not run silently once: $(cat "$log")"
installed_nothing "after a failed runtime install"

# 3. A silent install.
wine_run "$installer" /S || fail "the setup failed (status $?)"
[ "$(grep -c -- '/silent /install' "$log")" -eq 2 ] || fail "the bootstrapper did not run again"
cmp "$program" "$install_dir/Brevanto.exe" || fail "Brevanto.exe differs from the program"
cmp "$loader" "$install_dir/WebView2Loader.dll" || fail "WebView2Loader.dll differs from the loader"
[ -f "$install_dir/uninstall.exe" ] || fail "no uninstaller"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
python3 "$root/installer/tests/read_link.py" "$shortcut" >"$work/link"
grep -qxF "app_id=$app_id" "$work/link" || fail "the shortcut's application id: $(cat "$work/link")"
grep -qi 'Programs\\Brevanto\\Brevanto.exe' "$work/link" || fail "the shortcut's target: $(cat "$work/link")"
wine_run reg query "$uninstall_key" /v DisplayName | grep -q 'Brevanto' || fail "no uninstall entry"
wine_run reg query "$uninstall_key" /v QuietUninstallString | grep -qF 'uninstall.exe" /S' \
  || fail "no quiet uninstall command"

# 4. The runtime is there now: a second setup runs no bootstrapper.
wine_run "$installer" /S || fail "the second setup failed (status $?)"
[ "$(grep -c -- '/silent /install' "$log")" -eq 2 ] || fail "the bootstrapper ran with a runtime present"

# 5. Uninstall. The uninstaller copies itself away and returns at once: wait for its work.
wine_run "$install_dir/uninstall.exe" /S || fail "the uninstaller failed (status $?)"
for _ in $(seq 1 600); do
  [ -e "$install_dir" ] || [ -e "$shortcut" ] || break
  sleep 0.1
done
installed_nothing "after uninstalling"
echo "installer: all checks passed"
