#!/usr/bin/env bash
# check_hardening.sh FILE COMPILE_COMMANDS
# Refuses a PE file that lacks what the platform's binary rules ask of a shipped binary: address space
# layout randomisation (DYNAMIC_BASE, and HIGH_ENTROPY_VA on x86_64) with the relocations it needs,
# data execution prevention (NX_COMPAT, no section both writable and executable), a version resource,
# no K32* imports, and the stack protector in every function of ours that keeps a buffer on its stack
# (stack_protector.awk). COMPILE_COMMANDS (the build's compile_commands.json) names the sources that
# are ours; the runtime libraries linked in are not judged.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
file=$1 commands=$2
[[ -f "$file" ]] || { echo "missing: $file"; exit 1; }
[[ -f "$commands" ]] || { echo "missing: $commands"; exit 1; }
fail=0
refuse() { echo "refused: $*"; fail=1; }

dump=$(objdump -p "$file")
u32() { od -An -tu4 -j"$2" -N4 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j"$2" -N2 "$1" | tr -d ' '; }
pe=$(u32 "$file" 60)
[[ "$(od -An -c -j"$pe" -N4 "$file" | tr -d ' ')" == 'PE\0\0' ]] || { echo "not a PE file: $file"; exit 1; }
characteristics=$(u16 "$file" $((pe + 22)))
optional_size=$(u16 "$file" $((pe + 20)))
sections=$(u16 "$file" $((pe + 6)))
optional=$((pe + 24))
magic=$(u16 "$file" "$optional")
dll_characteristics=$(u16 "$file" $((optional + 70)))
wide=0
((magic == 0x20b)) && wide=1

((dll_characteristics & 0x40)) || refuse "no DYNAMIC_BASE: the image is not relocated at random"
((dll_characteristics & 0x100)) || refuse "no NX_COMPAT: data execution prevention is off"
if ((wide)) && ! ((dll_characteristics & 0x20)); then
  refuse "no HIGH_ENTROPY_VA: a 64-bit image randomised within the low 4 GB only"
fi
# Without base relocations the loader cannot move the image, whatever DYNAMIC_BASE says.
((characteristics & 0x1)) && refuse "relocations stripped (IMAGE_FILE_RELOCS_STRIPPED)"
reloc_size=$(awk '$1 == "Entry" && $2 == "5" {print $4}' <<<"$dump")
[[ -n "$reloc_size" && "$reloc_size" != 00000000 ]] || refuse "relocations stripped: no base relocation directory"

# The section table: name (8 bytes) ... characteristics at offset 36 of each 40-byte entry.
table=$((optional + optional_size))
for ((i = 0; i < sections; i++)); do
  entry=$((table + 40 * i))
  name=$(dd if="$file" bs=1 skip="$entry" count=8 status=none | tr -d '\0')
  flags=$(u32 "$file" $((entry + 36)))
  if ((flags & 0x20000000)) && ((flags & 0x80000000)); then
    refuse "section $name is writable and executable"
  fi
done

# The stack protector's runtime belongs inside the binary.
if grep -Eiq '^[[:space:]]*DLL Name:[[:space:]]*libssp' <<<"$dump"; then
  refuse "imports the stack protector's runtime DLL: $(grep -Ei 'DLL Name:[[:space:]]*libssp' <<<"$dump" | sed -E 's/.*:[[:space:]]*//')"
fi
imports=$(awk '/^[[:space:]]*DLL Name:/{t=1;next} t&&/^[[:space:]]*$/{t=0} t&&$1~/^[0-9a-f]+$/&&NF>=3{print $3}' <<<"$dump")
if k32=$(grep -E '^K32' <<<"$imports"); then
  refuse "imports kernel32's K32* aliases: $(tr '\n' ' ' <<<"$k32")"
fi

# RT_VERSION (16) among the resource types (the first level of the resource directory).
grep -Eq '^[0-9a-f]+   Entry: ID: 0x000010,' <<<"$dump" || refuse "no version resource"

# The stack protector, function by function.
# (awk reads its input to the end: a reader that stops early would fail the pipe.)
text_index=$(objdump -h "$file" | awk '$2 == ".text" && !n {n = $1 + 1} END {print n}')
text_vma=$(objdump -h "$file" | awk '$2 == ".text" && !v {v = $4} END {print v}')
guard=$(nm "$file" | awk '$3 ~ /^_*stack_chk_guard$/ {g = $1} END {print g}')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -nE 's/^[[:space:]]*"file":[[:space:]]*"(.*)",?$/\1/p' "$commands" | sed 's|.*/||' | sort -u >"$work/sources"
objdump -t "$file" >"$work/symbols"
objdump -d --no-show-raw-insn "$file" >"$work/code"
awk -v wide="$wide" -v text_index="${text_index:-1}" -v text_vma="${text_vma:-0}" -v guard="$guard" \
  -f "$here/stack_protector.awk" "$work/sources" "$work/symbols" "$work/code" >"$work/judged"
summary=$(tail -1 "$work/judged")
judged=$(awk '{print $2}' <<<"$summary")
if ((judged == 0)); then
  refuse "no function of ours found to judge (no symbol table, or no .file records of our sources)"
fi
if grep -q '^stack buffer' "$work/judged"; then
  refused=$(grep -c '^stack buffer' "$work/judged")
  grep '^stack buffer' "$work/judged" | head -20 | sed 's/^/refused: /'
  ((refused > 20)) && echo "refused: ... and $((refused - 20)) more"
  fail=1
fi
echo "$summary"
((fail == 0)) && echo "ok: $file"
exit $fail
