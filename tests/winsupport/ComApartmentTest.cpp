#include <gtest/gtest.h>

#include <objbase.h>

#include <thread>

#include "winsupport/ComApartment.h"

namespace qvtest {
namespace {

// Each case runs on a thread of its own, so the test thread's apartment stays as it was.
template <typename Body>
void OnFreshThread(Body body) {
    std::thread thread(body);
    thread.join();
}

TEST(ComApartmentTest, EndsOnlyTheInitialisationItMade) {
    OnFreshThread([] {
        {
            qv::ComApartment outer;
            EXPECT_EQ(outer.Result(), S_OK);
            qv::ComApartment inner;
            EXPECT_EQ(inner.Result(), S_FALSE);
            EXPECT_TRUE(inner.Succeeded());
        }
        // Both ended what they began: the thread is free to choose the other model.
        const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(hr, S_OK);
        if (SUCCEEDED(hr)) ::CoUninitialize();
    });
}

TEST(ComApartmentTest, AThreadInTheOtherModelIsLeftAsItWasFound) {
    OnFreshThread([] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        {
            qv::ComApartment single(COINIT_APARTMENTTHREADED);
            EXPECT_EQ(single.Result(), RPC_E_CHANGED_MODE);
            EXPECT_FALSE(single.Succeeded());
        }
        // Still in the multithreaded apartment: one more initialisation only counts up.
        EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        ::CoUninitialize();
        ::CoUninitialize();
    });
}

}  // namespace
}  // namespace qvtest
