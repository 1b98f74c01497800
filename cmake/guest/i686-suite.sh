#!/usr/bin/env bash
# i686-suite.sh --out DIR --cache DIR [--lanes N] [--case-timeout SECS]
#
# Runs the i686 test programs on a machine that executes 32-bit programs (the emulated guest), from the
# project's root after the build: each program once with all of its cases, in the 64-bit prefix as WoW64
# processes ("i686") and in a 32-bit prefix ("i686-win32"); then the x86_64 tree's tests of 32-bit peers
# (build/x86_64/tests/cross), if any. Programs run in N lanes per prefix kind, each lane in a copy of the
# prefix with its own wineserver, so programs that change their prefix never share one. The tests of 32-bit
# peers start as soon as either kind's lanes are done.
#
# Results go to DIR/<kind>/: "verdicts.<lane>" (VERDICT<TAB>NAME<TAB>FILE<TAB>MS a line, VERDICT passed, failed
# or skipped) and each case's output in a file of its own. The prefixes are made once and kept in
# DIR-of-cache as a tar, named after Wine's packages and the prefix settings, and unpacked on later runs.
# Status: 0 when the programs ran (whatever their cases said; a program that could not finish its cases is
# itself a failed case, NAME.program), 1 when the prefixes could not be made.
set -uo pipefail
out= cache= lanes=2 case_timeout=1500
while (($#)); do
  case $1 in
    --out) out=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --lanes) lanes=$2; shift 2 ;;
    --case-timeout) case_timeout=$2; shift 2 ;;
    *) echo "i686-suite: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $out && -n $cache ]] || { echo "usage: i686-suite.sh --out DIR --cache DIR [--lanes N]" >&2; exit 2; }
mkdir -p "$out" "$cache"
out=$(cd "$out" && pwd) cache=$(cd "$cache" && pwd)
root=$(pwd)
manifest=$root/build/i686/test-programs.txt
[[ -f $root/cmake/wine-env.sh && -f $manifest ]] || { echo "i686-suite: run from the project's root after the build" >&2; exit 2; }
source "$root/cmake/wine-env.sh"
"$QV_WINE32" --version >/dev/null 2>&1 || { echo "i686-suite: $QV_WINE32 does not start here" >&2; exit 2; }
# QV_SUITE_PROGRAMS (an extended regular expression) narrows the run to the programs whose names match.
if [[ -n ${QV_SUITE_PROGRAMS:-} ]]; then
  grep -E "^(${QV_SUITE_PROGRAMS})"$'\t' "$manifest" >/tmp/qv-programs.txt
  manifest=/tmp/qv-programs.txt
fi
bindir=$root/build/i686/bin
work=/root/qv-suite
rm -rf "$work"
mkdir -p "$work" "$out" "$cache"
export TMPDIR=/tmp
# Emulation runs every instruction about 10-15 times slower than the host: limits that judge a hang stretch.
export QV_TEST_TIME_SCALE=${QV_TEST_TIME_SCALE:-10}
now() { date +%s; }
say() { printf 'i686-suite: %s\n' "$*"; }
t0=$(now)

source "$root/cmake/guest/prefixes.sh"
t=$(now)
if ! qv_guest_prefixes "$work" "$cache"; then
  say "the prefixes could not be made"
  exit 1
fi
say "prefixes $qv_guest_prefixes_how in $(($(now) - t)) s"

# Lanes: programs spread by their last measured durations (longest first, each to the least loaded lane).
durations=$cache/durations
declare -A cost
if [[ -f $durations ]]; then
  while IFS=$'\t' read -r k p s; do cost[$k/$p]=$s; done <"$durations"
fi
kinds=(i686 i686-win32)
declare -A lane_load lane_programs
for kind in "${kinds[@]}"; do
  for ((l = 0; l < lanes; l++)); do lane_load[$kind/$l]=0; lane_programs[$kind/$l]=; done
  while IFS=$'\t' read -r c name; do
    best=0
    for ((l = 1; l < lanes; l++)); do ((lane_load[$kind/$l] < lane_load[$kind/$best])) && best=$l; done
    lane_load[$kind/$best]=$((lane_load[$kind/$best] + c))
    lane_programs[$kind/$best]+="$name "
  done < <(while IFS=$'\t' read -r name _ _; do printf '%s\t%s\n' "${cost[$kind/$name]:-60}" "$name"; done <"$manifest" | sort -rn)
done

# run_program KIND NAME: the program with all of its cases. A case that ends the program (a crash) or hangs
# (no output for the case time-out) fails with that said, and the program goes on after the cases it ran.
run_program() {
  local kind=$1 name=$2 dir=$out/$1 path
  path=$(awk -F'\t' -v n="$name" '$1 == n { print $3 }' "$manifest")
  local seen=$dir/$name.seen run=0 first=0 started end rc
  : >"$seen"
  started=$(now)
  while :; do
    local log=$dir/$name.run$run.log filter=
    if [[ -s $seen ]]; then filter="--gtest_filter=-$(paste -sd: "$seen")"; fi
    (cd "$bindir" && exec "$QV_WINE32" "$path" ${filter:+"$filter"} >"$log" 2>&1 </dev/null) &
    # Silence is counted in the watchdog's own one-second polls, not read off the clock: the guest's clock can
    # jump hours ahead when the host is snapshotted or suspended, and that must not end a sound program.
    local pid=$! size=-1 quiet=0 timed_out=0
    while kill -0 "$pid" 2>/dev/null; do
      local s
      s=$(stat -c %s "$log" 2>/dev/null || echo 0)
      if [[ $s != "$size" ]]; then size=$s; quiet=0; fi
      if ((quiet >= case_timeout)); then
        timed_out=1
        kill -9 "$pid" 2>/dev/null
        break
      fi
      sleep 1
      quiet=$((quiet + 1))
    done
    rc=0
    wait "$pid" || rc=$?
    local results
    results=$(awk -v dir="$dir" -v base="$name" -v first="$first" -f "$root/cmake/guest/gtest-cases.awk" "$log")
    local count
    count=$(printf '%s' "$results" | grep -c . || true)
    first=$((first + count))
    local verdict cname file ms open= again=
    while IFS=$'\t' read -r verdict cname file ms; do
      [[ -n $cname ]] || continue
      # A case that ran before despite the filter: going on would loop.
      if grep -Fxq -- "$cname" "$seen"; then again=$cname; continue; fi
      printf '%s\n' "$cname" >>"$seen"
      if [[ $verdict == open ]]; then
        open=$cname
        if ((timed_out)); then
          printf '\ni686-suite: no output for %s s: the case was ended (time-out)\n' "$case_timeout" >>"$file"
        else
          printf '\ni686-suite: the program ended during this case (status %s)\n' "$rc" >>"$file"
        fi
        verdict=failed
      fi
      printf '%s\t%s\t%s\t%s\n' "$verdict" "$cname" "$file" "$ms" >>"$dir/verdicts.$lane"
    done <<<"$results"
    if [[ -n $open && -z $again ]]; then
      run=$((run + 1))
      continue
    fi
    # The program's own end: a run that ends without GoogleTest's closing lines (or with a status its
    # cases do not explain) fails as the program itself.
    if ! grep -q '^\[==========\] .* ran\.' "$log" || { ((rc != 0)) && ! grep -q '^\[  FAILED  \]' "$log"; }; then
      cp "$log" "$dir/$name.program.log"
      printf '\ni686-suite: %s ended with status %s without finishing its cases\n' "$name" "$rc" >>"$dir/$name.program.log"
      printf 'failed\t%s\t%s\t0\n' "$name.program" "$dir/$name.program.log" >>"$dir/verdicts.$lane"
    fi
    break
  done
  end=$(now)
  printf '%s\t%s\t%s\n' "$kind" "$name" "$((end - started))" >>"$out/durations.$kind.$lane"
}

# copy_prefix FROM TO: a prefix of its own for a lane in little memory: the system's program files are shared
# as hard links (nothing writes them in place), everything else is copied.
copy_prefix() {
  cp -al "$1" "$2"
  find "$2" -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' -o -iname '*.acm' \
    -o -iname '*.ocx' -o -iname '*.tlb' -o -iname '*.cpl' -o -iname '*.ax' -o -iname '*.vxd' -o -iname '*.nls' \
    -o -iname '*.ttf' -o -iname '*.fon' \) -print0 |
    while IFS= read -r -d '' f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"; done
}

run_lane() {
  local kind=$1 prefix=$work/$1-$2
  lane=$2
  if [[ $kind == i686-win32 ]]; then export QV_WINEPREFIX32=$prefix; qv_wine_env win32; else export WINEPREFIX=$prefix; qv_wine_env win64; fi
  local server=win64
  [[ $kind == i686-win32 ]] && server=win32
  qv_start_prefix "$server" "$work/start-$kind-$lane.log"
  local p
  for p in ${lane_programs[$kind/$lane]}; do run_program "$kind" "$p"; done
  qv_stop_prefix "$server"
  # Its memory goes to what still runs.
  rm -rf "$prefix"
  : >"$work/done.$kind.$lane"
}

# kind_done: true once every lane of one kind or the other has ended.
kind_done() {
  local kind l
  for kind in "${kinds[@]}"; do
    for ((l = 0; l < lanes; l++)); do [[ -e $work/done.$kind.$l ]] || continue 2; done
    return 0
  done
  return 1
}

# The x86_64 tree's tests of 32-bit peers, each through ctest, in a fresh copy of the 64-bit prefix.
run_cross() {
  local cross=$root/build/x86_64/tests/cross t dir n name file rc verdict
  [[ -f $cross/CTestTestfile.cmake ]] || return 0
  t=$(now)
  dir=$out/cross
  rm -rf "$dir"
  mkdir -p "$dir"
  lane=0
  export WINEPREFIX=$work/cross
  copy_prefix "$work/base/win64" "$WINEPREFIX"
  # Tests that need a prefix of their own copy the untouched one rather than make one.
  export QV_PREFIX_TEMPLATE=$work/base/win64
  qv_wine_env win64
  qv_start_prefix win64 "$work/start-cross.log"
  n=0
  while read -r name; do
    file=$dir/case.$n.log
    n=$((n + 1))
    rc=0
    ctest --test-dir "$cross" -R "^${name//./\\.}\$" --output-on-failure --timeout "$case_timeout" >"$file" 2>&1 || rc=$?
    verdict=passed
    if ((rc != 0)); then verdict=failed; elif grep -q 'Skipped' "$file"; then verdict=skipped; fi
    printf '%s\t%s\t%s\t0\n' "$verdict" "$name" "$file" >>"$dir/verdicts.$lane"
  done < <(ctest --test-dir "$cross" -N | sed -n 's/^ *Test *#[0-9]*: //p')
  qv_stop_prefix win64
  say "tests of 32-bit peers ran in $(($(now) - t)) s"
}

t=$(now)
rm -rf "$out/i686" "$out/i686-win32" "$out"/durations.* "$work"/done.*
pids=()
for kind in "${kinds[@]}"; do
  mkdir -p "$out/$kind"
  src=$work/base/win64
  [[ $kind == i686-win32 ]] && src=$work/base/win32
  for ((l = 0; l < lanes; l++)); do
    copy_prefix "$src" "$work/$kind-$l"
    run_lane "$kind" "$l" &
    pids+=($!)
  done
done
# The tests of 32-bit peers take the place of the kind whose lanes end first.
(
  until kind_done; do sleep 2; done
  run_cross
) &
cross_pid=$!
wait "${pids[@]}"
say "programs ran in $(($(now) - t)) s"
wait "$cross_pid"

# This run's times replace the earlier ones of the same programs; the others' stay.
{ cat "$out"/durations.* 2>/dev/null; cat "$durations" 2>/dev/null; } | awk -F'\t' '!seen[$1 FS $2]++' >"$durations.new" &&
  mv "$durations.new" "$durations"
say "all of it took $(($(now) - t0)) s"
