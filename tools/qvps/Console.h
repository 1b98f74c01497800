// Output of qvps: UTF-16 to a console, UTF-8 to files and pipes; and the progress line.
#pragma once

#include <windows.h>
#include <string>

#include "winsupport/UniqueHandle.h"

namespace qvps {

void WriteOut(const std::wstring& text);
void WriteOutUtf8(const std::string& text);
void WriteErr(const std::wstring& text);

bool IsConsole(HANDLE handle);

// The progress line after elapsedMs, starting with a carriage return and padded so that it covers the
// `shownBefore` characters of the previous line; and the text that blanks such a line again.
std::wstring ProgressText(const std::wstring& what, DWORD elapsedMs, size_t shownBefore);
std::wstring ClearedProgressText(size_t shown);

// While it lives, a line on standard error says what is being loaded and for how long, when standard
// error is a console; the line is cleared again at the end. Elsewhere it does nothing.
class ProgressLine {
public:
    // `output` is standard error unless a test gives another handle.
    explicit ProgressLine(std::wstring what, HANDLE output = ::GetStdHandle(STD_ERROR_HANDLE));
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    static DWORD WINAPI Run(void* self);
    void Show(DWORD elapsedMs);

    std::wstring what_;
    HANDLE console_ = nullptr;
    qv::UniqueHandle stop_;
    qv::UniqueHandle thread_;
    size_t shown_ = 0;
};

}  // namespace qvps
