#!/usr/bin/env bash
# installer-test.sh [--clients32] DIST PACKAGE WORK CONSUMERS PROBE
# The installer package under Wine, in a prefix of its own (own wineserver, stopped at the end):
#  0. the package builder refuses a version that Windows Installer cannot order against the one
#     before it (a fourth field other than 0) or cannot hold (major or minor above 255);
#  1. the shipped package (32-bit QVPSAPI, QorvelRPC32 and tools; 64-bit Ondrix64): silent install, the
#     files in their Program Files folders with their version resources, the registration in the right
#     registry views, Ondrix64 activated from the installed file by a 64-bit client; a newer release
#     replaces every file and leaves nothing of the older product; a silent uninstall leaves the
#     registry and the files as they were before the first install.
#  2. the same package with the 64-bit QVPSAPI and tools (for machines that run no 32-bit program):
#     the installed qvps answers and 64-bit clients activate both COM classes from the installed
#     files; the uninstall again leaves nothing behind.
# With --clients32 (a test of 32-bit peers, run where 32-bit programs run): the shipped package installed,
# the installed 32-bit qvps answering and 32-bit clients activating both COM classes from the installed
# files, then removed. WORK "-" is a fresh temporary folder, removed at the end.
# CONSUMERS holds the consumer programs of the SDK (x64/bin, x86/bin). The prefix is made with wineboot,
# or copied from QV_PREFIX_TEMPLATE (an untouched 64-bit prefix whose server is not running) when that is
# set: where making a prefix takes minutes (the emulated guest) it reuses one made before.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
clients32=0
if [[ ${1:-} == --clients32 ]]; then clients32=1; shift; fi
dist=$1 package=$2 work=$3 consumers=$4 probe=$5
sdk_tools=$here/../../sdk
source "$here/../../cmake/wine-env.sh"
own_work=0
if [[ $work == - ]]; then work=$(mktemp -d "${TMPDIR:-/tmp}/qv-installer.XXXXXX"); own_work=1; fi

export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=$QV_WINE_DLL_OVERRIDES
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok    $*"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Wine's output goes through files: its background processes would keep a pipe open.
run_with() {  # run_with LOADER PROGRAM ARGS...
  "$@" >"$work/run.out" 2>"$work/run.err" </dev/null
  local rc=$?
  cat "$work/run.out"
  return $rc
}
run() { run_with "$wine" "$@"; }

version=$(cat "$dist/VERSION")
IFS=. read -r va vb vc vd <<<"$version"
newer="$va.$vb.$((vc + 1)).$vd"
[[ -f "$package" ]] || { echo "no package $package (run ./x package)"; exit 1; }

"$wineserver" -k >/dev/null 2>&1
rm -rf "$work"
mkdir -p "$work"
end() {
  "$wineserver" -k >/dev/null 2>&1
  if ((own_work)); then rm -rf "$work"; fi
}
trap end EXIT
if [[ -n ${QV_PREFIX_TEMPLATE:-} ]]; then
  echo "copying the prefix $WINEPREFIX from $QV_PREFIX_TEMPLATE"
  cp -a "$QV_PREFIX_TEMPLATE" "$WINEPREFIX" || { echo "FAIL: cannot copy the prefix $QV_PREFIX_TEMPLATE"; exit 1; }
else
  echo "creating the prefix $WINEPREFIX"
  "$wine" wineboot --init >"$work/wineboot.log" 2>&1 </dev/null
  "$wineserver" -w
fi
setsid "$wineserver" -p </dev/null >/dev/null 2>&1 &
run cmd /c exit >/dev/null

pf32="$WINEPREFIX/drive_c/Program Files (x86)/Qorvel"
pf64="$WINEPREFIX/drive_c/Program Files/Qorvel"
win_pf32='C:\Program Files (x86)\Qorvel'
win_pf64='C:\Program Files\Qorvel'

# A listing of the whole registry (values included) and of every file of drive C.
snapshot() {
  local name=$1 hive
  : >"$work/$name.registry"
  for hive in HKLM HKCU; do
    run reg export "$hive" "$(winpath "$work/export.reg")" /y >/dev/null || fail "reg export $hive"
    iconv -f UTF-16LE -t UTF-8 "$work/export.reg" | tr -d '\r' | sed -e '1s/^\xef\xbb\xbf//' \
      | awk -v hive="$hive" '/^\[/{key=$0; print hive " " key; next} NF{print hive " " key " " $0}' >>"$work/$name.registry"
  done
  sort -o "$work/$name.registry" "$work/$name.registry"
  (cd "$WINEPREFIX/drive_c" && find . -mindepth 1 \( -path ./windows/temp -o -path './users/*/Temp' \) -prune -o -print \
     | sort) >"$work/$name.files"
}

# What changed between two snapshots, printed; its line count is returned through $changed.
compare() {
  local from=$1 to=$2 title=$3
  echo "--- $title: registry"
  diff "$work/$from.registry" "$work/$to.registry" | grep '^[<>]' | tee "$work/$from-$to.diff"
  echo "--- $title: files"
  diff "$work/$from.files" "$work/$to.files" | grep '^[<>]' | tee -a "$work/$from-$to.diff"
  changed=$(wc -l <"$work/$from-$to.diff")
  echo "--- $title: $changed lines differ ($(wc -l <"$work/$from.registry") registry lines, $(wc -l <"$work/$from.files") files before)"
}

msi() {  # msi LABEL ARGS...: a silent msiexec run with a verbose log
  local label=$1; shift
  run msiexec "$@" /qn /l*v "$(winpath "$work/$label.log")" >/dev/null
  local rc=$?
  if ((rc == 0)); then ok "msiexec $label"; else fail "msiexec $label returned $rc (log $work/$label.log)"; fi
  return $rc
}

# judge DIFF RUNTIME: prints the verdict on each difference (leftovers.awk); sets $leftover.
judge() {
  awk -v before="$work/before.registry" -v runtime="$2" -f "$here/leftovers.awk" "$1" 2>"$work/leftover.count"
  leftover=$(cat "$work/leftover.count")
}

product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1=="ProductCode"{print $2}'; }
# The installer's packed form of a GUID, under which it files products: each group reversed (the
# last eight bytes pairwise).
packed_guid() {
  local g=${1//[\{\}-]/} out="" i
  out+=$(rev <<<"${g:0:8}")$(rev <<<"${g:8:4}")$(rev <<<"${g:12:4}")
  for ((i = 16; i < 32; i += 2)); do out+=${g:i+1:1}${g:i:1}; done
  echo "$out"
}

check_versions() {  # check_versions WANT FILE...
  local want=$1 line; shift
  local args=()
  for f in "$@"; do args+=("$f"); done
  run "$probe" "${args[@]}" >"$work/versions.out"
  cat "$work/versions.out"
  for f in "$@"; do
    line=$(grep -F " $f" "$work/versions.out" | head -1)
    [[ "$line" == "$want $f"* ]] || fail "version of $f is not $want"
  done
}

# Ondrix64 ends about a second after its last client; the uninstall waits for that.
wait_for_server_exit() {
  local deadline=$((SECONDS + 30 * ${QV_TEST_TIME_SCALE:-1})) pid running
  while ((SECONDS < deadline)); do
    running=0
    for pid in $(pgrep -f 'Ondrix64\.exe' || true); do
      grep -qz "^WINEPREFIX=$WINEPREFIX\$" "/proc/$pid/environ" 2>/dev/null && running=1
    done
    ((running == 0)) && return 0
    sleep 0.2
  done
  fail "Ondrix64 still runs 30 s after its client ended"
}

# use_statistics LOADER CLIENTS FOLDER: the installed qvps in FOLDER answers, and the statistics
# class client from CLIENTS gets the class from the installed QVPSAPI.
use_statistics() {
  local loader=$1 clients=$2 folder=$3 qvps_rc
  run_with "$loader" "$folder\\qvps.exe" system >"$work/qvps.out"
  qvps_rc=$?
  cat "$work/qvps.out" "$work/run.err"
  # A fresh machine has no statistics database: qvps says so with its own status (3).
  if ((qvps_rc == 0 || qvps_rc == 3)) && grep -q 'Prefetch date' "$work/qvps.out"; then
    ok "the installed qvps answers (status $qvps_rc)"
  else
    fail "the installed qvps: status $qvps_rc"
  fi
  if run_with "$loader" "$clients/velkmanager.exe" >"$work/stats.out"; then ok "statistics class client"; else fail "statistics class client"; fi
  cat "$work/stats.out"
  grep -qiF "QVPSAPI loaded from $folder\\QVPSAPI.dll" "$work/stats.out" || fail "COM did not load the installed QVPSAPI"
}

# use_ondrix64 LOADER CLIENTS: the Ondrix64 client from CLIENTS makes COM start the installed server.
use_ondrix64() {
  if run_with "$1" "$2/procinfo_client.exe" >"$work/client.out"; then ok "Ondrix64 client"; else fail "Ondrix64 client"; fi
  cat "$work/client.out"
  grep -qiF "server image $win_pf64\\Ondrix64.exe" "$work/client.out" || fail "COM did not start the installed Ondrix64"
  wait_for_server_exit
}

if ((clients32)); then
  echo "=== the shipped package $(basename "$package"), used by the installed 32-bit programs and 32-bit clients"
  msi install "/i" "$(winpath "$package")"
  for f in QVPSAPI.dll QorvelRPC32.dll qvps.exe qvpsreg.exe; do
    [[ -f "$pf32/$f" ]] || fail "$f not in the 32-bit Program Files folder"
  done
  [[ -f "$pf64/Ondrix64.exe" ]] || fail "Ondrix64.exe not in the 64-bit Program Files folder"
  use_statistics "$QV_WINE32" "$consumers/x86/bin" "$win_pf32"
  use_ondrix64 "$QV_WINE32" "$consumers/x86/bin"
  msi uninstall "/x" "$(winpath "$package")"
  for f in "$pf32" "$pf64"; do
    [[ -e "$f" ]] && fail "$f is still there after the uninstall"
  done
  echo "installer test, 32-bit clients: $failures failures"
  exit $((failures == 0 ? 0 : 1))
fi

# The newer release: this build's files with the next version stamped into their version resources.
mkdir -p "$work/newer"
cp -r "$dist/bin" "$work/newer/"
bash "$here/stamp-version.sh" "$version" "$newer" "$work/newer/bin/x86/"* "$work/newer/bin/x64/"* \
  || fail "stamping $newer"
bash "$sdk_tools/make-msi.sh" "$work/newer.msi" "$newer" x86 "$work/newer/bin/x86" "$work/newer/bin/x64" \
  || fail "building the $newer package"
bash "$sdk_tools/make-msi.sh" "$work/x64.msi" "$version" x64 "$dist/bin/x64" "$dist/bin/x64" \
  || fail "building the x64 form"

# Versions the package builder must refuse: Windows Installer finds related products by the first three
# fields alone, so a release that changes only the fourth would install beside the one before it, and
# a field above the installer's range is no product version at all.
echo "=== versions the package builder refuses"
for refused in "$va.$vb.$vc.$((vd + 1))" "256.$vb.$vc.0" "$va.256.$vc.0"; do
  rm -f "$work/refused.msi"
  if bash "$sdk_tools/make-msi.sh" "$work/refused.msi" "$refused" x86 "$dist/bin/x86" "$dist/bin/x64" \
       >"$work/refused.log" 2>&1; then
    fail "the package builder made a package of version $refused"
  elif [[ -e "$work/refused.msi" ]]; then
    fail "the package builder refused version $refused but left $work/refused.msi"
  else
    ok "the package builder refuses version $refused: $(head -1 "$work/refused.log")"
  fi
done

echo "=== the shipped package $(basename "$package")"
snapshot before
msi install "/i" "$(winpath "$package")"
snapshot installed
compare before installed "written by the install"
# The judge of leftovers must see the package's own keys and files as such.
judge "$work/before-installed.diff" 0 >"$work/judge-installed.out"
if grep -qF 'LEFT: > HKLM [HKEY_LOCAL_MACHINE\Software\Wow6432Node\Classes\CLSID\{00335A6F-0779-4CF4-98C6-705E72F9FD73}]' \
     "$work/judge-installed.out" && grep -qF 'LEFT: > ./Program Files/Qorvel/Ondrix64.exe' "$work/judge-installed.out"; then
  ok "the judge of leftovers counts the installed package ($leftover lines)"
else
  fail "the judge of leftovers does not see the installed package"
fi
for f in QVPSAPI.dll QorvelRPC32.dll qvps.exe qvpsreg.exe; do
  [[ -f "$pf32/$f" ]] || fail "$f not in the 32-bit Program Files folder"
  [[ -f "$pf64/$f" ]] && fail "$f in the 64-bit Program Files folder"
done
[[ -f "$pf64/Ondrix64.exe" ]] || fail "Ondrix64.exe not in the 64-bit Program Files folder"
check_versions "$version" "$win_pf32\\QVPSAPI.dll" "$win_pf32\\QorvelRPC32.dll" "$win_pf32\\qvps.exe" \
  "$win_pf32\\qvpsreg.exe" "$win_pf64\\Ondrix64.exe"

# The class of the 32-bit library is registered in the 32-bit view only; Ondrix64 in the 64-bit one.
reg_value() {  # reg_value VIEW KEY [VALUE]: prints the data of the value (default value without VALUE)
  local view=$1 key=$2 name=${3:-}
  if [[ -n "$name" ]]; then run reg query "$key" /v "$name" "/reg:$view"; else run reg query "$key" /ve "/reg:$view"; fi
}
expect_reg() {  # expect_reg VIEW KEY VALUE-OR-EMPTY TEXT
  local out
  out=$(reg_value "$1" "$2" "$3" | tr -d '\r')
  if grep -qF -- "$4" <<<"$out"; then ok "/reg:$1 $2 $3 holds $4"; else fail "/reg:$1 $2 $3 lacks $4: $out"; fi
}
expect_no_key() {
  if reg_value "$1" "$2" >/dev/null 2>&1; then fail "/reg:$1 $2 exists"; else ok "/reg:$1 $2 absent"; fi
}
stats_clsid='HKLM\Software\Classes\CLSID\{00335A6F-0779-4CF4-98C6-705E72F9FD73}'
pi_clsid='HKLM\Software\Classes\CLSID\{8443292F-BFCE-4C79-8192-922DBA7B2866}'
typelib='HKLM\Software\Classes\TypeLib\{8195A3CB-8892-4914-A680-FEBD2C1A2EC2}\1.0'
expect_reg 32 "$stats_clsid\\InprocServer32" "" "$win_pf32\\QVPSAPI.dll"
expect_reg 32 "$stats_clsid\\InprocServer32" ThreadingModel Apartment
expect_reg 32 'HKLM\Software\Classes\Interface\{04F3383C-86F4-490D-B38E-89BF4363FFFC}\ProxyStubClsid32' "" \
  '{A7F5FD35-FD3A-48AB-B87D-C565BD58CDE9}'
expect_no_key 64 "$stats_clsid"
expect_reg 64 "$pi_clsid\\LocalServer32" "" "\"$win_pf64\\Ondrix64.exe\""
expect_reg 64 "$typelib\\0\\win64" "" "$win_pf64\\Ondrix64.exe"
expect_reg 64 "$typelib\\0\\win32" "" "$win_pf64\\Ondrix64.exe"
expect_reg 64 'HKLM\Software\Classes\AppID\Ondrix64.EXE' AppID '{DE9B28DF-8120-46B0-93FC-4F2EBCE7A29D}'
expect_reg 32 'HKLM\Software\Classes\Interface\{D8CD5EFB-182D-4B1A-AFE9-D91EC7A9FED1}\ProxyStubClsid32' "" \
  '{00020424-0000-0000-C000-000000000046}'

echo "--- a 64-bit client activates Ondrix64 from the installed file"
use_ondrix64 "$wine" "$consumers/x64/bin"
echo "(the installed 32-bit qvps and the 32-bit clients: sdk.i686.installer, a test of 32-bit peers)"

echo "=== upgrade to $newer"
old_code=$(product_code "$package")
new_code=$(product_code "$work/newer.msi")
[[ -n "$old_code" && "$old_code" != "$new_code" ]] || fail "the releases must differ in product code"
msi upgrade "/i" "$(winpath "$work/newer.msi")"
snapshot upgraded
check_versions "$newer" "$win_pf32\\QVPSAPI.dll" "$win_pf32\\QorvelRPC32.dll" "$win_pf32\\qvps.exe" \
  "$win_pf32\\qvpsreg.exe" "$win_pf64\\Ondrix64.exe"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
expect_no_key 64 "$uninstall_key\\$old_code"
expect_reg 64 "$uninstall_key\\$new_code" DisplayVersion "$newer"
old_packed=$(packed_guid "$old_code")
grep -qiF -e "${old_code//[\{\}]/}" -e "$old_packed" "$work/installed.registry" \
  || fail "the first install's registry does not name its product (the check below would prove nothing)"
if grep -iF -e "${old_code//[\{\}]/}" -e "$old_packed" "$work/upgraded.registry"; then
  fail "the registry still names the old product $old_code"
else
  ok "nothing in the registry names the old product $old_code ($old_packed)"
fi
cached=$(find "$WINEPREFIX/drive_c/windows/Installer" -maxdepth 1 -iname '*.msi' | wc -l)
((cached == 1)) && ok "one cached package" || fail "$cached cached packages after the upgrade"

echo "=== uninstall"
msi uninstall "/x" "$new_code"
snapshot removed
compare before removed "left behind by install, upgrade and uninstall"
judge "$work/before-removed.diff" 0
((leftover == 0)) && ok "the uninstall left nothing of the package" || fail "the uninstall left $leftover lines of the package"

echo "=== the package with the 64-bit QVPSAPI and tools"
msi install-x64 "/i" "$(winpath "$work/x64.msi")"
for f in QVPSAPI.dll QorvelRPC32.dll qvps.exe qvpsreg.exe Ondrix64.exe; do
  [[ -f "$pf64/$f" ]] || fail "$f not in the 64-bit Program Files folder"
done
use_statistics "$wine" "$consumers/x64/bin" "$win_pf64"
use_ondrix64 "$wine" "$consumers/x64/bin"
msi uninstall-x64 "/x" "$(winpath "$work/x64.msi")"
snapshot removed-x64
compare before removed-x64 "left behind by the 64-bit form"
judge "$work/before-removed-x64.diff" 1
((leftover == 0)) && ok "the uninstall of the 64-bit form left nothing of the package" \
  || fail "the uninstall of the 64-bit form left $leftover lines of the package"

echo "installer test: $failures failures"
((failures == 0))
