#include "common/FileHelpers.h"

#include <windows.h>

void CreateDirectoryPath(const std::wstring& path) {
    constexpr size_t kBuffer = MAX_PATH;  // the copy never runs past this, whatever the path's length
    wchar_t buffer[kBuffer] = {};
    size_t length = path.size() < kBuffer - 1 ? path.size() : kBuffer - 1;
    for (size_t i = 0; i < length; ++i) {
        wchar_t c = path[i];
        if ((c == L'\\' || c == L'/') && i > 0 && path[i - 1] != L':') {
            buffer[i] = L'\0';
            ::CreateDirectoryW(buffer, nullptr);
        }
        buffer[i] = c;
    }
    buffer[length] = L'\0';
    ::CreateDirectoryW(buffer, nullptr);
}
