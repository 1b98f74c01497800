# Prints, for each test that failed in a CTest log (Testing/Temporary/LastTest.log), the lines of its
# output that say what went wrong, a few each: a failed run's verdict stays readable where only the end
# of the whole output is kept.
/^[0-9]+\/[0-9]+ Testing: / { name = $3; n = 0; inside = 0; next }
/^Output:$/ { inside = 1; getline; next }
/^<end of output>$/ { inside = 0; next }
inside { lines[++n] = $0; next }
/^Test (Failed|Timeout|Not Run)/ {
    shown = 0
    for (i = 1; i <= n && shown < limit; i++) {
        if (lines[i] ~ /FAIL|Failure|[Ee]rror|Expected|Which is|[Tt]imed? ?out|not run|exception/) {
            print name ": " substr(lines[i], 1, 300)
            shown++
        }
    }
    if (shown == 0) {
        for (i = (n > limit ? n - limit + 1 : 1); i <= n; i++) print name ": " substr(lines[i], 1, 300)
    }
}
