/*
 * Tests that CProgramStatisticsIndex, built from a ProgramStatisticsMap, returns pointers to the
 * map's own records for each key and null for anything else, empty and embedded-NUL keys included.
 * The second test shows that the index follows the map's nodes rather than the map object, and
 * that each Build replaces what the previous Build indexed.
 */
#include "engine/ProgramStatisticsIndex.h"

#include <gtest/gtest.h>

#include <string>

using namespace Qorvel;

namespace {

ProgramStatisticsRecord Starts(int32_t count) {
    ProgramStatisticsRecord record{};
    record.StartCounter = count;
    return record;
}

TEST(ProgramStatisticsIndex, FindsEveryKeyExactlyAndNothingElse) {
    ProgramStatisticsMap map;
    for (int i = 0; i < 3000; ++i) map[L"M32:PRODUCT" + std::to_wstring(i)] = Starts(i);
    map[L""] = Starts(-1);
    // The explicit length of 10 keeps the embedded NUL. The literal alone would stop at "NUL",
    // which must stay absent.
    map[std::wstring(L"NUL\0INSIDE", 10)] = Starts(-2);
    CProgramStatisticsIndex index;
    index.Build(map);
    for (const auto& item : map) {
        const ProgramStatisticsRecord* found = index.Find(item.first);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found, &item.second);  // the map's own record, not a copy
    }
    // These are near misses: a bare prefix, one digit too many, other case, and a trailing space.
    const std::wstring absent[] = {L"M32:PRODUCT", L"M32:PRODUCT30000", L"m32:product7", L"M32:PRODUCT7 ", L"NUL"};
    for (const std::wstring& id : absent) EXPECT_EQ(index.Find(id), nullptr) << std::string(id.begin(), id.end());
    EXPECT_EQ(index.Find(std::wstring_view(L"NUL\0INSIDE", 10))->StartCounter, -2);
}

TEST(ProgramStatisticsIndex, FollowsTheMapThroughASwapAndSeesARebuild) {
    ProgramStatisticsMap loading, held;
    loading[L"A"] = Starts(1);
    loading[L"B"] = Starts(2);
    CProgramStatisticsIndex index;
    index.Build(loading);
    held.swap(loading);  // the nodes move to the other map, where the index still finds them
    ASSERT_NE(index.Find(L"B"), nullptr);
    EXPECT_EQ(index.Find(L"B"), &held[L"B"]);
    held.erase(L"A");
    held[L"C"] = Starts(3);
    index.Build(held);
    EXPECT_EQ(index.Find(L"A"), nullptr);
    EXPECT_EQ(index.Find(L"C")->StartCounter, 3);
    index.Build(ProgramStatisticsMap{});
    EXPECT_EQ(index.Find(L"C"), nullptr);
}

}  // namespace
