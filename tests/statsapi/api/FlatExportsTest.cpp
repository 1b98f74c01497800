// The flat exports as a suite program reaches them: the DLL loaded by name, functions by name.
#include "support/PrefetchFixture.h"

#include "common/TimeHelpers.h"
#include "winsupport/UniqueHandle.h"

#include <gtest/gtest.h>

#include <windows.h>

using namespace Qorvel;

namespace {

using PrefetchDateFn = DWORD(WINAPI*)(FILETIME*);
using GuiStatisticsFn = DWORD(WINAPI*)(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);

// Each test loads QVPSAPI.dll by name and looks up both exports by name. A missing library or
// export fails SetUp before the test body runs.
class FlatExports : public testing::Test {
protected:
    void SetUp() override {
        dll_.Reset(::LoadLibraryW(L"QVPSAPI.dll"));
        ASSERT_TRUE(dll_);
        // The cast through void* turns the FARPROC from GetProcAddress into the typed function
        // pointer.
        prefetchDate_ = reinterpret_cast<PrefetchDateFn>(reinterpret_cast<void*>(::GetProcAddress(dll_.Get(), "QVPSGetPrefetchDate")));
        guiStatistics_ = reinterpret_cast<GuiStatisticsFn>(
            reinterpret_cast<void*>(::GetProcAddress(dll_.Get(), "QVPSGetProgramGUIStatistics")));
        ASSERT_NE(prefetchDate_, nullptr);
        ASSERT_NE(guiStatistics_, nullptr);
    }

    qv::UniqueModule dll_;
    PrefetchDateFn prefetchDate_ = nullptr;
    GuiStatisticsFn guiStatistics_ = nullptr;
};

// Joins the two halves of a FILETIME into its 64-bit count of 100-nanosecond ticks, so that times
// compare as numbers.
uint64_t Ticks(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

}  // namespace

TEST_F(FlatExports, OrdinalsMatchNames) {
    // Ordinals 5 and 6 must resolve to the same addresses as the names.
    EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(dll_.Get(), MAKEINTRESOURCEA(5))), reinterpret_cast<void*>(prefetchDate_));
    EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(dll_.Get(), MAKEINTRESOURCEA(6))), reinterpret_cast<void*>(guiStatistics_));
}

TEST_F(FlatExports, GuiStatisticsIsNotAvailableWhateverTheArguments) {
    // The result is 1 both for all-zero arguments and for arbitrary ones.
    EXPECT_EQ(guiStatistics_(0, 0, 0, 0, 0, 0, 0, 0), 1u);
    EXPECT_EQ(guiStatistics_(0xFFFFFFFFu, 1, 2, 3, 4, 5, 6, 7), 1u);
}

TEST_F(FlatExports, PrefetchDateNullPointerIsInvalidData) { EXPECT_EQ(prefetchDate_(nullptr), 13u); }

TEST_F(FlatExports, PrefetchDateDeliversEarliestCreationTimeToTheSecond) {
    qvtest::PrefetchFixture prefetch;
    ASSERT_TRUE(prefetch.AddFile(L"A.EXE-0A0A0A0A.pf", qvtest::UtcFileTime(2023, 7, 15, 13, 4, 5, 678)));
    ASSERT_TRUE(prefetch.AddFile(L"B.EXE-0B0B0B0B.pf", qvtest::UtcFileTime(2024, 1, 2, 3, 4, 5)));
    // date is filled with a pattern, so a call that left it unwritten would fail the comparison.
    FILETIME date{0xAAAAAAAAu, 0xAAAAAAAAu};
    ASSERT_EQ(prefetchDate_(&date), 0u);
    // The earlier file's 678 milliseconds are dropped: the result is cut to the whole second.
    EXPECT_EQ(Ticks(date), Ticks(qvtest::UtcFileTime(2023, 7, 15, 13, 4, 5, 0)));
}

// With the prefetch folder hidden, the answer must lie between two readings of the current time
// taken around the call.
TEST_F(FlatExports, PrefetchDateWithoutFolderIsNowAsLocalReading) {
    qvtest::PrefetchFixture prefetch;
    ASSERT_TRUE(prefetch.HideFolder());
    FILETIME before = TimeToFileTime(CurrentTime());
    FILETIME date{};
    ASSERT_EQ(prefetchDate_(&date), 0u);
    FILETIME after = TimeToFileTime(CurrentTime());
    EXPECT_GE(Ticks(date), Ticks(before));
    EXPECT_LE(Ticks(date), Ticks(after));
}
