/*
 * Writes qvps text to standard output and error: a console handle gets UTF-16 through
 * WriteConsoleW, and files and pipes get UTF-8 bytes through the C streams. ProgressLine draws a
 * ticking status line on a console from a worker thread. Its constructor draws the first frame and
 * starts the thread. Its destructor signals the thread, waits for it, then blanks the line using
 * the width last drawn.
 */
#include "Console.h"

#include "Format.h"

#include <cstdio>

namespace qvps {

namespace {

void Write(DWORD which, FILE* stream, const std::wstring& text) {
    HANDLE handle = ::GetStdHandle(which);
    if (IsConsole(handle)) {
        // Flushing the C stream first keeps text already buffered by stdio ahead of text written
        // straight to the console handle.
        std::fflush(stream);
        DWORD written = 0;
        ::WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    // Files and pipes get UTF-8, flushed at once so it stays in order with console writes.
    const std::string bytes = ToUtf8Text(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

}  // namespace

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    // A handle counts as a console only when GetConsoleMode succeeds on it; null and
    // INVALID_HANDLE_VALUE are rejected before the call.
    return handle && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

void WriteOut(const std::wstring& text) { Write(STD_OUTPUT_HANDLE, stdout, text); }
void WriteErr(const std::wstring& text) { Write(STD_ERROR_HANDLE, stderr, text); }

void WriteOutUtf8(const std::string& text) {
    HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (IsConsole(handle)) {
        // The first call measures the UTF-16 length and the second fills the buffer; empty or
        // unconvertible text gives an empty string.
        int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
        if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
        WriteOut(wide);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

ProgressLine::ProgressLine(std::wstring what, HANDLE output) : what_(std::move(what)) {
    // Not a console: console_ stays null and no thread starts, so the destructor writes nothing.
    if (!IsConsole(output)) return;
    console_ = output;
    // A manual-reset event, so once set it stays signaled for the wait in Run.
    stop_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_) return;
    Show(0);
    thread_.Reset(::CreateThread(nullptr, 0, &ProgressLine::Run, this, 0, nullptr));
}

ProgressLine::~ProgressLine() {
    // The thread is joined before shown_ is read below, because Show in that thread keeps updating
    // it.
    if (thread_) {
        ::SetEvent(stop_.Get());
        ::WaitForSingleObject(thread_.Get(), INFINITE);
        thread_.Reset();
    }
    if (console_ && shown_) {
        const std::wstring blank = ClearedProgressText(shown_);
        DWORD written = 0;
        ::WriteConsoleW(console_, blank.data(), static_cast<DWORD>(blank.size()), &written, nullptr);
    }
}

DWORD WINAPI ProgressLine::Run(void* self) {
    auto* line = static_cast<ProgressLine*>(self);
    const ULONGLONG start = ::GetTickCount64();
    while (::WaitForSingleObject(line->stop_.Get(), 250) == WAIT_TIMEOUT)
        line->Show(static_cast<DWORD>(::GetTickCount64() - start));
    return 0;
}

std::wstring ProgressText(const std::wstring& what, DWORD elapsedMs, size_t shownBefore) {
    std::wstring text = L"qvps: " + what + L"... " + std::to_wstring(elapsedMs / 1000) + L" s";
    // Example: "loading" at 2500 ms gives "qvps: loading... 2 s", which is 20 characters; if 21
    // were shown before, one blank covers the old last character.
    if (text.size() < shownBefore) text += std::wstring(shownBefore - text.size(), L' ');
    return L"\r" + text;
}

std::wstring ClearedProgressText(size_t shown) { return L"\r" + std::wstring(shown, L' ') + L"\r"; }

void ProgressLine::Show(DWORD elapsedMs) {
    const std::wstring text = ProgressText(what_, elapsedMs, shown_);
    // The width excludes the leading carriage return; this is what the next frame or the clearing
    // text must cover.
    shown_ = text.size() - 1;
    DWORD written = 0;
    ::WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace qvps
