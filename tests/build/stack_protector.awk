# stack_protector.awk: the functions of ours in a linked PE image that keep a buffer on their stack
# without the stack protector. Three inputs, in this order:
#   1. the names of the source files our build compiles, one a line (only their functions are judged:
#      the toolchain's runtime libraries are linked in as they come)
#   2. objdump -t of the image: its .file records say which object each function symbol came from
#   3. objdump -d --no-show-raw-insn of the image
# Variables: wide (1 for x86_64), text_index (the .text section's number in objdump -t), text_vma (hex),
# guard (hex address of the stack guard variable; on x86_64 the code reaches it through .refptr).
#
# A function keeps a buffer on its stack when it forms the address of one of its own locals (lea or a
# copy of the stack pointer: the address of an array or of an object whose address escapes) or indexes
# into its locals. Addresses at or above the return address are the caller's (incoming arguments, the
# home area, va_start) and do not count. A protected function loads the guard. Every function that
# -fstack-protector-strong instruments meets the first test, so none of them escapes the check.
# The test also meets frame addresses that the compiler rightly leaves alone: the copy of a structure
# passed by value, which the x86_64 convention hands over by address, and the address of a parameter.
# Code cannot tell those from a buffer, but the object can: one whose other functions load the guard
# was compiled with the protector, and the compiler judged that function to need none. So a function
# with a frame address and no guard is refused when no function of its object loads the guard.
# Prints one line per refused function and, last, the counts.


function hex(text,    n, i, c) {
    n = 0
    text = tolower(text)
    sub(/^0x/, "", text)
    for (i = 1; i <= length(text); i++) {
        c = index("0123456789abcdef", substr(text, i, 1))
        if (c == 0) break
        n = n * 16 + c - 1
    }
    return n
}

# An address as an array subscript: awk would write a number above 2^31 in %.6g, merging neighbours.
function subscript(address) { return sprintf("%.0f", address) }

# Whether a .file name is one of our sources. objdump shows some names cut to 14 characters.
function is_ours(name,    s) {
    if (name in sources) return 1
    if (length(name) != 14) return 0
    for (s in sources) if (substr(s, 1, 14) == name) return 1
    return 0
}

# The offset of a memory operand relative to the return address slot, or "" when it is not a frame
# address (a base register that holds no frame pointer).
function frame_offset(base, disp) {
    if (base == sp) {
        if (!sp_known) return -1  # realigned: below the return address, as far as anyone can tell
        return disp - frame
    }
    if (base == fp && fp_known) return fp_rel + disp
    return ""
}

function finish(    key) {
    if (fn_name == "") return
    key = fn_owner "|" fn_key
    if (fn_evidence != "") evidence[key] = fn_evidence
    if (fn_guarded) { guarded[key] = 1; protected_object[fn_owner] = 1 }
    if (!(key in order_seen)) { order_seen[key] = 1; order[++keys] = key; owner_of[key] = fn_owner; name_of[key] = fn_key }
    fn_name = ""
}

function start(address, name) {
    finish()
    fn_name = name
    fn_key = name
    sub(/\.cold(\.[0-9]+)?$/, "", fn_key)
    fn_owner = (address in file_of) ? file_of[address] : ""
    fn_evidence = ""
    fn_guarded = 0
    prologue = 1
    pushes = 0
    frame = 0
    sp_known = 1
    fp_known = 0
    pending_probe = 0
}

BEGIN {
    W = wide ? 8 : 4
    sp = wide ? "%rsp" : "%esp"
    fp = wide ? "%rbp" : "%ebp"
    ax = wide ? "%rax" : "%eax"
    text_base = hex(text_vma)
    guard_text = "0x" tolower(guard)
    sub(/^0x0*/, "0x", guard_text)
}

FNR == 1 { phase++ }

phase == 1 && NF { sources[$1] = 1; next }

phase == 2 {
    if ($0 ~ /\(scl +103\)/) { current = is_ours($NF) ? $NF : ""; next }
    if (match($0, /\(sec +[0-9-]+\)/)) {
        section = substr($0, RSTART + 4, RLENGTH - 5) + 0
        if (section == text_index && $NF !~ /^\./) file_of[subscript(text_base + hex($(NF - 1)))] = current
    }
    next
}

# phase 3: the disassembly
/^[0-9a-f]+ <.*>:$/ {
    label = $2
    for (i = 3; i <= NF; i++) label = label " " $i
    sub(/^</, "", label)
    sub(/>:$/, "", label)
    start(subscript(hex($1)), label)
    next
}

fn_name != "" && /^ *[0-9a-f]+:\t/ {
    line = $0
    sub(/^ *[0-9a-f]+:\t/, "", line)
    mnemonic = line
    sub(/[ \t].*$/, "", mnemonic)
    operands = line
    sub(/^[^ \t]+[ \t]*/, "", operands)
    sub(/[ \t]+#.*$/, "", operands)
    comment = line
    if (!sub(/^[^#]*#/, "", comment)) comment = ""

    # The guard: by its address on i686, through its .refptr cell on x86_64.
    if (guard != "" && index(operands, guard_text) && operands !~ ("0x0*" substr(guard_text, 3) "[0-9a-f]")) fn_guarded = 1
    if (comment ~ /<(\.refptr\.)?_*stack_chk_guard>/) fn_guarded = 1

    # The prologue: pushes, the frame pointer, the frame's size (with its stack probe).
    if (prologue) {
        if (mnemonic ~ /^push/ && operands ~ /^%[a-z0-9]+$/) { pushes++; frame = pushes * W; next }
        if (mnemonic ~ /^mov/ && operands == sp "," fp) { fp_known = 1; fp_rel = -frame; next }
        if (mnemonic ~ /^mov/ && operands ~ ("^\\$0x[0-9a-f]+," ax "$")) { pending_probe = hex(substr(operands, 2)); next }
        if (mnemonic ~ /^mov/ && operands ~ /^\$0x[0-9a-f]+,%eax$/) { pending_probe = hex(substr(operands, 2)); next }
        if (mnemonic ~ /^call/ && operands ~ /chkstk|alloca/) {
            # ___chkstk_ms only probes (the sub follows); the older probes move the stack pointer themselves.
            if (operands !~ /chkstk_ms/) frame += pending_probe
            next
        }
        if (mnemonic ~ /^sub/ && operands ~ ("^\\$0x[0-9a-f]+," sp "$")) { frame += hex(substr(operands, 2)); next }
        if (mnemonic ~ /^sub/ && (operands == ax "," sp || operands == "%eax," sp)) { frame += pending_probe; next }
        if (mnemonic ~ /^lea/ && operands ~ ("^(0x[0-9a-f]+)?\\(" sp "\\)," fp "$")) {
            fp_known = 1
            fp_rel = -frame + (operands ~ /^0x/ ? hex(operands) : 0)
            next
        }
        if (mnemonic ~ /^and/ && operands ~ ("," sp "$")) { sp_known = 0; next }
        prologue = 0
    }

    # A copy of the stack pointer into another register: the address of the lowest local.
    if (mnemonic ~ /^mov/ && operands ~ ("^" sp ",%") && operands != sp "," fp) {
        if (fn_evidence == "") fn_evidence = line
    }

    # Memory operands based on the stack or frame pointer: formed into an address (lea) or indexed.
    rest = operands
    while (match(rest, /-?(0x[0-9a-f]+)?\(%[a-z0-9]+(,%[a-z0-9]+,[1248])?\)/)) {
        operand = substr(rest, RSTART, RLENGTH)
        after = substr(rest, RSTART + RLENGTH)
        rest = after
        base = operand
        sub(/^[^(]*\(/, "", base)
        sub(/[,)].*$/, "", base)
        if (base != sp && base != fp) continue
        disp = operand
        sub(/\(.*$/, "", disp)
        negative = disp ~ /^-/
        sub(/^-/, "", disp)
        disp = disp == "" ? 0 : hex(disp)
        if (negative) disp = -disp
        indexed = operand ~ /,%/ && operand !~ /,%[er]iz,/
        formed = mnemonic ~ /^lea/ && after ~ /^,%/ && after !~ ("^," sp "$")
        if (!indexed && !formed) continue
        offset = frame_offset(base, disp)
        if (offset == "" || offset >= 0) continue
        if (fn_evidence == "") fn_evidence = line
    }
    next
}

END {
    finish()
    judged = protected = left = refused = 0
    for (i = 1; i <= keys; i++) {
        key = order[i]
        if (owner_of[key] == "") continue
        judged++
        if (key in guarded) protected++
        else if (key in evidence) {
            if (owner_of[key] in protected_object) { left++; continue }
            refused++
            printf "stack buffer without stack protector: %s (%s): %s\n", name_of[key], owner_of[key], evidence[key]
        }
    }
    printf "functions: %d judged, %d protected, %d left by the compiler in protected objects, %d refused\n",
           judged, protected, left, refused
}
