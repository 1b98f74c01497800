#!/usr/bin/env bash
# check_seh_guard.sh ARCHIVE_OR_OBJECT
# i686 object code of the structured-exception guard: between the instruction that links the
# registration record into fs:0 and the one that unlinks it, nothing may be stored relative to %esp,
# since 0(%esp) and 4(%esp) are the record itself (gcc's reserved outgoing-argument area would be there).
set -euo pipefail
file=$1
[[ -f "$file" ]] || { echo "missing: $file"; exit 1; }
dump=$(objdump -d --no-show-raw-insn "$file")
result=$(awk '
  /mov +%esp,%fs:(0x0|0)$/ { inside = 1; regions++; next }
  inside && /mov +%[a-z]+,%fs:(0x0|0)$/ { inside = 0; next }
  inside && /,(-?0x[0-9a-f]+)?\(%esp(,[^)]*)?\)$/ { print "store over the record: " $0; bad++ }
  END { if (regions == 0) print "no guarded region found"; else if (!bad) print "ok: " regions " guarded region(s)" }
' <<<"$dump")
echo "$result"
[[ "$result" == ok:* ]]
