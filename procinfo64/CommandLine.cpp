/*
 * Scans a command line for the first registration switch that follows a "-" or "/" and returns it,
 * or None when there is none.
 */
#include "CommandLine.h"

#include <cwchar>
#include <cwctype>

namespace ondrix {

ServerSwitch FindServerSwitch(const wchar_t* commandLine) noexcept {
    static const struct {
        const wchar_t* name;
        ServerSwitch value;
    } kSwitches[] = {
        {L"RegServer", ServerSwitch::RegServer},
        {L"UnregServer", ServerSwitch::UnregServer},
        {L"RegServerPerUser", ServerSwitch::RegServerPerUser},
        {L"UnregServerPerUser", ServerSwitch::UnregServerPerUser},
    };
    if (!commandLine) return ServerSwitch::None;
    for (const wchar_t* p = commandLine; *p; ++p) {
        if (*p != L'-' && *p != L'/') continue;
        const wchar_t* word = p + 1;
        for (const auto& candidate : kSwitches) {
            const size_t length = std::wcslen(candidate.name);
            // The name must end at the string's end or at whitespace, so "/RegServerPerUser" does
            // not match RegServer (word[9] is 'P') and falls through to RegServerPerUser.
            if (_wcsnicmp(word, candidate.name, length) == 0 &&
                (word[length] == L'\0' || std::iswspace(word[length]))) {
                return candidate.value;
            }
        }
    }
    return ServerSwitch::None;
}

}  // namespace ondrix
