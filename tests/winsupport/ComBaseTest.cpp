/*
 * Checks qv::ComObjectRoot and qv::CreateComInstance through a test object with two interfaces. A
 * live object holds one module lock, and QueryInterface returns the same IUnknown pointer
 * whichever interface it is asked through. Refused or failed creation destroys the object and
 * leaves the module unlocked, and an outer unknown is refused for any interface other than
 * IUnknown. Two globals count module locks and destructor runs, and the fixture resets both before
 * each test; the lock policy type is what links objects to the first counter.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <oaidl.h>

#include "winsupport/ComBase.h"

namespace qvtest {
namespace {

// What the objects hold on their module while they live, and how many were destroyed.
LONG g_moduleLocks = 0;
// Counts CTwoFaces destructor runs, so the tests can see that failed creations still destroy the
// object they made.
int g_destroyed = 0;

// Passed as ComObjectRoot's second argument; its static calls move g_moduleLocks, so after one
// successful creation the tests expect 1 and after the last release 0.
struct CountingModuleLock {
    static void Lock() noexcept { ++g_moduleLocks; }
    static void Unlock() noexcept { --g_moduleLocks; }
};

// Two interfaces on one object; the first row of the map is its identity.
class CTwoFaces : public qv::ComObjectRoot<qv::MultiThreadModel, CountingModuleLock>,
                  public IErrorInfo,
                  public ISupportErrorInfo {
public:
    // Each row pairs an IID with the offset of that interface's base inside CTwoFaces, and a null
    // IID row ends the map; the static array is built once and shared by every instance.
    static const qv::InterfaceEntry* InterfaceMap() {
        static const qv::InterfaceEntry map[] = {
            {&IID_IErrorInfo, qv::InterfaceOffset<CTwoFaces, IErrorInfo>()},
            {&IID_ISupportErrorInfo, qv::InterfaceOffset<CTwoFaces, ISupportErrorInfo>()},
            {nullptr, 0},
        };
        return map;
    }
    // Returning a failure here is what drives the second creation case to fail after the object
    // exists; failConstruct is class-wide, so the fixture resets it before each test.
    HRESULT FinalConstruct() { return failConstruct ? E_ABORT : S_OK; }
    static inline bool failConstruct = false;

    // The IErrorInfo methods are not called by these tests; they give the class bodies for every
    // pure virtual it inherits.
    STDMETHODIMP GetGUID(GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSource(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetDescription(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetHelpContext(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

protected:
    // Protected, so an object can only end through Release; the counter shows exactly when that
    // happens.
    ~CTwoFaces() { ++g_destroyed; }
};

class ComBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_moduleLocks = 0;
        g_destroyed = 0;
        CTwoFaces::failConstruct = false;
    }
};

// Queries through both interfaces must reach one IUnknown. An unknown IID must give E_NOINTERFACE
// and null out the pointer, and a null out pointer must give E_POINTER. After the four releases
// the count reaches 0, the destructor runs once and the module lock is given back.
TEST_F(ComBaseTest, ALiveObjectHoldsItsModuleAndAnswersWithOneIdentity) {
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(qv::CreateComInstance<CTwoFaces>(nullptr, IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)),
              S_OK);
    EXPECT_EQ(g_moduleLocks, 1);
    IUnknown* identityA = nullptr;
    IUnknown* identityB = nullptr;
    IErrorInfo* info = nullptr;
    ASSERT_EQ(support->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identityA)), S_OK);
    ASSERT_EQ(support->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    ASSERT_EQ(info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identityB)), S_OK);
    EXPECT_EQ(identityA, identityB);
    // Preset to a non-null value so the test can see that a failed QueryInterface clears it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(support->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(support->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    identityA->Release();
    identityB->Release();
    info->Release();
    EXPECT_EQ(support->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(g_moduleLocks, 0);
}

TEST_F(ComBaseTest, FailedCreationLeavesNothingBehind) {
    struct Case {
        const char* name;
        bool failConstruct;
        const IID* iid;
        HRESULT expected;
    };
    // One case fails because the map has no IDispatch row, the other because FinalConstruct
    // returns E_ABORT; in both the half-made object must be destroyed exactly once.
    const Case cases[] = {
        {"interface not offered", false, &IID_IDispatch, E_NOINTERFACE},
        {"final construction fails", true, &IID_IErrorInfo, E_ABORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp is called again for each case, because both cases share one test and each needs
        // its counters to start at zero.
        SetUp();
        CTwoFaces::failConstruct = c.failConstruct;
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(qv::CreateComInstance<CTwoFaces>(nullptr, *c.iid, &out), c.expected);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(g_destroyed, 1);
        EXPECT_EQ(g_moduleLocks, 0);
    }
}

TEST_F(ComBaseTest, AggregationIsRefusedForAnythingButTheInnerUnknown) {
    IUnknown* outer = nullptr;
    ASSERT_EQ(qv::CreateComInstance<CTwoFaces>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&outer)), S_OK);
    void* out = reinterpret_cast<void*>(1);
    // A non-null outer together with any IID other than IID_IUnknown must fail with
    // CLASS_E_NOAGGREGATION and leave the out pointer null.
    EXPECT_EQ(qv::CreateComInstance<CTwoFaces>(outer, IID_IErrorInfo, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_moduleLocks, 1);  // only the outer object's
    outer->Release();
    EXPECT_EQ(g_moduleLocks, 0);
}

}  // namespace
}  // namespace qvtest
