#!/usr/bin/env bash
# consumer-test.sh ARCH NAME DIST BIN: runs one consumer program of ARCH (x64 or x86, from BIN) under
# Wine in the test prefix, registering what it activates through the SDK's own tools and removing it
# afterwards. x86 programs need a machine that runs 32-bit programs; elsewhere the test is skipped (77).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
run=$here/../../cmake/wine-run
source "$here/../../cmake/wine-env.sh"
arch=$1 name=$2 dist=$3 bin=$4
winpath() { printf 'Z:%s' "${1//\//\\}"; }

if [[ $arch == x86 ]] && ! qv_runs_32bit; then
  echo "skipped: this machine cannot execute 32-bit programs"
  exit 77
fi

case "$name" in
  flat_host) "$run" "$bin/velkoptimizer.exe" ;;
  flat_host_mslib) "$run" "$bin/velkscheduler.exe" ;;
  stats_com)
    # The registration tool of the client's bitness writes the registry view that client reads.
    "$run" "$dist/bin/$arch/qvpsreg.exe" /register "$(winpath "$bin/QVPSAPI.dll")" || exit 1
    "$run" "$bin/velkmanager.exe"; rc=$?
    "$run" "$dist/bin/$arch/qvpsreg.exe" /unregister || rc=1
    exit $rc
    ;;
  procinfo)
    "$run" "$dist/bin/x64/Ondrix64.exe" /RegServer || exit 1
    # Wine 8's type-library marshaler looks under locale 0 only; the library registers itself under
    # its own locale (409) as on Windows. The neutral entries (win32 for 32-bit clients) are added for
    # this run and removed after it.
    typelib='HKLM\Software\Classes\TypeLib\{8195A3CB-8892-4914-A680-FEBD2C1A2EC2}\1.0'
    for platform in win64 win32; do
      "$run" reg add "$typelib\\0\\$platform" /ve /d "$(winpath "$dist/bin/x64/Ondrix64.exe")" /f >/dev/null || exit 1
    done
    "$run" "$bin/procinfo_client.exe"; rc=$?
    # The server ends about a second after its client; unregistering does not wait for it.
    "$run" reg delete "$typelib\\0" /f >/dev/null || rc=1
    "$run" "$dist/bin/x64/Ondrix64.exe" /UnregServer || rc=1
    exit $rc
    ;;
  echo) "$run" "$bin/sdk_echo_client.exe" ;;
  *) echo "unknown consumer $name"; exit 2 ;;
esac
