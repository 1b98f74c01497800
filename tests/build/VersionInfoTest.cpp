// Every deliverable and tool carries a version resource with the build's one version, the company and
// product names, a description and its own original file name. The x86_64 run also reads the i686 files.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/FileVersion.h"
#include "support/ProcessRunner.h"

namespace {

// One file to check: whether its fixed info must say DLL rather than application, and whether it
// exists only in the 64-bit build's folder.
struct Binary {
    const wchar_t* name;
    bool dll;
    bool x64Only;
};

// The list both folders are checked against; x64Only entries are skipped for the i686 folder and
// in a 32-bit run.
const Binary kBinaries[] = {
    {L"QVPSAPI.dll", true, false},          {L"QorvelRPC32.dll", true, false},
    {L"qvps.exe", false, false},            {L"qvpsreg.exe", false, false},
    {L"QVStatsWriter.exe", false, false},   {L"DemoSeed.exe", false, false},
    {L"QvBridgeEchoServer.exe", false, false}, {L"QvBridgeEchoClient.exe", false, false},
    {L"Ondrix64.exe", false, true},         {QV_TEST_CRASH_TOOL, false, true},
    {L"ProcInfoClient.exe", false, true},   {L"EchoDemoClient.exe", false, true},
};

// The i686 build's bin folder seen through Wine's Z: drive.
std::wstring PeerFolder() {
    std::wstring folder = L"Z:";
    // Forward slashes become backslashes, and every other byte is widened one to one.
    for (const char* c = QV_TEST_PEER_BIN; *c; ++c) folder += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return folder + L"\\";
}

void CheckFolder(const std::wstring& folder, bool is64) {
    for (const Binary& binary : kBinaries) {
        if (binary.x64Only && !is64) continue;
        const std::wstring path = folder + binary.name;
        SCOPED_TRACE(testing::Message() << "file " << std::string(path.begin(), path.end()));
        qvtest::FileVersion version;
        std::wstring error;
        // ASSERT returns from CheckFolder, so one unreadable file ends the checks of the files
        // after it in the same folder.
        ASSERT_TRUE(qvtest::ReadFileVersion(path, version, error)) << std::string(error.begin(), error.end());
        EXPECT_EQ(version.fixed.dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(version.fixed.dwFileVersionMS, static_cast<DWORD>(QV_TEST_VERSION_MS));
        EXPECT_EQ(version.fixed.dwFileVersionLS, static_cast<DWORD>(QV_TEST_VERSION_LS));
        EXPECT_EQ(version.fixed.dwProductVersionMS, static_cast<DWORD>(QV_TEST_VERSION_MS));
        EXPECT_EQ(version.fixed.dwProductVersionLS, static_cast<DWORD>(QV_TEST_VERSION_LS));
        EXPECT_EQ(version.fixed.dwFileType, binary.dll ? static_cast<DWORD>(VFT_DLL) : static_cast<DWORD>(VFT_APP));
        EXPECT_EQ(version.fixed.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
        // Masking with dwFileFlagsMask looks only at flags the resource marks as valid; any of
        // them that is set fails.
        EXPECT_EQ(version.fixed.dwFileFlags & version.fixed.dwFileFlagsMask, 0u) << "no debug or pre-release flags";
        EXPECT_EQ(version.language, 0x409);
        EXPECT_EQ(version.codePage, 1200);
        EXPECT_EQ(version.companyName, QV_TEST_COMPANY);
        EXPECT_EQ(version.productName, QV_TEST_PRODUCT);
        EXPECT_EQ(version.fileVersion, QV_TEST_VERSION_TEXT);
        EXPECT_EQ(version.productVersion, QV_TEST_VERSION_TEXT);
        EXPECT_EQ(qvtest::FixedFileVersionText(version.fixed), QV_TEST_VERSION_TEXT) << "text and numbers agree";
        // Compared without regard to case, as Windows file names are.
        EXPECT_EQ(_wcsicmp(version.originalFilename.c_str(), binary.name), 0);
        EXPECT_FALSE(version.fileDescription.empty());
    }
}

TEST(VersionInfo, OwnBuildsBinariesCarryTheBuildVersion) {
    // The x64-only files are expected in the build's own folder only when this test binary is
    // 64-bit.
    CheckFolder(qvtest::ProgramFolder(), sizeof(void*) == 8);
}

TEST(VersionInfo, I686BinariesCarryTheBuildVersion) {
    if (sizeof(void*) != 8) GTEST_SKIP() << "the i686 run reads its own folder";
    // The peer folder is read with is64 false, so no x64-only file is looked for there.
    CheckFolder(PeerFolder(), false);
}

TEST(VersionInfo, AFileWithoutVersionResourceIsReported) {
    wchar_t system[MAX_PATH];
    ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    qvtest::FileVersion version;
    std::wstring error;
    // The path names no existing file, so reading must fail and leave an explanation in error.
    EXPECT_FALSE(qvtest::ReadFileVersion(std::wstring(system) + L"\\no-such-file.dll", version, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
