#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own (the other Windows tests share theirs and
# must not see a WebView2 runtime appear):
#   1. its contents, listed by 7z; its version block (the build's version) and its icon (the
#      application's icon group), read by pefile;
#   2. no WebView2 runtime and a bootstrapper that fails: the setup stops, nothing installed;
#   3. no runtime: the bootstrapper runs silently, then the program (without a symbol table),
#      its loader, the uninstaller, the Start-menu shortcut with the application user-model id
#      and the uninstall entry are in place;
#   4. a second setup, with the runtime now present, runs no bootstrapper;
#   5. a running Brevanto (a stand-in with the program's mutex and window class) is asked to
#      close by a setup over it, which then replaces its files; one that stays open makes a
#      silent setup and a silent uninstall fail without touching its files;
#   6. the uninstaller removes everything the setup made.
#
#   installer_test.sh INSTALLER PROGRAM LOADER PREFIX INSTANCE_INSTALLER VERSION ICON
set -euo pipefail

installer=$1 program=$2 loader=$3 prefix=$4 instance_installer=$5 version=$6 icon=$7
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

/usr/bin/python3 - "$installer" "$version" "$icon" <<'PYTHON' || fail "the installer's resources"
import struct, sys
import pefile

path, version, icon_path = sys.argv[1:]
pe = pefile.PE(path)
strings = {}
for info in getattr(pe, "FileInfo", []):
    for entry in info:
        for table in getattr(entry, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
fixed = pe.VS_FIXEDFILEINFO[0]
major, minor, patch = (int(p) for p in version.split("."))
expected = {"ProductName": "Brevanto", "ProductVersion": version, "FileVersion": version,
            "CompanyName": "Brevanto"}
for key, value in expected.items():
    if strings.get(key) != value:
        sys.exit(f"version block: {key} = {strings.get(key)!r}, expected {value!r}")
if (fixed.FileVersionMS, fixed.FileVersionLS) != ((major << 16) | minor, patch << 16):
    sys.exit("the fixed file version is not " + version)

# The icon group of setup.exe holds the images of the application's icon file.
with open(icon_path, "rb") as f:
    ico = f.read()
count = struct.unpack_from("<H", ico, 4)[0]
wanted = sorted(struct.unpack_from("<BB", ico, 6 + 16 * i) for i in range(count))
groups = [e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries
          if e.id == pefile.RESOURCE_TYPE["RT_GROUP_ICON"]]
if not groups:
    sys.exit("setup.exe has no icon group")
found = []
for name in groups[0].directory.entries:
    for language in name.directory.entries:
        data = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
        n = struct.unpack_from("<H", data, 4)[0]
        found.append(sorted(struct.unpack_from("<BB", data, 6 + 14 * i) for i in range(n)))
if wanted not in found:
    sys.exit(f"setup.exe's icon group has the sizes {found}, not those of icon.ico {wanted}")
PYTHON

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
/usr/bin/python3 -c 'import pefile, sys; h = pefile.PE(sys.argv[1], fast_load=True).FILE_HEADER
sys.exit(h.PointerToSymbolTable or h.NumberOfSymbols)' "$install_dir/Brevanto.exe" \
  || fail "the installed Brevanto.exe carries a symbol table"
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

# 5. A running Brevanto. The stand-in logs what happens to it.
instance_log=$work/instance.log
stop_file=$work/stop-instance
export BREVANTO_STAND_IN_LOG
BREVANTO_STAND_IN_LOG=$(windows_path "$instance_log")
wine_run "$instance_installer" /S || fail "the setup of the stand-in failed (status $?)"
# The stand-in writes Windows line ends.
logged() { [ -f "$instance_log" ] && tr -d '\r' <"$instance_log" | grep -qx "$1"; }
# NSIS gives installed files the build's time: an older time shows a file was left alone.
replaced() { [ "$(stat -c %Y "$install_dir/Brevanto.exe")" -gt 946771200 ]; }
start_instance() {  # start_instance [STAY_FILE]
  : >"$instance_log"
  BREVANTO_STAND_IN_STAY=${1:+$(windows_path "$1")} wine_run "$install_dir/Brevanto.exe" &
  instance_pid=$!
  for _ in $(seq 1 600); do
    logged started && return 0
    kill -0 "$instance_pid" 2>/dev/null || fail "the stand-in did not start"
    sleep 0.1
  done
  fail "the stand-in did not start in time"
}
# One that closes when asked: the setup closes it and installs over it.
start_instance
touch -d '2000-01-01' "$install_dir/Brevanto.exe"
wine_run "$instance_installer" /S || fail "a setup over a running Brevanto failed (status $?)"
logged closed || fail "the setup did not ask the running Brevanto to close: $(cat "$instance_log")"
wait "$instance_pid" || fail "the stand-in did not end normally"
replaced || fail "the setup did not replace Brevanto.exe"
# One that stays open: a silent setup and a silent uninstall (run in place, so that it reports
# its status) give up after their wait, and leave its files alone.
start_instance "$stop_file"
touch -d '2000-01-01' "$install_dir/Brevanto.exe"
status=0
wine_run "$instance_installer" /S || status=$?
[ "$status" -ne 0 ] || fail "a setup over a Brevanto that stays open reported success"
logged 'refused close' || fail "the setup did not ask it to close: $(cat "$instance_log")"
if replaced; then fail "the setup replaced the running Brevanto.exe"; fi
status=0
wine_run "$install_dir/uninstall.exe" /S "_?=$(windows_path "$install_dir")" || status=$?
[ "$status" -ne 0 ] || fail "an uninstall with Brevanto open reported success"
[ -f "$install_dir/Brevanto.exe" ] && [ -f "$shortcut" ] || fail "the uninstaller removed files of a running Brevanto"
touch "$stop_file"
wait "$instance_pid" || true

# 6. Uninstall. The uninstaller copies itself away and returns at once: wait for its work.
wine_run "$install_dir/uninstall.exe" /S || fail "the uninstaller failed (status $?)"
for _ in $(seq 1 600); do
  [ -e "$install_dir" ] || [ -e "$shortcut" ] || break
  sleep 0.1
done
installed_nothing "after uninstalling"
echo "installer: all checks passed"
