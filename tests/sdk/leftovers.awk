# Sorts the differences between the state before a first install and after an uninstall (lines
# "< item" gone, "> item" new; registry lines "HIVE [KEY]" or "HIVE [KEY] value", files "./path").
# Only these are not the package's own and pass; everything else is something the package left behind:
#  - Windows Installer's own bookkeeping containers, created on first use and left empty (no values);
#  - class containers of the 32-bit view that were empty before (a fresh prefix has no 32-bit classes)
#    and that msiexec prunes together with the package's last key under them;
#  - Wine's display-driver probing (HKLM\System\...\Control\Video, and the DriverDateData of the display
#    adapter class {4D36E968-E325-11CE-BFC1-08002BE10318}), rewritten by any program start here;
#  - the empty folder of cached packages (windows/Installer);
#  - with runtime=1, the data folder the installed programs made when they ran (ProgramData/Norvane).
# Variables: before (the registry listing before the install), runtime. Prints each line with its
# verdict; the number of lines left by the package goes to standard error.
BEGIN {
    while ((getline line < before) > 0) {
        k = line
        sub(/^[A-Z]+ \[/, "", k)
        rest = k
        sub(/\].*$/, "", k)
        if (rest ~ /\] ./) content[k] = 1
        parent = k
        sub(/\\[^\\]*$/, "", parent)
        if (parent != k) content[parent] = 1
    }
}
function accept(reason) { print "accepted (" reason "): " $0 }
{
    sign = substr($0, 1, 1)
    text = substr($0, 3)
    if (text ~ /^\.\//) {
        if (sign == ">" && text == "./windows/Installer") { accept("cached-package folder"); next }
        if (runtime == 1 && sign == ">" && text ~ /^\.\/ProgramData\/Norvane(\/|$)/) { accept("program data made at run time"); next }
        bad++
        print "LEFT: " $0
        next
    }
    key = text
    sub(/^[A-Z]+ \[/, "", key)
    hasvalue = (key ~ /\] ./)
    sub(/\].*$/, "", key)
    if (key ~ /^HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\(Video|Class\\\{4D36E968-E325-11CE-BFC1-08002BE10318\})\\/) {
        accept("display probing")
        next
    }
    if (sign == ">" && !hasvalue && key ~ /^HKEY_LOCAL_MACHINE\\Software\\(Classes\\Installer(\\(Features|Products|UpgradeCodes))?|Microsoft\\Windows\\CurrentVersion\\Installer\\(UpgradeCodes|UserData(\\S-1-5-18(\\(Components|Products))?)?))$/) {
        accept("empty installer container")
        next
    }
    if (sign == "<" && !hasvalue && !(key in content) &&
        key ~ /^HKEY_LOCAL_MACHINE\\Software\\(Classes\\Wow6432Node|Wow6432Node\\Classes)\\[^\\]+$/) {
        accept("empty class container pruned")
        next
    }
    bad++
    print "LEFT: " $0
}
END { print bad + 0 > "/dev/stderr" }
