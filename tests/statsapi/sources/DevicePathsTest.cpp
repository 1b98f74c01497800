/*
 * Tests conversions between drive-letter paths and device paths, as recorded in the system's DOS
 * device table. DrivePathToDevicePath puts a drive's device name in place of its letter, and
 * CDrivePathConverter must give the same answers while reusing names it looked up before.
 * DevicePathToDrivePath maps a device prefix back to a lower-case drive letter, matching whole
 * components only and preferring the earlier letter. DeviceCompareName reads redirector targets
 * into a comparable lower-case form. Several tests map a free drive letter to a made-up device
 * through DosDeviceGuard for the length of the test.
 */
#include "sources/DevicePaths.h"

#include "UserAssistFixtures.h"

#include <gtest/gtest.h>

using namespace Qorvel;
using namespace qvtest;

namespace {

// QueryDosDeviceW writes a list of NUL-terminated names, so the string built from the buffer holds
// only the first. A failed call gives an empty string, which the callers assert against.
std::wstring DeviceOf(const wchar_t* drive) {
    wchar_t target[1024] = {};
    if (!::QueryDosDeviceW(drive, target, 1024)) return {};
    return target;
}

}  // namespace

TEST(DrivePathToDevicePath, PutsTheDeviceNameBeforeThePath) {
    // The expected output comes from the same system answer, so the test does not depend on which
    // volume C: is. A lower-case drive letter must convert too.
    const std::wstring volume = DeviceOf(L"C:");
    ASSERT_FALSE(volume.empty());
    std::wstring out;
    ASSERT_TRUE(DrivePathToDevicePath(L"C:\\Windows\\notepad.exe", out));
    EXPECT_EQ(out, volume + L"\\Windows\\notepad.exe");
    ASSERT_TRUE(DrivePathToDevicePath(L"c:\\", out));
    EXPECT_EQ(out, volume + L"\\");
    // The tail is 401 characters, so the result runs well past MAX_PATH of 260 and must still be
    // given whole.
    std::wstring longTail = L"\\" + std::wstring(400, L'l');
    ASSERT_TRUE(DrivePathToDevicePath(L"c:" + longTail, out));
    EXPECT_EQ(out, volume + longTail);
}

TEST(DrivePathConverter, AnswersAsTheSingleConversionDoes) {
    const std::wstring free = FreeDriveLetter();
    ASSERT_FALSE(free.empty());
    // The list mixes convertible paths with the refused ones below. Both the return value and the
    // output string, including an output left as "untouched", must match the single conversion.
    const std::wstring cases[] = {L"C:\\Windows\\notepad.exe", L"c:\\", L"c:\\Tools\\Qv'Test\\App.exe",
                                  L"Z:\\tmp\\x.exe", L"", L"c", L"c:", L"c:notepad.exe", L"\\\\server\\share\\a.exe",
                                  L"\\Device\\HarddiskVolume1\\a", free + L"\\a.exe", L"c/\\x"};
    CDrivePathConverter converter;  // one converter: later answers come from the names it asked for earlier
    // On the second pass, the converter answers from names it remembered on the first.
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::wstring& path : cases) {
            std::wstring single = L"untouched", converted = L"untouched";
            const bool singleOk = DrivePathToDevicePath(path, single);
            EXPECT_EQ(converter.ToDevicePath(path, converted), singleOk) << testing::PrintToString(path);
            EXPECT_EQ(converted, single) << testing::PrintToString(path);
        }
    }
}

TEST(DrivePathToDevicePath, RefusesWhatIsNoDrivePath) {
    const std::wstring free = FreeDriveLetter();
    ASSERT_FALSE(free.empty());
    const std::wstring cases[] = {L"", L"c", L"c:", L"c:notepad.exe", L"\\\\server\\share\\a.exe",
                                  L"\\Device\\HarddiskVolume1\\a", free + L"\\a.exe", L"c/\\x"};
    for (const std::wstring& path : cases) {
        std::wstring out = L"untouched";
        EXPECT_FALSE(DrivePathToDevicePath(path, out)) << testing::PrintToString(path);
    }
}

TEST(DrivePathToDevicePath, DeviceNameLongerThanItsRoomFails) {
    const std::wstring drive = FreeDriveLetter();
    // The mapped name is "\Device\" plus 300 characters, 308 in all, which is more than the
    // conversion has room for, so it must refuse.
    DosDeviceGuard device(drive, L"\\Device\\" + std::wstring(300, L'V'));
    ASSERT_TRUE(device.Valid());
    std::wstring out;
    EXPECT_FALSE(DrivePathToDevicePath(drive + L"\\a.exe", out));
}

TEST(DevicePathToDrivePath, VolumeNameMatchesOnlyAWholeComponent) {
    const std::wstring volume1 = DeviceOf(L"C:");
    // C: must be HarddiskVolume1 so that the name mapped below begins with C:'s name.
    // "\Device\HarddiskVolume10\x" must then go to the new letter rather than become "c:" followed
    // by "0\x".
    ASSERT_EQ(volume1, L"\\Device\\HarddiskVolume1");
    const std::wstring m = FreeDriveLetter();
    DosDeviceGuard ten(m, volume1 + L"0");  // "\Device\HarddiskVolume10": C:'s name is a prefix of it
    ASSERT_TRUE(ten.Valid());
    const std::wstring mLower = LowerAscii(m);
    struct Case {
        std::wstring in, out;
    } cases[] = {
        {L"\\Device\\HarddiskVolume10\\Tools\\Run.exe", mLower + L"\\Tools\\Run.exe"},
        {L"\\DEVICE\\HARDDISKVOLUME10\\x", mLower + L"\\x"},
        {L"\\Device\\HarddiskVolume10", mLower},
        {L"\\Device\\HarddiskVolume1\\Windows\\x.exe", L"c:\\Windows\\x.exe"},
        {L"\\device\\harddiskvolume1", L"c:"},
    };
    for (const Case& c : cases) {
        std::wstring out;
        EXPECT_TRUE(DevicePathToDrivePath(c.in, out)) << testing::PrintToString(c.in);
        EXPECT_EQ(out, c.out) << testing::PrintToString(c.in);
    }
    // "HarddiskVolume100" and "HarddiskVolume1x" begin with a mapped name but continue inside the
    // same component. "\Device\HarddiskVolume" is only part of a name, and a drive path is no
    // device path.
    const std::wstring misses[] = {L"\\Device\\HarddiskVolume100\\x", L"\\Device\\HarddiskVolume1x\\y",
                                   L"\\Device\\HarddiskVolume", L"", L"c:\\windows"};
    for (const std::wstring& path : misses) {
        std::wstring out;
        EXPECT_FALSE(DevicePathToDrivePath(path, out)) << testing::PrintToString(path);
    }
}

TEST(DevicePathToDrivePath, EarlierLetterWinsForTheSameDevice) {
    const std::wstring later = FreeDriveLetter();
    // Passing later excludes it, giving a second free letter, and the test needs that letter to
    // sort first.
    const std::wstring earlier = FreeDriveLetter({later});
    ASSERT_LT(earlier, later);
    DosDeviceGuard a(later, L"\\Device\\HarddiskVolume77");
    DosDeviceGuard b(earlier, L"\\Device\\HarddiskVolume77");
    ASSERT_TRUE(a.Valid() && b.Valid());
    std::wstring out;
    ASSERT_TRUE(DevicePathToDrivePath(L"\\Device\\HarddiskVolume77\\a.exe", out));
    EXPECT_EQ(out, LowerAscii(earlier) + L"\\a.exe");
}

TEST(DevicePathToDrivePath, MappedShareIsFoundThroughTheRedirector) {
    const std::wstring drive = FreeDriveLetter();
    // The target takes the redirector's form: ";", the drive, a number, then server and share. It
    // must be found from the plain "\Device\LanmanRedirector\server\share" prefix, in any case.
    DosDeviceGuard share(drive, L"\\Device\\LanmanRedirector\\;" + drive + L"0000000000012345\\server\\share");
    ASSERT_TRUE(share.Valid());
    std::wstring out;
    ASSERT_TRUE(DevicePathToDrivePath(L"\\Device\\LanmanRedirector\\server\\share\\Apps\\Run.exe", out));
    EXPECT_EQ(out, LowerAscii(drive) + L"\\Apps\\Run.exe");
    ASSERT_TRUE(DevicePathToDrivePath(L"\\device\\lanmanredirector\\SERVER\\Share", out));
    EXPECT_EQ(out, LowerAscii(drive));
    // "shared" extends the share component, so it misses. The raw target form with its ";" part is
    // not accepted as input either.
    EXPECT_FALSE(DevicePathToDrivePath(L"\\Device\\LanmanRedirector\\server\\shared\\x.exe", out));
    EXPECT_FALSE(DevicePathToDrivePath(L"\\Device\\LanmanRedirector\\;" + drive + L"0000000000012345\\server\\share\\x", out));

    // A long result is given whole.
    std::wstring tail = L"\\" + std::wstring(300, L't') + L".exe";
    // The tail of 305 characters checks that nothing is cut at MAX_PATH.
    ASSERT_TRUE(DevicePathToDrivePath(L"\\Device\\LanmanRedirector\\server\\share" + tail, out));
    EXPECT_EQ(out, LowerAscii(drive) + tail);
}

TEST(DeviceCompareName, ReadsRedirectorTargetsLikeTheirPattern) {
    struct Case {
        std::wstring device;
        bool ok;
        std::wstring name;
    } cases[] = {
        {L"\\Device\\HarddiskVolume3", true, L"\\Device\\HarddiskVolume3"},
        {L"\\Device\\LanmanRedirector\\;Z:0000000000012345\\srv\\sh", true, L"\\device\\lanmanredirector\\srv\\sh"},
        {L"\\DEVICE\\LANMANREDIRECTOR\\;Z:12\\srv\\sh", true, L"\\device\\lanmanredirector\\srv\\sh"},
        {L"\\Device\\LanmanRedirector\\;Z:-12\\srv\\sh", true, L"\\device\\lanmanredirector\\srv\\sh"},
        {L"\\Device\\LanmanRedirector\\;Z: 12\\ srv\\my share", true, L"\\device\\lanmanredirector\\srv\\my"},
        {L"\\Device\\LanmanRedirector\\;Z:00000000000003e7\\srv\\sh", false, L""},  // no decimal number
        {L"\\Device\\LanmanRedirector\\;Z:12\\", false, L""},
        {L"\\Device\\LanmanRedirector\\;Z:\\srv\\sh", false, L""},
        {L"\\Device\\LanmanRedirector\\;Z", false, L""},
        {L"\\Device\\LanmanRedirector\\;", false, L""},
        {L"\\Device\\LanmanRedirector\\srv\\sh", false, L""},
        {L"\\Device\\LanmanRedirector\\;ZZ12\\srv", false, L""},
    };
    // Going by the cases, a non-redirector device comes back unchanged. A redirector target needs
    // ";", a letter, a colon, a decimal number (a sign or leading space is accepted), a backslash
    // and a server. The result is lower case without the ";" part. Whitespace before a component
    // is dropped and a space ends it, so "my share" gives "my".
    for (const Case& c : cases) {
        std::wstring name;
        EXPECT_EQ(DeviceCompareName(c.device, name), c.ok) << testing::PrintToString(c.device);
        if (c.ok) {
            EXPECT_EQ(name, c.name) << testing::PrintToString(c.device);
        }
    }
}
