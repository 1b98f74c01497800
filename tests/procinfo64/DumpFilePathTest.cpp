#include <gtest/gtest.h>

#include <string>

#include "DumpFilePath.h"
#include "PiSupport.h"

using namespace ondrix;

namespace {

struct PathCase {
    const wchar_t* name;
    bool plainFile;
};

TEST(DumpFilePath, OnlyNamesThatReachAFileAreTaken) {
    const PathCase cases[] = {
        // Files: absolute, relative, drive-relative, rooted, long form, on a share, with a stream.
        {L"C:\\dumps\\server.dmp", true},
        {L"c:/dumps/server.dmp", true},
        {L"server.dmp", true},
        {L"sub\\server.dmp", true},
        {L"..\\server.dmp", true},
        {L"C:server.dmp", true},
        {L"\\dumps\\server.dmp", true},
        {L"\\\\?\\C:\\dumps\\server.dmp", true},
        {L"\\\\fileserver\\share\\server.dmp", true},
        {L"C:\\dumps\\server.dmp:extra", true},
        {L"C:\\dumps\\console.dmp", true},  // only whole device names count
        {L"C:\\dumps\\com10.dmp", true},
        {L"C:\\nul\\server.dmp", true},  // a folder of that name is just a folder
        // Pipes and mailslots, here and on other machines, with either separator.
        {L"\\\\.\\pipe\\name", false},
        {L"\\\\.\\PIPE\\name", false},
        {L"//./pipe/name", false},
        {L"\\\\?\\pipe\\name", false},
        {L"\\??\\pipe\\name", false},
        {L"\\\\localhost\\pipe\\name", false},
        {L"\\\\otherhost\\PIPE\\name", false},
        {L"//otherhost/pipe/name", false},
        {L"\\\\.\\mailslot\\name", false},
        {L"\\\\otherhost\\mailslot\\name", false},
        // Devices and the device namespaces.
        {L"\\\\.\\NUL", false},
        {L"\\\\.\\PhysicalDrive0", false},
        {L"\\\\.\\C:", false},
        {L"\\\\?\\GLOBALROOT\\Device\\Null", false},
        {L"\\??\\NUL", false},
        {L"NUL", false},
        {L"nul", false},
        {L"nul.dmp", false},
        {L"NUL ", false},
        {L"CON", false},
        {L"CONOUT$", false},
        {L"PRN", false},
        {L"AUX.txt", false},
        {L"COM1", false},
        {L"com9.dmp", false},
        {L"LPT1", false},
        {L"COM\u00B9", false},
        {L"C:NUL", false},
        {L"C:\\dumps\\nul.dmp", false},
        {L"C:\\dumps\\LPT3", false},
        {L"sub\\con", false},
        {L"COM1:", false},
        // No file at all.
        {L"", false},
        {L"\\\\fileserver\\share", false},
        {L"\\\\fileserver", false},
        {L"\\\\\\share\\x.dmp", false},
        {L"C:\\dumps\\", false},
    };
    for (const PathCase& c : cases) EXPECT_EQ(c.plainFile, IsPlainFilePath(c.name)) << qvtest::Narrow(c.name);
    EXPECT_FALSE(IsPlainFilePath(nullptr));
}

}  // namespace
