# The Wine environment of the driver, the test runner and the demonstration, in one place.
# Sourced by bash scripts; defines variables and functions only.
QV_WINE64=/usr/lib/wine/wine64
QV_WINE32=/usr/lib/wine/wine
QV_WINESERVER=/usr/lib/wine/wineserver
qv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# No Mono or Gecko installs; and no game-controller bus: its SDL loop wakes about 500 times a second in every
# running prefix (a few per cent of a processor natively, far more under emulation), and nothing here uses
# HID devices.
QV_WINE_DLL_OVERRIDES="mscoree,mshtml,winebus.sys="

# qv_wine_env win64|win32: the settings of the 64-bit prefix (WINEPREFIX, or build/wineprefix) or of
# the 32-bit prefix (QV_WINEPREFIX32, or build/wineprefix32). Tests run in a zone with daylight saving.
qv_wine_env() {
  export WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-$QV_WINE_DLL_OVERRIDES}"
  export TZ="${QV_TEST_TZ:-Europe/Berlin}"
  if [[ $1 == win32 ]]; then
    export WINEARCH=win32 WINEPREFIX="${QV_WINEPREFIX32:-$qv_root/build/wineprefix32}"
  else
    export WINEARCH=win64 WINEPREFIX="${WINEPREFIX:-$qv_root/build/wineprefix}"
  fi
}

# Whether this machine runs 32-bit programs at all: some kernels refuse i386 executables, and then
# the 32-bit Wine loader cannot start.
qv_runs_32bit() { "$QV_WINE32" --version >/dev/null 2>&1; }

# The machine type of a PE file in hex ("8664" x86_64, "014c" i386); empty for anything else.
qv_pe_machine() {
  local offset
  offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [[ -n $offset ]] || return 0
  od -An -tx2 -j"$((offset + 4))" -N2 "$1" 2>/dev/null | tr -d ' '
}

# The socket of the prefix's wineserver (Wine names its folder after the prefix's device and inode).
# Debian's Wine keeps that folder in a private temporary folder whose name it writes into the prefix's
# "wineserver" file (or under /run/user/UID when that exists); upstream Wine uses /tmp/.wine-UID.
qv_wineserver_socket() {
  local dev ino base uid
  uid=$(id -u)
  read -r dev ino < <(stat -c '%d %i' "$WINEPREFIX")
  if [[ -d /run/user/$uid ]]; then
    base=/run/user/$uid/wine
  elif [[ -s $WINEPREFIX/wineserver ]]; then
    base=${TMPDIR:-/tmp}/$(<"$WINEPREFIX/wineserver")
  else
    base=/tmp/.wine-$uid
  fi
  printf '%s/server-%x-%x/socket' "$base" "$dev" "$ino"
}

# qv_start_prefix win64|win32 LOG: creates the prefix when it is missing, starts its persistent
# wineserver and waits until that server answers, then starts the prefix's background services once.
qv_start_prefix() {
  qv_wine_env "$1"
  local log=$2 wine=$QV_WINE64
  [[ $1 == win32 ]] && wine=$QV_WINE32
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    "$wine" wineboot --init >"$log" 2>&1 </dev/null || true
    "$QV_WINESERVER" -w
  fi
  setsid "$QV_WINESERVER" -p </dev/null >/dev/null 2>&1 &
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    [[ -S $(qv_wineserver_socket) ]] && break
    sleep 0.05
  done
  ((tries < 200)) || echo "the wineserver of $WINEPREFIX did not answer within 10 s" >>"$log"
  # Start the background services with their output away from any pipe.
  "$wine" cmd /c exit >>"$log" 2>&1 </dev/null || true
}

# qv_stop_prefix win64|win32: ends the prefix's wineserver and every Wine process in it.
qv_stop_prefix() {
  (qv_wine_env "$1" && "$QV_WINESERVER" -k >/dev/null 2>&1) || true
}
