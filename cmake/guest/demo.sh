#!/usr/bin/env bash
# demo.sh --cache DIR: the demonstration of the 32-bit forms, run inside the guest by ./x demo --arch i686
# from the project's root after the build: the guest's 64-bit prefix unpacked from the cache (made and
# stored there first when it is missing), its wineserver started, then tools/demo.sh with the i686 build's
# programs and the x86_64 build's Ondrix64 and stand-ins.
set -euo pipefail
[[ ${1:-} == --cache && -n ${2:-} ]] || { echo "usage: demo.sh --cache DIR" >&2; exit 2; }
cache=$2
root=$(pwd)
source "$root/cmake/wine-env.sh"
source "$root/cmake/guest/prefixes.sh"
export TMPDIR=/tmp
work=/root/qv-demo
rm -rf "$work"
SECONDS=0
qv_guest_prefixes "$work" "$cache" win64 || { echo "the guest's prefixes could not be made"; exit 1; }
echo "(the guest's 64-bit prefix: $qv_guest_prefixes_how in $SECONDS s)"
export WINEPREFIX=$work/base/win64
trap 'qv_stop_prefix win64' EXIT
qv_start_prefix win64 "$work/start.log"
bash "$root/tools/demo.sh" "$root/build/i686/bin" "$root/build/x86_64/bin"
