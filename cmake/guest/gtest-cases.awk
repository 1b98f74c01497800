# Splits the output of one GoogleTest program run into its cases. For each case it writes the case's own
# lines to DIR "/" BASE "." N ".log" and prints "VERDICT<TAB>NAME<TAB>FILE<TAB>MS" on standard output, with
# VERDICT passed, failed or skipped; a case that started but never ended (the program died or was ended in
# it) is printed as "open". Variables: dir, base, first (the number of the first case file).
function close_case(verdict, ms) {
    close(file)
    printf "%s\t%s\t%s\t%s\n", verdict, current, file, ms
    current = ""
}
BEGIN { n = first + 0; current = "" }
# Windows programs end their lines with CR LF.
{ sub(/\r$/, "") }
/^\[ RUN      \] / {
    if (current != "") close_case("open", 0)
    current = substr($0, 14)
    file = dir "/" base "." n++ ".log"
    print $0 > file
    next
}
current != "" && /^\[ +(OK|FAILED|SKIPPED) +\] / {
    line = $0
    sub(/^\[ +[A-Z]+ +\] /, "", line)
    name = line
    sub(/ \([0-9]+ ms\)$/, "", name)
    sub(/, where .*$/, "", name)
    if (name == current) {
        ms = 0
        if (match(line, /\([0-9]+ ms\)$/)) ms = substr(line, RSTART + 1, RLENGTH - 5)
        print $0 > file
        verdict = $0 ~ /^\[ +OK +\]/ ? "passed" : ($0 ~ /SKIPPED/ ? "skipped" : "failed")
        close_case(verdict, ms)
        next
    }
}
current != "" { print $0 > file }
END { if (current != "") close_case("open", 0) }
