/*
 * Tests ScopedEnvironmentVariable and ReadEnvironmentVariable against the process's environment
 * block, read directly. The states are not set, empty, short, and 1000 characters long; one test
 * goes through every pair of them as the value before and during a guard, and others cover nested
 * guards and reading. Each test removes the variable at its end.
 */
#include "support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>

namespace {

using qvtest::ReadEnvironmentVariable;
using qvtest::ScopedEnvironmentVariable;

const std::wstring kName = L"QV_SCOPED_ENVIRONMENT_TEST";

// The variable as the environment block holds it, read apart from the code under test: nothing when
// the block has no entry of that name.
std::optional<std::wstring> FromBlock(const std::wstring& name) {
    std::optional<std::wstring> found;
    wchar_t* block = ::GetEnvironmentStringsW();
    const std::wstring prefix = name + L"=";
    // The block is a run of null-terminated entries that ends with an empty one; each step moves
    // past an entry and its null.
    for (const wchar_t* entry = block; entry && *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring text = entry;
        // Names match without regard to case. The prefix includes "=", so a longer name that
        // starts the same way does not match, and a later match replaces an earlier one.
        if (text.size() >= prefix.size() && _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0)
            found = text.substr(prefix.size());
    }
    if (block) ::FreeEnvironmentStringsW(block);
    return found;
}

void Put(const std::optional<std::wstring>& value) {
    ::SetEnvironmentVariableW(kName.c_str(), value ? value->c_str() : nullptr);
}

struct StateName {
    const char* name;
    std::optional<std::wstring> value;
};

const StateName kStates[] = {
    {"not set", std::nullopt},
    {"empty", std::wstring()},
    {"short", std::wstring(L"before")},
    {"longer than a path", std::wstring(1000, L'v')},
};

TEST(ScopedEnvironmentVariable, SetsForItsScopeAndPutsBackExactlyWhatWasThere) {
    // There are 4 × 4 = 16 pairs, including each state replaced by itself.
    for (const StateName& before : kStates) {
        for (const StateName& during : kStates) {
            SCOPED_TRACE(std::string(before.name) + " -> " + during.name);
            Put(before.value);
            ASSERT_EQ(before.value, FromBlock(kName));  // the platform keeps an empty value apart from none
            {
                // A state that is not set passes null, so the guard removes the variable for its
                // scope.
                ScopedEnvironmentVariable guard(kName, during.value ? during.value->c_str() : nullptr);
                EXPECT_EQ(during.value, FromBlock(kName));
            }
            EXPECT_EQ(before.value, FromBlock(kName));
        }
    }
    Put(std::nullopt);
}

TEST(ScopedEnvironmentVariable, NestedGuardsUnwindInOrder) {
    Put(std::wstring(L"outside"));
    {
        ScopedEnvironmentVariable outer(kName, std::wstring(L"outer"));
        {
            // The inner guard removes the variable; when it ends, outer's value comes back, and
            // after outer ends, the value from outside comes back.
            ScopedEnvironmentVariable inner(kName, nullptr);
            EXPECT_EQ(std::nullopt, FromBlock(kName));
        }
        EXPECT_EQ(std::optional<std::wstring>(L"outer"), FromBlock(kName));
    }
    EXPECT_EQ(std::optional<std::wstring>(L"outside"), FromBlock(kName));
    Put(std::nullopt);
}

TEST(ReadEnvironmentVariable, TellsAnEmptyValueFromNone) {
    for (const StateName& state : kStates) {
        SCOPED_TRACE(state.name);
        Put(state.value);
        // The value starts as "stale", so the test also shows that a missing variable leaves it
        // empty.
        std::wstring value = L"stale";
        EXPECT_EQ(state.value.has_value(), ReadEnvironmentVariable(kName, value));
        EXPECT_EQ(state.value.value_or(std::wstring()), value);
    }
    Put(std::nullopt);
}

}  // namespace
