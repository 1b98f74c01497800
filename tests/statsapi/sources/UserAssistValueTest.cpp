/*
 * Tests the parts of UserAssist reading that need no registry or files: DecodeRot13 against the
 * fixtures' own Rot13, ParseUserAssistValue for both layouts, and CUserAssistMerge's rule for
 * duplicate paths. Parse cases pass raw bytes built by the fixtures or placed by hand, with the
 * declared size given apart from the buffer. Size checks are thus tested from the size alone.
 */
#include "common/TimeHelpers.h"
#include "sources/Rot13.h"
#include "sources/UserAssistLayout.h"
#include "sources/UserAssistMerge.h"

#include "UserAssistFixtures.h"

#include <gtest/gtest.h>

using namespace Qorvel;
using namespace qvtest;

// Only A–Z and a–z move by 13 places; digits, punctuation, non-ASCII letters and the empty string
// come back unchanged, and a null pointer gives an empty string.
TEST(DecodeRot13, MovesOnlyAsciiLetters) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"A", L"N"},
        {L"n", L"a"},
        {L"z", L"m"},
        {L"M", L"Z"},
        {L"0123456789 .:\\%{}-_", L"0123456789 .:\\%{}-_"},
        {L"\u00C4\u00E4\u00DF\u0416", L"\u00C4\u00E4\u00DF\u0416"},  // letters outside ASCII stay
        {L"HRZR_EHACNGU:P:\\gbby.rkr", L"UEME_RUNPATH:C:\\tool.exe"},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeRot13(c.in), c.out) << "input: " << testing::PrintToString(std::wstring(c.in));
    EXPECT_EQ(DecodeRot13(static_cast<const wchar_t*>(nullptr)), L"");
}

TEST(DecodeRot13, IsItsOwnInverse) {
    std::wstring all;
    // Every seventh code unit from 1 up to 0x3000, plus the characters just outside the letter
    // ranges: '@' before A, '[' after Z, '`' before a, '{' after z.
    for (wchar_t c = 1; c < 0x3000; c += 7) all.push_back(c);
    all += L"AZaz[`{@";
    EXPECT_EQ(DecodeRot13(DecodeRot13(all)), all);
    // Decoding must agree with the fixtures' separately written Rot13, which encodes every value
    // name the fixtures write.
    EXPECT_EQ(DecodeRot13(L"C:\\Programme\\\u00C4rger.EXE"), Rot13(L"C:\\Programme\\\u00C4rger.EXE"));
}

// Only REG_BINARY at exactly 72 bytes passes; every other size or type in the table fails.
TEST(UserAssistLayout, Windows7AcceptsExactly72BinaryBytes) {
    const std::wstring path = L"c:\\tools\\run.exe";
    struct Case {
        DWORD type;
        size_t size;
        bool accepted;
    } cases[] = {
        {REG_BINARY, 72, true}, {REG_BINARY, 71, false}, {REG_BINARY, 73, false}, {REG_BINARY, 16, false},
        {REG_BINARY, 8, false}, {REG_BINARY, 0, false},  {REG_SZ, 72, false},     {REG_NONE, 72, false},
        {REG_DWORD, 72, false},
    };
    for (const Case& c : cases) {
        // The buffer holds at least 72 bytes and only the declared size varies, so a short size is
        // rejected from the size itself, not from missing bytes.
        std::string data = Windows7Data(42, 0x01D9000012345678ull, c.size < 72 ? 72 : c.size);
        UserAssistEntry entry;
        bool ok = ParseUserAssistValue(UserAssistLayout::Windows7, path, c.type,
                                       reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(c.size), entry);
        EXPECT_EQ(ok, c.accepted) << "type " << c.type << " size " << c.size;
        if (ok) {
            EXPECT_EQ(entry.path, path);
            EXPECT_EQ(entry.runCount, 42);
            EXPECT_EQ(FileTimeBits(entry.lastRun), 0x01D9000012345678ull);
        }
    }
}

// The fixtures write records with the reader's own layout constants; this pins those to the format:
// bytes placed by hand at the offsets Explorer uses, every other byte a filler.
TEST(UserAssistLayout, FieldsAreReadAtTheFormatsOffsets) {
    // The older layout stores the count plus 5, so its expected count is 0x11223344 - 5; its
    // 8-byte form has no time field and must give time 0.
    struct Case {
        UserAssistLayout layout;
        const wchar_t* name;
        size_t size;
        size_t countAt;
        size_t timeAt;  // 0: no time
        int32_t count;
    } cases[] = {
        {UserAssistLayout::Windows7, L"C:\\a.exe", 72, 4, 60, 0x11223344},
        {UserAssistLayout::Older, L"UEME_RUNPATH:C:\\a.exe", 16, 4, 8, 0x11223344 - 5},
        {UserAssistLayout::Older, L"UEME_RUNPATH:C:\\a.exe", 8, 4, 0, 0x11223344 - 5},
    };
    for (const Case& c : cases) {
        // A field read from a wrong offset would show the 0xA5 filler instead of the placed bytes.
        std::string data(c.size, '\xA5');
        // Little-endian bytes of 0x11223344 and 0x0102030405060708.
        const char count[] = {'\x44', '\x33', '\x22', '\x11'};
        const char time[] = {'\x08', '\x07', '\x06', '\x05', '\x04', '\x03', '\x02', '\x01'};
        data.replace(c.countAt, sizeof(count), count, sizeof(count));
        if (c.timeAt) data.replace(c.timeAt, sizeof(time), time, sizeof(time));
        UserAssistEntry entry;
        ASSERT_TRUE(ParseUserAssistValue(c.layout, c.name, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                                         static_cast<DWORD>(c.size), entry))
            << "size " << c.size;
        EXPECT_EQ(entry.runCount, c.count) << "size " << c.size;
        EXPECT_EQ(FileTimeBits(entry.lastRun), c.timeAt ? 0x0102030405060708ull : 0u) << "size " << c.size;
    }
}

// 0xFFFFFFFF comes back as the signed -1 with no offset applied, and a time of all ones passes
// through unchanged.
TEST(UserAssistLayout, Windows7CountIsTakenAsIs) {
    std::string data = Windows7Data(0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull);
    UserAssistEntry entry;
    ASSERT_TRUE(ParseUserAssistValue(UserAssistLayout::Windows7, L"x", REG_BINARY,
                                     reinterpret_cast<const BYTE*>(data.data()), 72, entry));
    EXPECT_EQ(entry.runCount, -1);
    EXPECT_EQ(FileTimeBits(entry.lastRun), 0xFFFFFFFFFFFFFFFFull);
}

// Only REG_BINARY values of exactly 16 or 8 bytes pass, named with the case-sensitive prefix
// UEME_RUNPATH: or UEME_RUNPIDL: and a non-empty path after it; the entry's path is the name
// without the prefix.
TEST(UserAssistLayout, OlderTakesPrefixedNamesOf16Or8Bytes) {
    struct Case {
        const wchar_t* name;
        size_t size;
        uint32_t stored;
        bool accepted;
        const wchar_t* path;
        int32_t count;
        uint64_t time;
    } cases[] = {
        {L"UEME_RUNPATH:C:\\a.exe", 16, 12, true, L"C:\\a.exe", 7, 0x01D9000000000001ull},
        {L"UEME_RUNPIDL:%csidl2%\\b.lnk", 16, 6, true, L"%csidl2%\\b.lnk", 1, 0x01D9000000000001ull},
        {L"UEME_RUNPATH:C:\\a.exe", 8, 8, true, L"C:\\a.exe", 3, 0},
        {L"UEME_RUNPATH:C:\\a.exe", 16, 2, true, L"C:\\a.exe", -3, 0x01D9000000000001ull},
        {L"UEME_RUNPATH:C:\\a.exe", 16, 0x80000002u, true, L"C:\\a.exe", 0x7FFFFFFD, 0x01D9000000000001ull},
        {L"UEME_RUNPATH:C:\\a.exe", 15, 12, false, nullptr, 0, 0},
        {L"UEME_RUNPATH:C:\\a.exe", 17, 12, false, nullptr, 0, 0},
        {L"UEME_RUNPATH:C:\\a.exe", 7, 12, false, nullptr, 0, 0},
        {L"UEME_RUNPATH:C:\\a.exe", 9, 12, false, nullptr, 0, 0},
        {L"UEME_RUNPATH:C:\\a.exe", 72, 12, false, nullptr, 0, 0},
        {L"UEME_RUNCPL:C:\\a.cpl", 16, 12, false, nullptr, 0, 0},
        {L"ueme_runpath:C:\\a.exe", 16, 12, false, nullptr, 0, 0},
        {L"UEME_CTLSESSION", 16, 12, false, nullptr, 0, 0},
        {L"UEME_RUNPATH:", 16, 12, false, nullptr, 0, 0},
        {L"C:\\a.exe", 16, 12, false, nullptr, 0, 0},
    };
    // The count is stored minus 5 with wrap-around: 12 gives 7, 6 gives 1, 2 gives -3, and
    // 0x80000002 gives 0x7FFFFFFD; with 8 bytes the time is 0.
    for (const Case& c : cases) {
        std::string data = OlderData(c.stored, 0x01D9000000000001ull, 72);
        UserAssistEntry entry;
        bool ok = ParseUserAssistValue(UserAssistLayout::Older, c.name, REG_BINARY,
                                       reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(c.size), entry);
        EXPECT_EQ(ok, c.accepted) << testing::PrintToString(std::wstring(c.name)) << " size " << c.size;
        // A mismatch is already reported above, so the field checks are skipped for it.
        if (!ok || !c.accepted) continue;
        EXPECT_EQ(entry.path, c.path);
        EXPECT_EQ(entry.runCount, c.count);
        EXPECT_EQ(FileTimeBits(entry.lastRun), c.time);
    }
    // Valid 16 bytes under REG_SZ are still rejected: the type is checked, not only the size.
    std::string data = OlderData(12, 1, 16);
    UserAssistEntry entry;
    EXPECT_FALSE(ParseUserAssistValue(UserAssistLayout::Older, L"UEME_RUNPATH:C:\\a.exe", REG_SZ,
                                      reinterpret_cast<const BYTE*>(data.data()), 16, entry));
}

namespace {

// Splits the 64-bit time into FILETIME's low and high halves.
UserAssistEntry Entry(const wchar_t* path, int32_t count, uint64_t time) {
    UserAssistEntry e;
    e.path = path;
    e.runCount = count;
    e.lastRun.dwLowDateTime = static_cast<DWORD>(time);
    e.lastRun.dwHighDateTime = static_cast<DWORD>(time >> 32);
    return e;
}

}  // namespace

// Count and time are maxed separately per path: a.exe ends with 7 from one value and 300 from
// another. Counts compare signed (-3 beats -7), times unsigned (0x8000… beats 0x7FFF…). Paths
// match exactly, so "C:\\a.exe" is a third entry, and entries keep the order they first appeared
// in.
TEST(UserAssistMerge, LargestCountAndLatestTimeWinPerPath) {
    std::vector<UserAssistEntry> entries;
    CUserAssistMerge merge(entries);
    merge.Add(Entry(L"c:\\a.exe", 3, 200));
    merge.Add(Entry(L"c:\\b.exe", -3, 0x8000000000000000ull));
    merge.Add(Entry(L"c:\\a.exe", 7, 100));   // larger count, earlier time
    merge.Add(Entry(L"c:\\b.exe", -7, 0x7FFFFFFFFFFFFFFFull));  // signed counts, unsigned times
    merge.Add(Entry(L"C:\\a.exe", 1, 1));     // exact paths only: the caller lower-cases
    merge.Add(Entry(L"c:\\a.exe", 5, 300));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, L"c:\\a.exe");
    EXPECT_EQ(entries[0].runCount, 7);
    EXPECT_EQ(FileTimeBits(entries[0].lastRun), 300u);
    EXPECT_EQ(entries[1].path, L"c:\\b.exe");
    EXPECT_EQ(entries[1].runCount, -3);
    EXPECT_EQ(FileTimeBits(entries[1].lastRun), 0x8000000000000000ull);
    EXPECT_EQ(entries[2].path, L"C:\\a.exe");
}
