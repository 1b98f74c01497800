// Product identifiers and query arguments through the flat API and the statistics COM object, against a
// statistics database of known content. A hostile identifier must answer exactly as the identifier it
// denotes: the flat API looks identifiers up exactly (ASCII case ignored), the COM queries compare with
// SQL LIKE, where "%" and "_" match as wildcards. Quotes never change a statement, and no question changes
// what another identifier's question returns.
#include "harness/AskStatistics.h"
#include "harness/DriverStart.h"
#include "harness/FuzzHarness.h"
#include "harness/StatisticsFiles.h"

#include "statsapi/engine/EngineFixtures.h"
#include "support/TempFolder.h"

#include <climits>
#include <cwctype>

namespace {

constexpr const wchar_t* kAbsentId = L"M32:QVFUZZ-ABSENT";

wchar_t UpperAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

bool EqualIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

// SQLite's LIKE without an escape character: "%" any run, "_" any one character, ASCII case ignored.
bool Like(const wchar_t* pattern, const wchar_t* text) {
    for (; *pattern; ++pattern) {
        if (*pattern == L'%') {
            while (pattern[1] == L'%') ++pattern;
            if (!pattern[1]) return true;
            for (const wchar_t* rest = text; *rest; ++rest)
                if (Like(pattern + 1, rest)) return true;
            return false;
        }
        if (!*text) return false;
        if (*pattern != L'_' && UpperAscii(*pattern) != UpperAscii(*text)) return false;
        ++text;
    }
    return *text == 0;
}

std::wstring HostileId(qvfuzz::Rng& rng) {
    static const wchar_t* const kPieces[] = {
        L"'", L"''", L"%", L"_", L"\\", L"\"", L"[", L"]", L"*", L"?", L";", L"--", L"SYSTEM", L"M32:QVFUZZAPP",
        L"m32:qvfuzzapp", L"M64:QV'QUOTE", L"U[S-1-5-21-9]:QV%_APP", L"M32:QVIDLE", L"' OR '1'='1", L"'; DROP TABLE Products; --",
        L"M32:", L"M32:QV", L"QVFUZZAPP", L" ", L"\u00C9\u00E9", L"\U0001F600", L"\uFFFF"};
    std::wstring id;
    const unsigned pieces = static_cast<unsigned>(rng.Range(0, 6));
    for (unsigned i = 0; i < pieces; ++i) {
        switch (rng.Below(8)) {
        case 0: id += L'\0'; break;
        case 1: id.append(static_cast<size_t>(rng.Range(1000, 300000)), static_cast<wchar_t>(L'A' + rng.Below(26))); break;
        case 2: id += static_cast<wchar_t>(rng.Range(1, 0xFFFF)); break;
        default: id += rng.Pick(kPieces); break;
        }
    }
    return id;
}

// Answers for one identifier: the flat API's, or the COM object's.
std::string FlatAnswers(qvfuzz::Harness& harness, const std::wstring& id, DWORD flags) {
    qvfuzz::QueryPlan plan;
    plan.ids = {id};
    plan.flatFlags = {flags};
    std::string digest;
    qvfuzz::AskFlat(harness, plan, digest);
    return digest;
}

std::string ComAnswers(qvfuzz::Harness& harness, const std::wstring& id, long days, long step) {
    qvfuzz::QueryPlan plan;
    plan.ids = {id};
    plan.days = {days};
    plan.steps = {step};
    plan.installedPrograms = false;
    std::string digest;
    qvfuzz::AskCom(harness, plan, digest);
    return digest;
}

std::string FixtureAnswers(qvfuzz::Harness& harness) {
    std::string all;
    for (const wchar_t* id : qvfuzz::kFixtureIds) all += FlatAnswers(harness, id, 0) + ComAnswers(harness, id, 30, 7);
    return all;
}

int Run(qvfuzz::Harness& harness) {
    qvtest::TempFolder scratch;
    size_t pageSize = 0;
    const std::string keyed = qvfuzz::MakeCleanStatisticsFile(scratch.Path(), true, pageSize);
    qvtest::MachineStatisticsDatabase slot;
    const std::wstring current = slot.Folder() + Qorvel::kStatisticsFileName;
    if (keyed.empty() || !qvtest::WriteFileBytes(current, keyed)) {
        std::printf("cannot write the statistics file\n");
        return 2;
    }
    const std::string baseline = FixtureAnswers(harness);

    static const long kDays[] = {LONG_MIN, -1, 0, 1, 6, 7, 30, 400, 20000, LONG_MAX};
    static const long kSteps[] = {LONG_MIN, -1, 0, 1, 7, 365, 100000, LONG_MAX};
    static const DWORD kFlags[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0x80000000u, 0xFFFFFFFFu};
    const int result = harness.Run([&](qvfuzz::Rng& rng, uint64_t input) {
        const std::wstring id = HostileId(rng);
        const DWORD flags = rng.Chance(80) ? rng.Pick(kFlags) : static_cast<DWORD>(rng.Next());
        long days = rng.Pick(kDays), step = rng.Pick(kSteps);
        // A day-by-day history reaching back decades costs a query per day: asked, but rarely.
        if (days >= 20000 && step >= 0 && step < 30 && !rng.Chance(5)) step = 30;
        harness.Describe("id %s, flags 0x%lX, %ld days, step %ld", qvfuzz::Printable(id, 60).c_str(), flags, days, step);

        // What the identifier denotes: its text up to the first NUL, as both surfaces see it.
        const std::wstring effective = id.substr(0, id.find(L'\0'));
        std::wstring exact = kAbsentId, like = kAbsentId;
        unsigned likeMatches = 0;
        for (const wchar_t* fixture : qvfuzz::kFixtureIds) {
            if (EqualIgnoringAsciiCase(effective, fixture)) exact = fixture;
            if (Like(effective.c_str(), fixture)) like = fixture, ++likeMatches;
        }
        // SQLite refuses LIKE patterns longer than 50000 bytes: the query fails like any other.
        const bool patternTooLong = Qorvel::ToUtf8(effective).size() > 50000;

        const std::string flat = FlatAnswers(harness, id, flags);
        if (flat != FlatAnswers(harness, exact, flags))
            harness.Fail("the flat answer differs from that of %s:\n%s", qvfuzz::Printable(exact).c_str(), flat.c_str());
        const std::string com = ComAnswers(harness, id, days, step);
        if (likeMatches <= 1 && !patternTooLong && com != ComAnswers(harness, like, days, step))
            harness.Fail("the COM answer differs from that of %s:\n%s", qvfuzz::Printable(like).c_str(), com.c_str());

        if (input % 10 == 9 && FixtureAnswers(harness) != baseline) harness.Fail("the fixture's answers changed");
    });
    if (FixtureAnswers(harness) != baseline) {
        std::printf("INVARIANT FAILED: the fixture's answers changed over the run\n");
        return 1;
    }
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return qvfuzz::RunDriver("queries", argc, argv, Run); }
