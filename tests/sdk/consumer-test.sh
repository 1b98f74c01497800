#!/usr/bin/env bash
# consumer-test.sh NAME DIST BIN: runs one consumer program (x64, from BIN) under Wine in the test
# prefix, registering what it activates through the SDK's own tools and removing it afterwards.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
run=$here/../../cmake/wine-run
name=$1 dist=$2 bin=$3
winpath() { printf 'Z:%s' "${1//\//\\}"; }

case "$name" in
  flat_host) "$run" "$bin/velkoptimizer.exe" ;;
  flat_host_mslib) "$run" "$bin/velkscheduler.exe" ;;
  stats_com)
    "$run" "$dist/bin/x64/qvpsreg.exe" /register "$(winpath "$bin/QVPSAPI.dll")" || exit 1
    "$run" "$bin/velkmanager.exe"; rc=$?
    "$run" "$dist/bin/x64/qvpsreg.exe" /unregister || rc=1
    exit $rc
    ;;
  procinfo)
    "$run" "$dist/bin/x64/Ondrix64.exe" /RegServer || exit 1
    "$run" "$bin/procinfo_client.exe"; rc=$?
    "$run" "$dist/bin/x64/Ondrix64.exe" /UnregServer || rc=1
    exit $rc
    ;;
  echo) "$run" "$bin/sdk_echo_client.exe" ;;
  *) echo "unknown consumer $name"; exit 2 ;;
esac
