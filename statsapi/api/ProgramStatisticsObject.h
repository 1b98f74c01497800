// The creatable statistics class: answers through the usage queries of its StatisticsContext.
#pragma once

#include "api/ComModule.h"
#include "winsupport/ComBase.h"
#include "QVPSAPI.h"
#include "engine/StatisticsContext.h"

#include <memory>

namespace QVPSAPI_COM {

// Uses the single-thread model of the qv object root with the DLL module lock. Its four interfaces
// are implemented by one object, so GetPrograms and GetPrefetchInfo hand out this same instance.
class CQorvelProgramStatistics : public qv::ComObjectRoot<qv::SingleThreadModel, DllModuleLock>,
                                 public IQorvelPrefetchInfo,
                                 public IQorvelProgramStatistics,
                                 public IQorvelPrograms,
                                 public IQorvelProgramUsageInfo {
public:
    CQorvelProgramStatistics();
    virtual ~CQorvelProgramStatistics();

    // Consumed by the object root to answer QueryInterface for the four interfaces.
    static const qv::InterfaceEntry* InterfaceMap();

    // IQorvelPrefetchInfo
    STDMETHODIMP GetPrefetchDate(DATE* date) override;

    // IQorvelProgramStatistics
    STDMETHODIMP GetPrograms(IQorvelPrograms** programs) override;
    STDMETHODIMP GetPrefetchInfo(IQorvelPrefetchInfo** prefetch) override;
    STDMETHODIMP GetFirstRun(DATE* date) override;
    STDMETHODIMP GetLastAnalyzeTime(DATE* date) override;
    STDMETHODIMP GetSystemUsageDays(DATE from, DATE to, long* days) override;
    STDMETHODIMP GetStatisticsHandle(long* handle) override;

    // IQorvelPrograms
    STDMETHODIMP GetInstalledPrograms(IQorvelProgramList** list) override;
    STDMETHODIMP GetIdlePrograms(long days, IQorvelProgramList** list) override;
    STDMETHODIMP GetProgramInfo(BSTR productId, IQorvelProgramInfo** info) override;

    // IQorvelProgramUsageInfo
    STDMETHODIMP GetUsageCounter(BSTR productId, long days, long* counter) override;
    STDMETHODIMP GetPeriodStart(long days, DATE* start) override;
    STDMETHODIMP GetStartCounterHistory(BSTR productId, long days, long step, BSTR* history) override;

private:
    // Every answer goes through this one context, so all four interfaces of an instance share its
    // state.
    Qorvel::StatisticsContext context_;
};

// Creates an instance through qv::CreateComInstance, passing outer for aggregation, and returns
// the requested interface in out.
HRESULT CreateProgramStatistics(IUnknown* outer, REFIID iid, void** out);

}  // namespace QVPSAPI_COM
