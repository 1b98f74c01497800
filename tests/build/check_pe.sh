#!/usr/bin/env bash
# check_pe.sh FILE [--export ORD:NAME]... [--ordinal ORD]... [--exports-exactly N]
# Checks a PE file's export table and that it imports nothing but Windows system DLLs, and none of
# kernel32's K32* functions.
set -euo pipefail
file=$1; shift
[[ -f "$file" ]] || { echo "missing: $file"; exit 1; }
dump=$(objdump -p "$file")
fail=0

# The DLLs a deliverable may import: Windows' own.
allowed='^(kernel32|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|rpcrt4|psapi|version|msi|dbghelp|bcrypt|crypt32|ntdll|comctl32|comdlg32|uuid|userenv|wtsapi32|secur32|ws2_32|msvcrt|api-ms-win-crt-[a-z0-9-]+|api-ms-win-core-[a-z0-9-]+)\.dll$'
while read -r dll; do
  lower=$(tr 'A-Z' 'a-z' <<<"$dll")
  if ! grep -Eq "$allowed" <<<"$lower"; then
    echo "imports a non-system DLL: $dll"; fail=1
  fi
done < <(grep -E '^\s*DLL Name:' <<<"$dump" | sed -E 's/^\s*DLL Name:\s*//')

# Imported functions by name: rows of the import tables ("vma hint name") below each "DLL Name:".
imports=$(awk '/^[[:space:]]*DLL Name:/{t=1;next} t&&/^[[:space:]]*$/{t=0} t&&$1~/^[0-9a-f]+$/&&NF>=3{print $3}' <<<"$dump")
# kernel32's K32* aliases of the process-status functions exist only from Windows 7 on: a module that
# imports them does not load on older systems. They come from psapi.dll (PSAPI_VERSION=1) instead.
if k32=$(grep -E '^K32' <<<"$imports"); then
  echo "imports Windows 7 kernel32 aliases: $(tr '\n' ' ' <<<"$k32")"; fail=1
fi

base=$(sed -nE 's/^Ordinal Base\s+([0-9]+).*/\1/p' <<<"$dump")
names=$(awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[[:space:]]*\[/{print} t&&/^$/{t=0}' <<<"$dump")
addresses=$(awk '/Export Address Table/{t=1;next} t&&/^[[:space:]]*\[/{print} t&&/^$/{t=0}' <<<"$dump")

while (($#)); do
  case "$1" in
    --export)
      ord=${2%%:*}; name=${2#*:}; shift 2
      # name table rows read "[ index] Name" with ordinal = base + index
      found=$(awk -v n="$name" '{gsub(/[][]/," "); if ($2==n) print $1}' <<<"$names")
      if [[ -z "$found" ]]; then echo "export $name missing"; fail=1; continue; fi
      if (( found + base != ord )); then echo "export $name at ordinal $((found + base)), want $ord"; fail=1; fi
      ;;
    --ordinal)
      ord=$2; shift 2
      idx=$((ord - base))
      if ! grep -Eq "^\s*\[\s*$idx\]\s+\+base\[\s*$ord\]\s+[0-9a-f]+ Export RVA" <<<"$addresses"; then
        echo "no export at ordinal $ord"; fail=1
      fi
      ;;
    --no-names)
      shift
      if [[ -n "$names" ]]; then echo "exports names: $names"; fail=1; fi
      ;;
    *) echo "unknown check $1"; exit 2 ;;
  esac
done
# Undecorated names only (no stdcall @N suffix).
if grep -Eq '@[0-9]+$' <<<"$names"; then echo "decorated export names: $names"; fail=1; fi
((fail == 0)) && echo "ok: $file"
exit $fail
