/*
 * Holds the methods of the creatable COM statistics object. Each method checks its out-pointer,
 * then answers from the StatisticsContext member or the prefetch reader, converting times to OLE
 * DATE. Exceptions inside a guarded body become E_OUTOFMEMORY. Query failures reported by the
 * context become HRESULTs through QueryFailureResult, using the connection's last SQLite result.
 * Program lists are handed out as new CComStringEnumerator objects holding a copy of the
 * identifiers. The navigation getters return other interfaces of this same object.
 */
#include "api/ProgramStatisticsObject.h"

#include "api/QueryFailure.h"
#include "api/StringEnumerator.h"
#include "winsupport/BStr.h"
#include "common/TimeHelpers.h"
#include "sources/PrefetchReader.h"

namespace QVPSAPI_COM {

CQorvelProgramStatistics::CQorvelProgramStatistics() = default;
CQorvelProgramStatistics::~CQorvelProgramStatistics() = default;

const qv::InterfaceEntry* CQorvelProgramStatistics::InterfaceMap() {
    using Self = CQorvelProgramStatistics;
    // Pairs each IID with the offset of that base within the object; the entry with a null IID
    // marks the end of the table.
    static const qv::InterfaceEntry map[] = {
        {&IID_IQorvelPrefetchInfo, qv::InterfaceOffset<Self, IQorvelPrefetchInfo>()},
        {&IID_IQorvelProgramStatistics, qv::InterfaceOffset<Self, IQorvelProgramStatistics>()},
        {&IID_IQorvelPrograms, qv::InterfaceOffset<Self, IQorvelPrograms>()},
        {&IID_IQorvelProgramUsageInfo, qv::InterfaceOffset<Self, IQorvelProgramUsageInfo>()},
        {nullptr, 0},
    };
    return map;
}

HRESULT CreateProgramStatistics(IUnknown* outer, REFIID iid, void** out) {
    return qv::CreateComInstance<CQorvelProgramStatistics>(outer, iid, out);
}

// Every method keeps exceptions (allocation failures) inside: they become E_OUTOFMEMORY.
#define QV_COM_GUARD_BEGIN try {
// A return inside the guarded body leaves normally; only a thrown exception reaches the catch.
#define QV_COM_GUARD_END \
    }                    \
    catch (...) {        \
        return E_OUTOFMEMORY; \
    }

STDMETHODIMP CQorvelProgramStatistics::GetPrefetchDate(DATE* date) {
    if (!date) return E_PENDING;  // the interface's contract for a missing output
    // A negative DATE from the conversion is reported as 0.0.
    QV_COM_GUARD_BEGIN
    double value = Qorvel::TimeToDate(Qorvel::ComputePrefetchDate());
    *date = value < 0.0 ? 0.0 : value;
    return S_OK;
    QV_COM_GUARD_END
}

STDMETHODIMP CQorvelProgramStatistics::GetPrograms(IQorvelPrograms** programs) {
    // The cast picks one base's QueryInterface, because the class inherits IUnknown through four
    // interfaces and an unqualified call would be ambiguous.
    return static_cast<IQorvelPrefetchInfo*>(this)->QueryInterface(IID_IQorvelPrograms, reinterpret_cast<void**>(programs));
}

STDMETHODIMP CQorvelProgramStatistics::GetPrefetchInfo(IQorvelPrefetchInfo** prefetch) {
    return static_cast<IQorvelPrefetchInfo*>(this)->QueryInterface(IID_IQorvelPrefetchInfo, reinterpret_cast<void**>(prefetch));
}

STDMETHODIMP CQorvelProgramStatistics::GetFirstRun(DATE* date) {
    if (!date) return E_POINTER;
    QV_COM_GUARD_BEGIN
    *date = context_.ReadConfigDate(L"FirstRun");
    return S_OK;
    QV_COM_GUARD_END
}

STDMETHODIMP CQorvelProgramStatistics::GetLastAnalyzeTime(DATE* date) {
    if (!date) return E_POINTER;
    QV_COM_GUARD_BEGIN
    *date = context_.ReadConfigDate(L"LastAnalyzeTime");
    return S_OK;
    QV_COM_GUARD_END
}

STDMETHODIMP CQorvelProgramStatistics::GetSystemUsageDays(DATE from, DATE to, long* days) {
    if (!days) return E_POINTER;
    QV_COM_GUARD_BEGIN
    // Without a database the debug setting is not asked either.
    const Qorvel::UsageCount failed = Qorvel::UsageCount::Because(Qorvel::CountState::Failed);
    *days = static_cast<long>(Qorvel::InterfaceNumber(failed));
    // The failure number is already in days, so an exception from the count leaves that value
    // behind along with E_OUTOFMEMORY.
    const Qorvel::UsageCount count = context_.IsOpen() ? context_.CountSystemUsageDays(Qorvel::DateToTime(from), Qorvel::DateToTime(to)) : failed;
    *days = static_cast<long>(Qorvel::InterfaceNumber(count));
    // Only a reversed range turns into an error; other failed counts return S_OK, with their
    // number in days.
    return count.state == Qorvel::CountState::ReversedRange ? E_INVALIDARG : S_OK;
    QV_COM_GUARD_END
}

STDMETHODIMP CQorvelProgramStatistics::GetStatisticsHandle(long* handle) {
    if (!handle) return E_POINTER;
    QV_COM_GUARD_BEGIN
    context_.EnsureManager();
    *handle = static_cast<long>(context_.ManagerHandleValue());
    return S_OK;
    QV_COM_GUARD_END
}

STDMETHODIMP CQorvelProgramStatistics::GetInstalledPrograms(IQorvelProgramList** list) {
    if (!list) return E_POINTER;
    QV_COM_GUARD_BEGIN
    std::vector<std::wstring> ids;
    // A false result becomes plain E_FAIL, without the SQLite mapping used by the idle list.
    if (!context_.InstalledProductIds(ids)) return E_FAIL;
    return CComStringEnumerator::Create(ids, list);
    QV_COM_GUARD_END
}

STDMETHODIMP CQorvelProgramStatistics::GetIdlePrograms(long days, IQorvelProgramList** list) {
    if (!list) return E_POINTER;
    // Negative days are refused before the output is cleared, so on E_INVALIDARG the caller's
    // pointer is untouched.
    if (days < 0) return E_INVALIDARG;
    *list = nullptr;
    QV_COM_GUARD_BEGIN
    std::vector<std::wstring> idle;
    // A list that could not be cleared of the security products is a failure, never a shorter filter.
    if (context_.ListIdlePrograms(days, idle) == Qorvel::QueryEnd::Failed)
        return QueryFailureResult(context_.Connection().LastResult());
    return CComStringEnumerator::Create(idle, list);
    QV_COM_GUARD_END
}

STDMETHODIMP CQorvelProgramStatistics::GetProgramInfo(BSTR, IQorvelProgramInfo**) { return E_NOTIMPL; }

STDMETHODIMP CQorvelProgramStatistics::GetUsageCounter(BSTR productId, long days, long* counter) {
    if (!productId || !counter) return E_POINTER;
    QV_COM_GUARD_BEGIN
    *counter = static_cast<long>(Qorvel::InterfaceNumber(context_.UsageCounter(std::wstring(productId), days)));
    return S_OK;
    QV_COM_GUARD_END
}

STDMETHODIMP CQorvelProgramStatistics::GetPeriodStart(long days, DATE* start) {
    if (!start) return E_POINTER;
    QV_COM_GUARD_BEGIN
    *start = Qorvel::TimeToDate(context_.PeriodStart(days));
    return S_OK;
    QV_COM_GUARD_END
}

STDMETHODIMP CQorvelProgramStatistics::GetStartCounterHistory(BSTR productId, long days, long step, BSTR* history) {
    if (!productId || !history) return E_POINTER;
    QV_COM_GUARD_BEGIN
    std::wstring text;
    *history = nullptr;
    switch (context_.StartCounterHistory(std::wstring(productId), days, step, text)) {
        case Qorvel::QueryEnd::NoDatabase: return S_OK;  // no text is produced: the caller gets a null string
        case Qorvel::QueryEnd::Failed: return QueryFailureResult(context_.Connection().LastResult());
        case Qorvel::QueryEnd::Answered: break;
    }
    // A null allocation means out of memory; Release hands ownership of the string to the caller.
    qv::BStr result(text);
    if (!result.Get()) return E_OUTOFMEMORY;
    *history = result.Release();
    return S_OK;
    QV_COM_GUARD_END
}

}  // namespace QVPSAPI_COM
