/*
 * The flat exports and the statistics COM object are asked every question of a QueryPlan, with
 * each result checked through Harness::Fail. Every answer is also appended to a digest, one line
 * each, for comparison between runs. AskFlat opens one manager handle, asks each flag with each
 * identifier, and closes the handle twice. AskCom obtains the object through its class factory and
 * walks its date, usage-day, Prefetch, program-list and usage interfaces, with WalkList
 * cross-checking each returned list. Identifiers are written into the digest by index, and long
 * histories only as a length, a hash and a prefix.
 */
#include "AskStatistics.h"

#include "QVPSAPI.h"
#include "api/FlatExports.h"
#include "common/TimeHelpers.h"
#include "winsupport/BStr.h"

#include <wrl/client.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwchar>

using Microsoft::WRL::ComPtr;

namespace qvfuzz {
namespace {

void Append(std::string& digest, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Each entry is formatted into 256 bytes, so text longer than 255 characters is cut off by
// vsnprintf; a newline ends every entry.
void Append(std::string& digest, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    digest += text;
    digest += '\n';
}

// Any HRESULT outside this set counts as a failure in CheckHr, including other success codes.
bool ComResultAllowed(HRESULT hr) {
    // The last two: a query over a damaged or busy database that fails the call instead of answering less.
    return hr == S_OK || hr == S_FALSE || hr == E_INVALIDARG || hr == E_FAIL || hr == E_OUTOFMEMORY ||
           hr == HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT) || hr == HRESULT_FROM_WIN32(ERROR_BUSY);
}

void CheckHr(Harness& harness, HRESULT hr, const char* method) {
    if (!ComResultAllowed(hr)) harness.Fail("%s returned 0x%08lX", method, static_cast<unsigned long>(hr));
}

// The strings of a list through all of its methods; Count, Item and the enumeration must agree.
void WalkList(Harness& harness, IQorvelProgramList* list, const char* what, std::string& digest) {
    long count = -1;
    CheckHr(harness, list->Count(&count), "Count");
    if (count < 0) harness.Fail("%s: negative count %ld", what, count);
    Append(digest, "%s count %ld", what, count);
    long walked = 0;
    // The bound of count + 1 stops an enumeration that never reports its end; a walk that ends
    // early or runs long then fails at the count comparison below.
    for (VARIANT_BOOL more = VARIANT_TRUE; walked <= count + 1;) {
        qv::BStr item, byIndex;
        // A Current result other than S_OK ends the walk, and walked then shows how many items
        // were seen.
        if (list->Current(item.Receive()) != S_OK) break;
        CheckHr(harness, list->Item(walked, byIndex.Receive()), "Item");
        const UINT length = ::SysStringLen(item.Get());
        // The strings are compared by their BSTR lengths and wmemcmp, so embedded NULs and a null
        // item are caught too.
        if (!item.Get() || !byIndex.Get() || length != ::SysStringLen(byIndex.Get()) ||
            std::wmemcmp(item.Get(), byIndex.Get(), length) != 0)
            harness.Fail("%s: Current and Item(%ld) differ", what, walked);
        ++walked;
        if (list->MoveNext(&more) != S_OK || more == VARIANT_FALSE) break;
    }
    if (walked != count) harness.Fail("%s: enumeration gave %ld of %ld items", what, walked, count);
    qv::BStr beyond;
    // Item(count) lies one past the end; its result is not checked, only that the call returns.
    list->Item(count, beyond.Receive());
    list->Reset();
}

}  // namespace

void AskFlat(Harness& harness, const QueryPlan& plan, std::string& digest) {
    HQVPSMANAGER manager = nullptr;
    harness.Step("QVPSCreateProgramStatisticsManager");
    // No handle exists if creation fails, so the questions and the close are skipped.
    const DWORD created = QVPSCreateProgramStatisticsManager(1, 0, &manager);
    Append(digest, "create %lu", created);
    if (created != ERROR_SUCCESS) {
        harness.Fail("QVPSCreateProgramStatisticsManager returned %lu", created);
        return;
    }
    for (DWORD flags : plan.flatFlags) {
        for (size_t index = 0; index < plan.ids.size(); ++index) {
            const std::wstring& id = plan.ids[index];
            harness.Step("QVPSGetProgramStatistics flags %lu id %s", flags, Printable(id, 40).c_str());
            ProgramStatisticsRecord record{};
            // The size is preset to the record size and must come back unchanged.
            record.cbSize = Qorvel::kProgramStatisticsRecordSize;
            const DWORD result = QVPSGetProgramStatistics(manager, flags, id.c_str(), 0, 0, 0, 0, &record);
            // ERROR_INVALID_DATA is accepted next to success, as the answer for an identifier that
            // cannot be used.
            if (result != ERROR_SUCCESS && result != ERROR_INVALID_DATA)
                harness.Fail("QVPSGetProgramStatistics(flags %lu, %s) returned %lu", flags, Printable(id).c_str(), result);
            if (record.cbSize != Qorvel::kProgramStatisticsRecordSize) harness.Fail("the record's size became %u", record.cbSize);
            if (record.StartCounter < 0 || record.RunningTime < 0)
                harness.Fail("negative answer for %s: %d starts, %d running", Printable(id).c_str(), record.StartCounter,
                             record.RunningTime);
            // The digest names the identifier by its index in the plan, and LastUsed by its 64-bit
            // FILETIME value.
            Append(digest, "flat %lu #%u -> %lu %d %llu %d", flags, static_cast<unsigned>(index), result, record.StartCounter,
                   static_cast<unsigned long long>(Qorvel::FileTimeBits(record.LastUsed)), record.RunningTime);
        }
    }
    const DWORD closed = QVPSCloseProgramStatisticsManager(manager);
    if (closed != ERROR_SUCCESS) harness.Fail("QVPSCloseProgramStatisticsManager returned %lu", closed);
    // A second close of the same handle must be refused with ERROR_INVALID_HANDLE.
    if (QVPSCloseProgramStatisticsManager(manager) != ERROR_INVALID_HANDLE) harness.Fail("a closed handle closed again");
}

void AskCom(Harness& harness, const QueryPlan& plan, std::string& digest) {
    harness.Step("class object and instance");
    ComPtr<IClassFactory> factory;
    HRESULT hr = DllGetClassObject(CLSID_QorvelProgramStatistics, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(hr)) {
        harness.Fail("DllGetClassObject returned 0x%08lX", static_cast<unsigned long>(hr));
        return;
    }
    ComPtr<IQorvelProgramStatistics> statistics;
    hr = factory->CreateInstance(nullptr, IID_IQorvelProgramStatistics, reinterpret_cast<void**>(statistics.GetAddressOf()));
    if (FAILED(hr)) {
        harness.Fail("CreateInstance returned 0x%08lX", static_cast<unsigned long>(hr));
        return;
    }
    harness.Step("first run, analysis time, usage days, Prefetch date");
    // Both dates start at -5, so an output the methods leave unwritten shows up in the digest.
    DATE first = -5, analysed = -5;
    CheckHr(harness, statistics->GetFirstRun(&first), "GetFirstRun");
    CheckHr(harness, statistics->GetLastAnalyzeTime(&analysed), "GetLastAnalyzeTime");
    Append(digest, "first %.6f analysed %.6f", first, analysed);
    // The ranges are an empty range, a forward one, a reversed one, very wide bounds,
    // infinite-scale doubles in reverse, and a negative point.
    static const DATE kDates[][2] = {{0, 0}, {45000, 45400}, {45400, 45000}, {-700000, 2958465}, {1e300, -1e300}, {-1, -1}};
    for (const auto& range : kDates) {
        long days = -9;
        CheckHr(harness, statistics->GetSystemUsageDays(range[0], range[1], &days), "GetSystemUsageDays");
        Append(digest, "usage days %g..%g -> %ld", range[0], range[1], days);
    }
    ComPtr<IQorvelPrefetchInfo> prefetch;
    CheckHr(harness, statistics->GetPrefetchInfo(prefetch.GetAddressOf()), "GetPrefetchInfo");
    DATE prefetchDate = 0;
    // The Prefetch date is asked only when an info object was returned.
    if (prefetch) CheckHr(harness, prefetch->GetPrefetchDate(&prefetchDate), "GetPrefetchDate");

    ComPtr<IQorvelPrograms> programs;
    CheckHr(harness, statistics->GetPrograms(programs.GetAddressOf()), "GetPrograms");
    if (programs) {
        harness.Step("installed and idle programs");
        if (plan.installedPrograms) {
            ComPtr<IQorvelProgramList> installed;
            hr = programs->GetInstalledPrograms(installed.GetAddressOf());
            CheckHr(harness, hr, "GetInstalledPrograms");
            if (installed) WalkList(harness, installed.Get(), "installed", digest);
        }
        for (long days : plan.days) {
            ComPtr<IQorvelProgramList> idle;
            hr = programs->GetIdlePrograms(days, idle.GetAddressOf());
            CheckHr(harness, hr, "GetIdlePrograms");
            // Only a negative day count is refused as such; a failed query fails the call for any other.
            if ((hr == E_INVALIDARG) != (days < 0))
                harness.Fail("GetIdlePrograms(%ld) returned 0x%08lX", days, static_cast<unsigned long>(hr));
            if (idle) WalkList(harness, idle.Get(), "idle", digest);
        }
        for (const std::wstring& id : plan.ids) {
            qv::BStr bstr(id);
            ComPtr<IQorvelProgramInfo> info;
            // GetProgramInfo has to answer E_NOTIMPL for every identifier; any other result fails.
            if (programs->GetProgramInfo(bstr.Get(), info.GetAddressOf()) != E_NOTIMPL) harness.Fail("GetProgramInfo answered");
        }
    }

    ComPtr<IQorvelProgramUsageInfo> usage;
    // The usage interface is reached by QueryInterface on the same object, not through a separate
    // factory call.
    CheckHr(harness, statistics.As(&usage), "QueryInterface(IQorvelProgramUsageInfo)");
    if (usage) {
        for (long days : plan.days) {
            DATE start = 0;
            CheckHr(harness, usage->GetPeriodStart(days, &start), "GetPeriodStart");
            Append(digest, "period %ld -> %.6f", days, start);
        }
        for (size_t index = 0; index < plan.ids.size(); ++index) {
            const std::wstring& id = plan.ids[index];
            // The identifier as a length-carrying BSTR: embedded NULs stay in it.
            qv::BStr bstr(id);
            for (long days : plan.days) {
                harness.Step("usage counter and history of %s over %ld days", Printable(id, 40).c_str(), days);
                // A counter of -7 remaining in the digest shows that the method did not write its
                // output.
                long counter = -7;
                CheckHr(harness, usage->GetUsageCounter(bstr.Get(), days, &counter), "GetUsageCounter");
                Append(digest, "counter #%u %ld -> %ld", static_cast<unsigned>(index), days, counter);
                for (long step : plan.steps) {
                    qv::BStr history;
                    harness.Step("history of %s over %ld days by %ld", Printable(id, 40).c_str(), days, step);
                    const HRESULT hr = usage->GetStartCounterHistory(bstr.Get(), days, step, history.Receive());
                    CheckHr(harness, hr, "GetStartCounterHistory");
                    Append(digest, "history result 0x%08lX", static_cast<unsigned long>(hr));
                    // Histories reach a gigabyte: the digest keeps their length, a hash and the beginning.
                    const UINT length = ::SysStringLen(history.Get());
                    // A 64-bit XOR-then-multiply hash is taken over every UTF-16 unit of the
                    // history, so two histories that differ anywhere differ in the digest.
                    uint64_t hash = 0xCBF29CE484222325ull;
                    for (UINT i = 0; i < length; ++i) hash = (hash ^ history.Get()[i]) * 0x100000001B3ull;
                    // A null history has length 0 and is written as "(null)"; any other history
                    // contributes at most its first 120 units.
                    const std::wstring begin = history.Get() ? std::wstring(history.Get(), std::min<UINT>(length, 120)) : L"(null)";
                    Append(digest, "history #%u %ld %ld -> %u units, hash %016llx: %s", static_cast<unsigned>(index), days, step,
                           length, static_cast<unsigned long long>(hash), Printable(begin, 120).c_str());
                }
            }
        }
    }
    harness.Step("GetStatisticsHandle");
    long handle = 0;
    // The handle is checked only through its HRESULT and is not written into the digest.
    CheckHr(harness, statistics->GetStatisticsHandle(&handle), "GetStatisticsHandle");
}

}  // namespace qvfuzz
