#!/usr/bin/env bash
# Runs one benchmark at growing sizes and prints one table from the "sweep:" lines of the runs, then the
# growth of time and memory per item from the smallest to the largest size, and last the smallest run's
# "ratio:" line.
#   sweep.sh WINE EXE OUTPUT_PREFIX "K1 K2 ..." [extra arguments of the benchmark]
set -uo pipefail
wine=$1 exe=$2 out=$3 scales=$4
shift 4

rows="$out.sweep"
: >"$rows"
first_ratio=""
failed=0
for k in $scales; do
  started=$(date +%s)
  # A Wine program's output goes to a file, never a pipe: its background processes would hold the pipe open.
  "$wine" "$exe" --scale "$k" "$@" >"$out.$k.out" 2>&1 </dev/null
  rc=$?
  printf 'scale %s: exit %s after %s s (full output in %s)\n' "$k" "$rc" "$(($(date +%s) - started))" "$out.$k.out"
  # Status 0 without the last line is a run that did not finish: a Wine program whose server goes away
  # mid-call ends at once with status 0. Its figures, if any, are not taken.
  if ((rc == 0)) && ! grep -q '^ratio: ' "$out.$k.out"; then
    printf 'scale %s: ended without its ratio line: the run did not finish (its Wine server went away?)\n' "$k"
    failed=1
    continue
  fi
  if ((rc != 0)); then
    tail -5 "$out.$k.out"
    failed=1
  fi
  grep '^sweep: ' "$out.$k.out" | sed 's/^sweep: //' >>"$rows"
  if [[ -z $first_ratio ]]; then first_ratio=$(grep '^ratio: ' "$out.$k.out" | tail -1); fi
done

# Fields: measure K items ours_ms floor_ms goal peak_bytes peak_per_item handles kept_bytes kept_handles
# [paired_ratio: the ratio judged, when the benchmark pairs its rounds; otherwise ours / floor]
awk '
function goalnote(m, value,   g) {
  g = goal[m]
  if (g == 0) return "-"
  return (value <= g ? "met" : "MISSED")
}
{
  m = $1; n = ++count[m]; if (n == 1) order[++measures] = m
  key = m SUBSEP n
  k[key] = $2; items[key] = $3; ours[key] = $4; floor_[key] = $5; goal[m] = $6
  peak[key] = $7; perpeak[key] = $8; handles[key] = $9; kept[key] = $10; kepth[key] = $11
  paired[key] = (NF >= 12 ? $12 + 0 : 0)
}
END {
  printf "%-22s %4s %10s %11s %11s %7s %6s %6s %10s %9s %10s %7s %10s %5s\n", \
    "measure", "K", "items", "ours ms", "floor ms", "ratio", "goal", "", "us/item", "peak MB", "B/item", "handles", "kept KB", "kept h"
  for (i = 1; i <= measures; ++i) {
    m = order[i]
    for (j = 1; j <= count[m]; ++j) {
      key = m SUBSEP j
      per = items[key] > 0 ? ours[key] * 1000 / items[key] : 0
      if (floor_[key] > 0) { ratio = paired[key] > 0 ? paired[key] : ours[key] / floor_[key]; shown = sprintf("%7.2f", ratio); verdict = goalnote(m, ratio) }
      else { shown = sprintf("%7s", "-"); verdict = goalnote(m, per) }
      printf "%-22s %4d %10d %11.2f %11.2f %s %6.2f %6s %10.3f %9.1f %10.1f %7d %10.1f %5d\n", \
        m, k[key], items[key], ours[key], (floor_[key] > 0 ? floor_[key] : 0), shown, goal[m], verdict, per, \
        peak[key] / 1048576, perpeak[key], handles[key], kept[key] / 1024, kepth[key]
    }
  }
  print ""
  for (i = 1; i <= measures; ++i) {
    m = order[i]
    if (count[m] < 2) continue
    a = m SUBSEP 1; b = m SUBSEP count[m]
    if (items[a] <= 0 || items[b] <= 0) continue
    tgrowth = (ours[b] / items[b]) / (ours[a] / items[a])
    line = sprintf("%-22s time per item K=%d / K=%d: %5.2f (goal <= 1.30: %s)", m, k[b], k[a], tgrowth, tgrowth <= 1.3 ? "met" : "MISSED")
    # The floor grows by its own: what the platform does at the larger size is not ours to flatten.
    if (floor_[a] > 0 && floor_[b] > 0)
      line = line sprintf(", floor %5.2f", (floor_[b] / items[b]) / (floor_[a] / items[a]))
    if (perpeak[a] > 0) {
      mgrowth = perpeak[b] / perpeak[a]
      line = line sprintf("; memory per item: %5.2f (goal <= 1.30: %s)", mgrowth, mgrowth <= 1.3 ? "met" : "MISSED")
    }
    print line
  }
}' "$rows"
echo
if [[ -n $first_ratio ]]; then
  echo "$first_ratio"
else
  echo "ratio: none (the first run failed)"
  exit 1
fi
if ((failed)); then
  echo "not every size ran to its end: see above"
  exit 1
fi
