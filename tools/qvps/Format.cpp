/*
 * Turns FILETIME, OLE DATE and current-time values into LocalReading calendar readings and prints
 * them as dates, day counts and durations. It also lays out aligned text tables, writes indented
 * JSON, converts between UTF-16 and UTF-8, parses comma-separated start-count histories and
 * formats Win32 and HRESULT codes with their system messages. Day arithmetic maps a reading's
 * calendar day to a whole day number counted in FILETIME ticks, so differences and offsets follow
 * the calendar rather than elapsed time.
 */
#include "Format.h"

#include "common/TimeHelpers.h"

#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>

namespace qvps {

namespace {

// FILETIME counts 100-ns ticks: 24 × 3600 × 10,000,000 = 864,000,000,000 ticks per day.
constexpr uint64_t kTicksPerDay = 864000000000ull;

// Days since 1601-01-01 of a reading's calendar day.
bool DayNumber(const LocalReading& reading, long long& day) {
    if (!reading.valid) return false;
    SYSTEMTIME midnight = reading.fields;
    // The time of day is zeroed, so the tick count divides exactly and two readings on the same
    // day get the same number.
    midnight.wHour = midnight.wMinute = midnight.wSecond = midnight.wMilliseconds = 0;
    midnight.wDayOfWeek = 0;
    FILETIME ft;
    if (!::SystemTimeToFileTime(&midnight, &ft)) return false;
    day = static_cast<long long>(Qorvel::FileTimeBits(ft) / kTicksPerDay);
    return true;
}

// Strips the trailing line break and full stop that system messages carry, so the text fits inside
// parentheses.
std::wstring Trimmed(std::wstring text) {
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text;
}

std::wstring SystemMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the buffer and writes its address
    // into `buffer`; it must be released with LocalFree.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? Trimmed(std::wstring(buffer, n)) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    return text;
}

}  // namespace

LocalReading FromLocalFileTime(const FILETIME& time) {
    LocalReading r;
    // An all-zero FILETIME stands for none and yields an invalid reading.
    if (Qorvel::FileTimeBits(time) == 0) return r;
    r.valid = ::FileTimeToSystemTime(&time, &r.fields) != FALSE;
    return r;
}

LocalReading FromUtcFileTime(const FILETIME& time) {
    LocalReading r;
    if (Qorvel::FileTimeBits(time) == 0) return r;
    SYSTEMTIME utc;
    if (!::FileTimeToSystemTime(&time, &utc)) return r;
    // A null time zone argument converts with the currently active zone.
    r.valid = ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &r.fields) != FALSE;
    return r;
}

LocalReading FromDate(DATE date) {
    LocalReading r;
    // Written as !(date > 0.0) so that NaN, 0.0 and every negative value all count as none.
    if (!(date > 0.0)) return r;
    r.valid = ::VariantTimeToSystemTime(date, &r.fields) != FALSE;
    return r;
}

LocalReading Now() {
    LocalReading r;
    ::GetLocalTime(&r.fields);
    // Milliseconds are dropped to match readings that DateTimeText prints only to the second.
    r.fields.wMilliseconds = 0;
    r.valid = true;
    return r;
}

std::wstring DateTimeText(const LocalReading& reading) {
    if (!reading.valid) return std::wstring();
    wchar_t text[32];
    const SYSTEMTIME& s = reading.fields;
    std::swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u", s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond);
    return text;
}

std::wstring DayText(const LocalReading& reading) {
    if (!reading.valid) return std::wstring();
    wchar_t text[16];
    const SYSTEMTIME& s = reading.fields;
    std::swprintf(text, 16, L"%04u-%02u-%02u", s.wYear, s.wMonth, s.wDay);
    return text;
}

long DaysBetween(const LocalReading& earlier, const LocalReading& later) {
    long long a = 0, b = 0;
    // Compares calendar days, not elapsed time: 23:59 on one day to 00:01 on the next gives 1.
    if (!DayNumber(earlier, a) || !DayNumber(later, b)) return -1;
    return static_cast<long>(b - a);
}

std::wstring DurationText(long long seconds) {
    // Negative input is clamped to "0:00:00". Example: 90061 gives 25 hours, 1 minute and 1
    // second, "25:01:01".
    if (seconds < 0) seconds = 0;
    wchar_t text[40];
    std::swprintf(text, 40, L"%lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return text;
}

LocalReading AddDays(const LocalReading& day, long offset) {
    long long number = 0;
    LocalReading r;
    if (!DayNumber(day, number)) return r;
    number += offset;
    // A day before 1601-01-01 cannot be represented as a FILETIME, so the result is none.
    if (number < 0) return r;
    uint64_t ticks = static_cast<uint64_t>(number) * kTicksPerDay;
    const FILETIME ft = Qorvel::FileTimeFromBits(ticks);
    r.valid = ::FileTimeToSystemTime(&ft, &r.fields) != FALSE;
    return r;
}

DATE DateOf(const LocalReading& reading) {
    // -1.0 is the none value, which FromDate also reads as none.
    DATE date = -1.0;
    if (!reading.valid) return date;
    SYSTEMTIME s = reading.fields;
    s.wMilliseconds = 0;
    if (!::SystemTimeToVariantTime(&s, &date)) date = -1.0;
    return date;
}

Table::Table(std::vector<std::wstring> headers, std::vector<bool> rightAligned)
    : headers_(std::move(headers)), right_(std::move(rightAligned)) {
    // Missing alignment flags default to left, so Text can index right_ for every column.
    right_.resize(headers_.size(), false);
}

void Table::Add(std::vector<std::wstring> cells) {
    // Rows are padded or cut to the header count, which lets Text index row[c] for every column
    // without bounds checks.
    cells.resize(headers_.size());
    rows_.push_back(std::move(cells));
}

std::wstring Table::Text() const {
    std::vector<size_t> width(headers_.size());
    for (size_t c = 0; c < headers_.size(); ++c) {
        width[c] = headers_[c].size();
        for (const auto& row : rows_) width[c] = std::max(width[c], row[c].size());
    }
    std::wstring text;
    auto line = [&](const std::vector<std::wstring>& cells) {
        std::wstring out;
        for (size_t c = 0; c < cells.size(); ++c) {
            const std::wstring pad(width[c] - cells[c].size(), L' ');
            if (c > 0) out += L"  ";
            // The last column is not padded when it is left-aligned, and trailing blanks are
            // removed below. Example: headers Name and Starts (right-aligned) with row "a", "12"
            // give widths 4 and 6, so the row becomes "a" + three blanks + two blanks + "    12".
            out += right_[c] ? pad + cells[c] : cells[c] + (c + 1 < cells.size() ? pad : std::wstring());
        }
        while (!out.empty() && out.back() == L' ') out.pop_back();
        text += out + L"\n";
    };
    line(headers_);
    std::vector<std::wstring> rule;
    for (size_t w : width) rule.push_back(std::wstring(w, L'-'));
    line(rule);
    for (const auto& row : rows_) line(row);
    return text;
}

std::string ToUtf8Text(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring Utf16(const char* utf8) {
    if (!utf8 || !*utf8) return std::wstring();
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &out[0], n);
    if (!out.empty()) out.pop_back();
    return out;
}

std::string JsonQuoted(const std::wstring& value) {
    std::wstring escaped;
    for (wchar_t c : value) {
        switch (c) {
        case L'"': escaped += L"\\\""; break;
        case L'\\': escaped += L"\\\\"; break;
        case L'\n': escaped += L"\\n"; break;
        case L'\r': escaped += L"\\r"; break;
        case L'\t': escaped += L"\\t"; break;
        default:
            if (c < 0x20) {
                wchar_t code[8];
                std::swprintf(code, 8, L"\\u%04x", static_cast<unsigned>(c));
                escaped += code;
            } else {
                escaped += c;
            }
        }
    }
    return "\"" + ToUtf8Text(escaped) + "\"";
}

void JsonWriter::NewLine() {
    text_ += '\n';
    // Indentation is two blanks per open container.
    text_.append(hasItems_.size() * 2, ' ');
}

void JsonWriter::BeforeValue() {
    // A value that follows a key stays on the key's line, with no comma and no new line.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasItems_.empty()) {
        // hasItems_.back() records whether the innermost container already holds an entry, which
        // decides whether a comma is needed.
        if (hasItems_.back()) text_ += ',';
        hasItems_.back() = true;
        NewLine();
    }
}

void JsonWriter::BeginObject() {
    BeforeValue();
    text_ += '{';
    hasItems_.push_back(false);
}

void JsonWriter::EndObject() {
    // The container is popped before NewLine, so the closing bracket is indented at its parent's
    // depth. An empty container prints as {} on one line. Example: BeginObject, Key("a"),
    // Number(1), EndObject produce "{", a new line, "  \"a\": 1", a new line, then "}" and a final
    // newline because the stack is empty. Each End call must follow a matching Begin call.
    bool items = hasItems_.back();
    hasItems_.pop_back();
    if (items) NewLine();
    text_ += '}';
    if (hasItems_.empty()) text_ += '\n';
}

void JsonWriter::BeginArray() {
    BeforeValue();
    text_ += '[';
    hasItems_.push_back(false);
}

void JsonWriter::EndArray() {
    bool items = hasItems_.back();
    hasItems_.pop_back();
    if (items) NewLine();
    text_ += ']';
    if (hasItems_.empty()) text_ += '\n';
}

void JsonWriter::Key(const std::wstring& name) {
    BeforeValue();
    text_ += JsonQuoted(name) + ": ";
    // The next value call clears this flag in BeforeValue instead of starting a new line.
    afterKey_ = true;
}

void JsonWriter::String(const std::wstring& value) {
    BeforeValue();
    text_ += JsonQuoted(value);
}

void JsonWriter::Number(long long value) {
    BeforeValue();
    text_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    text_ += value ? "true" : "false";
}

void JsonWriter::Null() {
    BeforeValue();
    text_ += "null";
}

void JsonWriter::Date(const LocalReading& reading) {
    if (reading.valid) {
        String(DateTimeText(reading));
    } else {
        Null();
    }
}

bool ParseHistory(const std::wstring& text, std::vector<long long>& counts) {
    counts.clear();
    // Empty text is a valid, empty history.
    if (text.empty()) return true;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(L',', start);
        const std::wstring field = text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
        // Empty fields, as in "3,,4" or a trailing comma, are rejected. The limit of 18 characters
        // keeps the digits within long long. Counts parsed before a bad field stay in `counts`.
        // Example: "3,-1,12" gives {3, -1, 12}.
        if (field.empty() || field.size() > 18) return false;
        size_t i = field[0] == L'-' ? 1 : 0;
        if (i == field.size()) return false;
        long long value = 0;
        for (; i < field.size(); ++i) {
            if (field[i] < L'0' || field[i] > L'9') return false;
            value = value * 10 + (field[i] - L'0');
        }
        counts.push_back(field[0] == L'-' ? -value : value);
        if (comma == std::wstring::npos) return true;
        start = comma + 1;
    }
}

std::wstring Win32ErrorText(unsigned long code) {
    std::wstring text = L"Win32 error " + std::to_wstring(code);
    std::wstring message = SystemMessage(code);
    if (!message.empty()) text += L" (" + message + L")";
    return text;
}

std::wstring HresultText(long hr) {
    wchar_t code[16];
    // The code is printed as eight upper-case hex digits, followed by its system message when one
    // exists.
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    std::wstring text = std::wstring(L"HRESULT ") + code;
    std::wstring message = SystemMessage(static_cast<unsigned long>(hr));
    if (!message.empty()) text += L" (" + message + L")";
    return text;
}

}  // namespace qvps
