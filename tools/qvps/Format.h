// Text forms of qvps: readable local dates, running times, aligned tables and JSON.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvps {

// A moment as a local calendar reading; valid is false for "none".
struct LocalReading {
    bool valid = false;
    SYSTEMTIME fields{};
};

// A FILETIME that carries a local wall-clock reading (as the database source delivers LastUsed).
LocalReading FromLocalFileTime(const FILETIME& time);
// A true (UTC) FILETIME, turned into the local reading.
LocalReading FromUtcFileTime(const FILETIME& time);
// An OLE automation date; negative values (the library's -1.0) and 0.0 mean none.
LocalReading FromDate(DATE date);
LocalReading Now();

// "2026-12-14 13:04:05" / "2026-12-14" / "" for none.
std::wstring DateTimeText(const LocalReading& reading);
std::wstring DayText(const LocalReading& reading);

// Whole calendar days from the day of `earlier` to the day of `later`; -1 when either is none.
long DaysBetween(const LocalReading& earlier, const LocalReading& later);

// Seconds as "h:mm:ss" (hours not limited), e.g. 3725 -> "1:02:05".
std::wstring DurationText(long long seconds);

// The local day `offset` days away from `day` (calendar arithmetic), as a reading at midnight.
LocalReading AddDays(const LocalReading& day, long offset);

DATE DateOf(const LocalReading& reading);

// Left-aligned text columns, right-aligned where asked; two blanks between columns.
class Table {
public:
    explicit Table(std::vector<std::wstring> headers, std::vector<bool> rightAligned = {});
    void Add(std::vector<std::wstring> cells);
    std::wstring Text() const;
    size_t Rows() const { return rows_.size(); }

private:
    std::vector<std::wstring> headers_;
    std::vector<bool> right_;
    std::vector<std::vector<std::wstring>> rows_;
};

// A small JSON writer with two-blank indentation; strings are given as UTF-16 and written as UTF-8.
class JsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(const std::wstring& name);
    void String(const std::wstring& value);
    void Number(long long value);
    void Bool(bool value);
    void Null();
    // A local reading as "YYYY-MM-DD hh:mm:ss", or null for none.
    void Date(const LocalReading& reading);
    const std::string& Text() const { return text_; }

private:
    void BeforeValue();
    void NewLine();

    std::string text_;
    std::vector<bool> hasItems_;  // per open container
    bool afterKey_ = false;
};

std::string JsonQuoted(const std::wstring& value);
std::string ToUtf8Text(const std::wstring& text);
std::wstring Utf16(const char* utf8);

// Counts of a start-count history text ("3,0,12"); false when it is not such a text.
bool ParseHistory(const std::wstring& text, std::vector<long long>& counts);

// "Win32 error 2 (The system cannot find the file specified.)"
std::wstring Win32ErrorText(unsigned long code);
// "HRESULT 0x80040154 (Class not registered)"
std::wstring HresultText(long hr);

}  // namespace qvps
