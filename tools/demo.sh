#!/usr/bin/env bash
# The demonstration, run by ./x demo in a fresh Wine prefix of its own (WINEPREFIX) whose wineserver is
# running: demo.sh BIN [BIN64]. BIN holds the forms shown (qvps with QVPSAPI, the echo pair with
# QorvelRPC32, the process information client); BIN64, the x86_64 build's folder (BIN by default), the
# 64-bit Ondrix64 and the suite's stand-ins around them (the seeder and the statistics service's writer).
set -euo pipefail
bin=$1
bin64=${2:-$1}
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/wine-env.sh"
out=$(mktemp -d)
bits=64
[[ $(qv_pe_machine "$bin/qvps.exe") == 014c ]] && bits=32
writer_pid=
cleanup() {
  if [[ -n "$writer_pid" ]] && kill -0 "$writer_pid" 2>/dev/null; then kill "$writer_pid" 2>/dev/null || true; fi
  rm -rf "$out"
}
trap cleanup EXIT

# The loader of a program: 32-bit programs run as WoW64 processes; anything else (reg, cmd) is 64-bit.
wine() {
  local loader=$QV_WINE64
  [[ -f $1 && $(qv_pe_machine "$1") == 014c ]] && loader=$QV_WINE32
  "$loader" "$@"
}
# Runs a Windows program through files (Wine's background processes would keep a pipe open) and shows
# its output; a failure is shown with its exit status and ends the demonstration.
run() {
  local status=0
  wine "$@" >"$out/stdout" 2>"$out/stderr" </dev/null || status=$?
  cat "$out/stdout"
  if ((status != 0)); then
    cat "$out/stderr"
    echo "(failed with exit status $status)"
    exit 1
  fi
}
step() { printf '\n== %s\n' "$1"; }
# Runs a program that is meant to fail and shows its message and exit status.
run_refused() {
  local status=0
  wine "$@" >"$out/stdout" 2>"$out/stderr" </dev/null || status=$?
  cat "$out/stdout" "$out/stderr"
  echo "(exit status $status)"
}

step "Seeding the demonstration prefix: installed programs, their files, UserAssist records, a Prefetch folder"
mkdir -p "$WINEPREFIX/drive_c/demo"
run "$bin64/DemoSeed.exe" --history 'C:\demo\history.txt' --expected 'C:\demo\expected.txt'

step "QVPSAPI registered for COM (qvpsreg); qvps before the service has written its database refuses clearly"
run "$bin/qvpsreg.exe" /register
run_refused "$bin/qvps.exe" system

step "The statistics service's writer stores a year of that history in the encrypted statistics database"
run "$bin64/QVStatsWriter.exe" --overwrite --input 'C:\demo\history.txt'

step "The writer keeps serving the analysis protocol in the background while qvps runs"
wine "$bin64/QVStatsWriter.exe" --serve --stop-event 'Global\QVDemoWriterStop' --timeout-ms 600000 \
  >"$out/serve.log" 2>&1 </dev/null &
writer_pid=$!
for _ in $(seq 100); do
  grep -q '^database:' "$out/serve.log" 2>/dev/null && break
  sleep 0.1
done
grep -q '^database:' "$out/serve.log" && echo "writer serving" || { cat "$out/serve.log"; exit 1; }

step "qvps programs: every installed program with its starts, running time and last use (flat exports)"
run "$bin/qvps.exe" programs

step "qvps programs --json, checked against the seeded history"
wine "$bin/qvps.exe" programs --json --source database >"$WINEPREFIX/drive_c/demo/programs.json" 2>"$out/stderr" </dev/null \
  || { cat "$out/stderr"; exit 1; }
run "$bin64/DemoSeed.exe" --check 'C:\demo\expected.txt' 'C:\demo\programs.json'

step "qvps idle --days 30: programs with start-menu entries unused for 30 days of use (COM class), components and security products left out"
run "$bin/qvps.exe" idle --days 30

step "qvps usage M64:BRIGHTLEAFNOTES --days 28 --step 7: one product's usage counter and weekly starts (COM class)"
run "$bin/qvps.exe" usage M64:BRIGHTLEAFNOTES --days 28 --step 7

step "qvps system: Prefetch date (flat export), first run, last analysis and days of system use (COM class)"
run "$bin/qvps.exe" system

step "qvps with an unknown product and with a bad command: a clear message and a non-zero exit status"
run_refused "$bin/qvps.exe" usage M64:NOSUCHPRODUCT
run_refused "$bin/qvps.exe" uninstall everything

step "qvps programs --source userassist: the same programs as Explorer's UserAssist records count them"
run "$bin/qvps.exe" programs --source userassist

step "Ondrix64 through COM: a $bits-bit client lists the command line and modules of the running 64-bit writer"
run "$bin64/Ondrix64.exe" /RegServer
# Wine 8's type-library marshaler looks for the library under locale 0 only, while it is registered
# under 409 as on Windows: give Wine the entry it looks for. A 32-bit client asks for the win32 platform,
# which the installer package registers and the server's own registration does not.
typelib='HKLM\Software\Classes\TypeLib\{8195A3CB-8892-4914-A680-FEBD2C1A2EC2}\1.0'
wine reg query "$typelib\409\win64" /ve >"$out/typelib" 2>&1 </dev/null || true
tlb_path=$(sed -n 's/.*REG_SZ[[:space:]]*//p' "$out/typelib" | tr -d '\r')
for platform in win64 win32; do
  wine reg add "$typelib\0\\$platform" /ve /d "$tlb_path" /f >/dev/null 2>&1 </dev/null || true
done
run "$bin/ProcInfoClient.exe" QVStatsWriter.exe

step "QorvelRPC32: a $bits-bit echo client reaches a $bits-bit echo server over local RPC, the bridge starting the server on demand"
run "$bin/EchoDemoClient.exe" QVDemoEcho

run "$bin64/DemoSeed.exe" --signal 'Global\QVDemoWriterStop'
wait "$writer_pid" || true
writer_pid=
step "The writer has stopped: $(grep '^served' "$out/serve.log" || echo 'no summary')"
