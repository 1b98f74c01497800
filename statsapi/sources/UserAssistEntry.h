#pragma once

#include <windows.h>
#include <cstdint>
#include <string>

namespace Qorvel {

// One program found in the UserAssist data.
struct UserAssistEntry {
    std::wstring path;      // full long path, ASCII letters in lower case
    FILETIME lastRun{};     // 0 when the value holds none
    int32_t runCount = 0;
};

}  // namespace Qorvel
