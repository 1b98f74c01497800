#!/usr/bin/env bash
# sweep_table.sh SWEEP_SCRIPT
# The sweep script run on canned benchmark outputs in place of Wine: its table, its verdicts, the growth
# lines and its exit status, for a sound sweep, missed goals, and runs that failed or did not finish.
set -uo pipefail
sweep=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in for Wine: "runner FIXTURE --scale K" prints FIXTURE/K.out and ends with FIXTURE/K.rc (or 0).
cat >"$work/runner" <<'RUNNER'
#!/usr/bin/env bash
[[ -f $1/$3.out ]] && cat "$1/$3.out"
exit "$(cat "$1/$3.rc" 2>/dev/null || echo 0)"
RUNNER
chmod +x "$work/runner"

fail=0
# run_case NAME EXPECTED_STATUS PATTERN...: runs the sweep over $work/NAME at scales 1 and 4; every PATTERN
# (an extended regular expression) must match a line of its output.
run_case() {
  local name=$1 expected=$2
  shift 2
  local output status
  output=$(bash "$sweep" "$work/runner" "$work/$name" "$work/$name/result" "1 4" 2>&1)
  status=$?
  if ((status != expected)); then
    printf 'FAIL %s: status %s, expected %s\n%s\n' "$name" "$status" "$expected" "$output"
    fail=1
    return
  fi
  local pattern
  for pattern in "$@"; do
    if ! grep -Eq -- "$pattern" <<<"$output"; then
      printf 'FAIL %s: no line matches %s\n%s\n' "$name" "$pattern" "$output"
      fail=1
      return
    fi
  done
  echo "ok   $name"
}

# Fields of a row: measure K items ours_ms floor_ms goal peak_bytes peak_per_item handles kept_bytes
# kept_handles [paired ratio].
mkdir -p "$work/sound" "$work/missed" "$work/unfinished" "$work/failed"
printf 'sweep: m 1 1000 100 95 1.05 1048576 10 5 0 0 1.02\nratio: 1.02\n' >"$work/sound/1.out"
printf 'sweep: m 4 4000 440 400 1.05 4194304 10 5 0 0 1.03\nratio: 1.03\n' >"$work/sound/4.out"
run_case sound 0 \
  '^m +1 +1000 +100\.00 +95\.00 +1\.02 +1\.05 +met ' \
  '^m +4 +4000 +440\.00 +400\.00 +1\.03 +1\.05 +met ' \
  '^m +time per item K=4 / K=1: +1\.10 \(goal <= 1\.30: met\), floor +1\.05; memory per item: +1\.00 \(goal <= 1\.30: met\)$' \
  '^ratio: 1\.02$'

printf 'sweep: m 1 1000 100 90 1.05 1048576 10 5 0 0\nratio: 1.11\n' >"$work/missed/1.out"
printf 'sweep: m 4 4000 600 400 1.05 4194304 20 5 0 0\nratio: 1.50\n' >"$work/missed/4.out"
run_case missed 0 \
  '^m +1 .* 1\.11 +1\.05 +MISSED ' \
  '^m +4 .* 1\.50 +1\.05 +MISSED ' \
  'time per item K=4 / K=1: +1\.50 \(goal <= 1\.30: MISSED\), floor +1\.11; memory per item: +2\.00 \(goal <= 1\.30: MISSED\)'

printf 'sweep: m 1 1000 100 95 1.05 1048576 10 5 0 0\nratio: 1.05\n' >"$work/unfinished/1.out"
printf 'sweep: m 4 4000 400 380 1.05 4194304 10 5 0 0\n' >"$work/unfinished/4.out"
run_case unfinished 1 '^scale 4: ended without its ratio line' '^not every size ran to its end'

printf 'sweep: m 1 1000 100 95 1.05 1048576 10 5 0 0\nratio: 1.05\n' >"$work/failed/1.out"
printf 'the database could not be written\n' >"$work/failed/4.out"
echo 3 >"$work/failed/4.rc"
run_case failed 1 '^scale 4: exit 3 ' '^the database could not be written$' '^not every size ran to its end'

exit $fail
