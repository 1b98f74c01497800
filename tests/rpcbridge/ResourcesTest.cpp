/*
 * Checks the resources of the DLL in the program folder without running its code. Before each test
 * the fixture maps the library as a data file and image resource, and each test reads one kind of
 * resource from that mapping. The menu test walks the structure, command ids and texts of menu
 * 102. The icon test opens each icon group and expects one 16×16 image with 32 bits per pixel. It
 * then checks that image's header, size and alpha, and that the system can build an icon from it.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "winsupport/UniqueHandle.h"
#include "support/ProcessRunner.h"

namespace {

class Resources : public testing::Test {
protected:
    void SetUp() override {
        // Loaded as data and image resource only, so DllMain never runs and the library's imports
        // are not resolved; only resource lookups work on this handle.
        module_.Reset(::LoadLibraryExW((qvtest::ProgramFolder() + L"QorvelRPC32.dll").c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
        ASSERT_TRUE(module_.Valid());
    }
    qv::UniqueModule module_;
};

// The buffer starts zeroed, so a failed lookup yields an empty string, and longer texts are cut to
// 127 characters.
std::wstring MenuText(HMENU menu, UINT position) {
    wchar_t text[128] = {};
    ::GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
    return text;
}

TEST_F(Resources, TrayMenu) {
    // The menu is expected to hold one top-level item whose popup carries the three entries
    // checked below.
    HMENU menu = ::LoadMenuW(module_.Get(), MAKEINTRESOURCEW(102));
    ASSERT_NE(nullptr, menu);
    EXPECT_EQ(1, ::GetMenuItemCount(menu));
    EXPECT_EQ(L"SysTray", MenuText(menu, 0));
    HMENU popup = ::GetSubMenu(menu, 0);
    ASSERT_NE(nullptr, popup);
    ASSERT_EQ(3, ::GetMenuItemCount(popup));
    EXPECT_EQ(40002u, ::GetMenuItemID(popup, 0));
    EXPECT_EQ(L"Show Connection Status", MenuText(popup, 0));
    MENUITEMINFOW separator{};
    separator.cbSize = sizeof(separator);
    separator.fMask = MIIM_FTYPE;
    ASSERT_TRUE(::GetMenuItemInfoW(popup, 1, TRUE, &separator));
    // Separators have no text, so the item type is read instead of the string.
    EXPECT_TRUE(separator.fType & MFT_SEPARATOR);
    EXPECT_EQ(40001u, ::GetMenuItemID(popup, 2));
    EXPECT_EQ(L"Close RPC Server", MenuText(popup, 2));
    ::DestroyMenu(menu);
}

TEST_F(Resources, SevenSmallTrueColourIcons) {
    for (int id : {101, 103, 104, 105, 106, 107, 108}) {
        SCOPED_TRACE(id);
        HRSRC group = ::FindResourceW(module_.Get(), MAKEINTRESOURCEW(id), RT_GROUP_ICON);
        ASSERT_NE(nullptr, group);
        auto* directory = static_cast<BYTE*>(::LockResource(::LoadResource(module_.Get(), group)));
        ASSERT_NE(nullptr, directory);
        // An icon group directory is three WORDs: reserved, type, count; index 2 is the image
        // count.
        EXPECT_EQ(1, reinterpret_cast<WORD*>(directory)[2]);  // one image
        // TRUE selects icons, not cursors; the call returns the RT_ICON id of the best match for
        // 16×16, or 0 if none exists.
        int imageId = ::LookupIconIdFromDirectoryEx(directory, TRUE, 16, 16, LR_DEFAULTCOLOR);
        ASSERT_NE(0, imageId);
        HRSRC image = ::FindResourceW(module_.Get(), MAKEINTRESOURCEW(imageId), RT_ICON);
        ASSERT_NE(nullptr, image);
        DWORD size = ::SizeofResource(module_.Get(), image);
        auto* bits = static_cast<BYTE*>(::LockResource(::LoadResource(module_.Get(), image)));
        ASSERT_NE(nullptr, bits);
        auto* header = reinterpret_cast<BITMAPINFOHEADER*>(bits);
        EXPECT_EQ(16, header->biWidth);
        // Icon images store twice the height: the colour rows followed by the AND mask rows.
        EXPECT_EQ(32, header->biHeight);  // image and mask
        EXPECT_EQ(32, header->biBitCount);
        // 40-byte header, plus 16×16 pixels at 4 bytes (1024), plus a 1-bit mask whose 2-byte rows
        // are padded to 4 (16×4 = 64): 1128 bytes in all.
        EXPECT_EQ(40u + 16 * 16 * 4 + 16 * 4, size);
        // Something is drawn: the centre pixel is opaque, the corner transparent.
        const BYTE* pixels = bits + 40;
        // Pixel (8,8) at 4 bytes each; offset 3 is its alpha byte. pixels[3] is the alpha of the
        // first stored pixel, a corner.
        EXPECT_EQ(255, pixels[(8 * 16 + 8) * 4 + 3]);
        EXPECT_EQ(0, pixels[3]);
        // The bits are passed as stored in the resource; 0x00030000 is the format version this
        // call expects.
        HICON icon = ::CreateIconFromResourceEx(bits, size, TRUE, 0x00030000, 16, 16, LR_DEFAULTCOLOR);
        EXPECT_NE(nullptr, icon);
        if (icon) ::DestroyIcon(icon);
    }
}

}  // namespace
