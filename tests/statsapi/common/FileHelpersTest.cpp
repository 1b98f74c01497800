#include "common/FileHelpers.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <string>
#include <vector>

#include "winsupport/UniqueHandle.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"
#include "support/ThreadErrorMode.h"

using namespace Qorvel;

namespace {

bool IsFolder(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Names in a folder, "." and ".." left out.
std::vector<std::wstring> Entries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    qv::UniqueFind search(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!search) return names;
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(search.Get(), &entry));
    return names;
}

std::wstring Extended(const std::wstring& path) { return L"\\\\?\\" + path; }

}  // namespace

TEST(FileHelpers, CreatesEveryMissingLevelOnce) {
    qvtest::TempFolder temp;
    for (const wchar_t* relative : {L"\\one\\two\\three", L"/four/five/six", L"\\seven/eight\\nine\\"}) {
        const std::wstring path = temp.Path() + relative;
        CreateDirectoryPath(path);
        EXPECT_TRUE(IsFolder(path)) << testing::PrintToString(path);
    }
    EXPECT_TRUE(IsFolder(temp.Path() + L"\\one\\two"));
    EXPECT_TRUE(IsFolder(temp.Path() + L"\\seven\\eight"));

    // A second call finds everything in place and changes nothing.
    CreateDirectoryPath(temp.Path() + L"\\one\\two\\three");
    EXPECT_EQ(Entries(temp.Path()).size(), 3u);
    EXPECT_EQ(Entries(temp.Path() + L"\\one\\two"), std::vector<std::wstring>{L"three"});
    EXPECT_TRUE(Entries(temp.Path() + L"\\one\\two\\three").empty());
}

TEST(FileHelpers, ExistingFileInTheWayIsLeftAlone) {
    qvtest::TempFolder temp;
    ASSERT_TRUE(qvtest::WriteFileBytes(temp.Path() + L"\\file", "data"));
    CreateDirectoryPath(temp.Path() + L"\\file\\below");
    EXPECT_FALSE(IsFolder(temp.Path() + L"\\file"));
    EXPECT_EQ(Entries(temp.Path()), std::vector<std::wstring>{L"file"});
}

// Paths of 260 characters and more: no copy runs past a buffer, and no level is ever created under a
// cut-off name. Without the \\?\ form each level exists as far as the system accepts it; with it, all.
TEST(FileHelpers, LongPathsAreNeverCut) {
    qvtest::TempFolder temp;
    const std::wstring component(45, L'd');
    std::wstring path = temp.Path();
    int levels = 0;
    while (path.size() < 400) {
        path += L"\\" + component + std::to_wstring(levels++);
    }
    ASSERT_GE(path.size(), 400u);

    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "\\\\?\\ form" : "plain form");
        const std::wstring target = extended ? Extended(path) : path;
        CreateDirectoryPath(target);

        // Walk down the tree: every folder present carries a whole component's name.
        std::wstring at = Extended(temp.Path());
        int found = 0;
        for (int level = 0; level < levels; ++level) {
            std::vector<std::wstring> names = Entries(at);
            if (names.empty()) break;
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names[0], component + std::to_wstring(level));
            at += L"\\" + names[0];
            ++found;
        }
        EXPECT_TRUE(Entries(at).empty());
        if (extended) {
            EXPECT_EQ(found, levels);
            EXPECT_TRUE(IsFolder(Extended(path)));
        } else {
            // Every level whose path fits the classic limit for folders (248 characters) is there.
            size_t fitting = 0, length = temp.Path().size();
            for (int level = 0; level < levels; ++level) {
                length += 1 + component.size() + std::to_wstring(level).size();
                if (length < 248) ++fitting;
            }
            EXPECT_GE(static_cast<size_t>(found), fitting);
        }
        qvtest::RemoveTree(Extended(temp.Path() + L"\\" + component + L"0"));
    }
}

TEST(QuietFileAttributes, CriticalErrorsAreOffDuringTheQueryAndTheModeIsRestored) {
    qvtest::TempFolder temp;
    for (DWORD mode : {0ul, static_cast<DWORD>(SEM_NOOPENFILEERRORBOX), static_cast<DWORD>(SEM_FAILCRITICALERRORS)}) {
        qvtest::ThreadErrorMode scope(mode);
        qvtest::t_attributeQueries = 0;
        EXPECT_EQ(QuietFileAttributes(temp.Path(), qvtest::RecordingAttributes), ::GetFileAttributesW(temp.Path().c_str()));
        EXPECT_EQ(qvtest::t_attributeQueries, 1);
        EXPECT_EQ(qvtest::t_modeDuringQuery, mode | SEM_FAILCRITICALERRORS) << mode;  // the thread's other bits kept
        EXPECT_EQ(::GetThreadErrorMode(), mode);                               // as before afterwards
    }
    EXPECT_EQ(QuietFileAttributes(temp.Path() + L"\\missing"), INVALID_FILE_ATTRIBUTES);
}
