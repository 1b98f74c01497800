#include <gtest/gtest.h>

#include <windows.h>

TEST(FlatExports, GuiStatisticsIsNotAvailable) {
    HMODULE dll = ::LoadLibraryW(L"QVPSAPI.dll");
    ASSERT_NE(dll, nullptr);
    using Fn = DWORD(WINAPI*)(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(dll, "QVPSGetProgramGUIStatistics")));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(0, 0, 0, 0, 0, 0, 0, 0), 1u);
    ::FreeLibrary(dll);
}
