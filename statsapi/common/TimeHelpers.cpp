#include "common/TimeHelpers.h"

#include <oleauto.h>
#include <cstring>
#include <ctime>
#include <cwchar>

namespace Qorvel {

TimeValue CurrentTime() { return static_cast<TimeValue>(_time64(nullptr)); }

bool LocalCalendar(TimeValue time, struct tm& out) {
    __time64_t t = static_cast<__time64_t>(time);
    return _localtime64_s(&out, &t) == 0;
}

namespace {

int FieldValue(const wchar_t* text, size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count && text[i] >= L'0' && text[i] <= L'9'; ++i) value = value * 10 + (text[i] - L'0');
    return value;
}

TimeValue MakeLocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    __time64_t value = _mktime64(&fields);
    return value == -1 ? kNoTime : static_cast<TimeValue>(value);
}

}  // namespace

TimeValue ParseTime(const wchar_t* text) {
    if (!text) return 0;
    if (std::wcsncmp(text, L"now", 3) == 0) return CurrentTime();
    size_t length = wcsnlen(text, 20);
    if (length != 19 && length != 10) return kNoTime;
    wchar_t buffer[20];
    std::wmemcpy(buffer, L"0000-00-00 00:00:00", 20);
    std::wmemcpy(buffer, text, length);
    return MakeLocalTime(FieldValue(buffer, 0, 4), FieldValue(buffer, 5, 2), FieldValue(buffer, 8, 2),
                         FieldValue(buffer, 11, 2), FieldValue(buffer, 14, 2), FieldValue(buffer, 17, 2));
}

std::wstring FormatTime(TimeValue time, uint32_t stepSeconds, const wchar_t* format) {
    if (stepSeconds == 0) stepSeconds = 1;
    struct tm fields {};
    if (!format || !LocalCalendar(time, fields)) return {};
    uint32_t s = static_cast<uint32_t>(fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec);
    s = (s / stepSeconds) * stepSeconds;
    fields.tm_hour = static_cast<int>(s / 3600);
    fields.tm_min = static_cast<int>((s % 3600) / 60);
    fields.tm_sec = static_cast<int>(s % 60);
    // A result that does not fit gives 0; some runtimes instead fill the whole buffer and report its size,
    // so a full buffer counts as not fitting, and one spare unit takes a stray terminator.
    constexpr size_t kSize = 256;
    wchar_t buffer[kSize + 1] = {};
    size_t written = std::wcsftime(buffer, kSize, format, &fields);
    if (written == 0 || written >= kSize) return {};
    return std::wstring(buffer, written);
}

std::wstring FileTimeText(const FILETIME& fileTime) {
    if (fileTime.dwLowDateTime == 0 && fileTime.dwHighDateTime == 0) return L"undefined";
    SYSTEMTIME st;
    if (!::FileTimeToSystemTime(&fileTime, &st)) return L"invalid";
    // The text is read back as a date: written from the Gregorian fields themselves, never through a
    // locale, whose calendar may count years differently (Buddhist era) or months by the moon (Hijri).
    wchar_t buffer[32] = {};
    std::swprintf(buffer, 32, L"%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return std::wstring(buffer);
}

namespace {

// The local calendar reading of a time value as SYSTEMTIME fields (milliseconds and weekday 0).
bool LocalSystemTime(TimeValue time, SYSTEMTIME& st) {
    struct tm fields {};
    if (!LocalCalendar(time, fields)) return false;
    st = SYSTEMTIME{};
    st.wYear = static_cast<WORD>(fields.tm_year + 1900);
    st.wMonth = static_cast<WORD>(fields.tm_mon + 1);
    st.wDay = static_cast<WORD>(fields.tm_mday);
    st.wHour = static_cast<WORD>(fields.tm_hour);
    st.wMinute = static_cast<WORD>(fields.tm_min);
    st.wSecond = static_cast<WORD>(fields.tm_sec);
    return true;
}

}  // namespace

FILETIME TimeToFileTime(TimeValue time) {
    FILETIME result{0, 0};
    SYSTEMTIME st;
    if (!LocalSystemTime(time, st)) return result;
    if (!::SystemTimeToFileTime(&st, &result)) result = FILETIME{0, 0};
    return result;
}

double TimeToDate(TimeValue time) {
    if (time < 0) return -1.0;
    SYSTEMTIME st;
    if (!LocalSystemTime(time, st)) return -1.0;
    double date = 0;
    if (!::SystemTimeToVariantTime(&st, &date)) return -1.0;
    return date;
}

TimeValue DateToTime(double date) {
    SYSTEMTIME st{};
    if (!::VariantTimeToSystemTime(date, &st)) return kNoTime;
    return MakeLocalTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

}  // namespace Qorvel
