# Counts the verdicts of one or more ctest output logs per build ("x86_64", "i686", "i686-win32", and the
# native checks), and ends with one line for all of them: "tests: N passed, N failed, N skipped".
match($0, /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: [^ ]+ /) {
    name = $0
    sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name)
    sub(/ .*/, "", name)
    build = name
    if (build ~ /^(x86_64|i686|i686-win32)\./) sub(/\..*/, "", build)
    else build = "checks and packages"
    if ($0 ~ /\*\*\*Skipped/ || $0 ~ / Skipped /) verdict = "skipped"
    else if ($0 ~ / Passed /) verdict = "passed"
    else verdict = "failed"
    count[build, verdict]++
    builds[build] = 1
    total[verdict]++
}
END {
    for (b in builds)
        printf "  %-20s %5d passed, %d failed, %d skipped\n", b ":", count[b, "passed"], count[b, "failed"], count[b, "skipped"]
    printf "tests: %d passed, %d failed, %d skipped\n", total["passed"], total["failed"], total["skipped"]
}
