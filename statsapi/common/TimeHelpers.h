// The library's time value (seconds since 1970, 64-bit, -1 = missing) and its other forms.
#pragma once

#include <windows.h>
#include <cstdint>
#include <string>

namespace Qorvel {

using TimeValue = int64_t;

constexpr TimeValue kNoTime = -1;
constexpr const wchar_t* kTimeFormat = L"%Y-%m-%d %H:%M:%S";

TimeValue CurrentTime();

// A FILETIME as one 64-bit count of 100 ns ticks, and back; the order of two FILETIMEs is the order of
// their counts.
inline uint64_t FileTimeBits(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline FILETIME FileTimeFromBits(uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

// "now..." gives the current time; 19- or 10-character local dates are read by fixed positions;
// null gives 0; anything else -1.
TimeValue ParseTime(const wchar_t* text);
inline TimeValue ParseTime(const std::wstring& text) { return ParseTime(text.c_str()); }

// Local time, cut down to a multiple of stepSeconds within the day, formatted with wcsftime.
std::wstring FormatTime(TimeValue time, uint32_t stepSeconds, const wchar_t* format);
inline std::wstring FormatTime(TimeValue time, uint32_t stepSeconds = 1) { return FormatTime(time, stepSeconds, kTimeFormat); }

// "yyyy-MM-dd HH:mm:ss" of the FILETIME's own calendar fields, Gregorian whatever the thread's locale;
// "undefined" for 0, "invalid" when unconvertible.
std::wstring FileTimeText(const FILETIME& fileTime);

// A FILETIME carrying the local wall-clock reading of the time value; 0 when it cannot be broken down.
FILETIME TimeToFileTime(TimeValue time);

double TimeToDate(TimeValue time);   // OLE automation date, -1.0 on failure
TimeValue DateToTime(double date);   // -1 on failure

// Breaks a time value down in local time; false when the runtime cannot.
bool LocalCalendar(TimeValue time, struct tm& out);

}  // namespace Qorvel
