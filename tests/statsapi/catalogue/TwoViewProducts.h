// Machine Uninstall registrations that tell the registry views apart: one product only in the 64-bit view
// and one in both views with different data. On a 32-bit Windows both views are the one registry, so the
// data written last is what every walk reads there.
#pragma once

#include "support/ScratchKey.h"
#include "common/ProcessPlatform.h"

#include <string>

namespace qvtest {

struct TwoViewProducts {
    static constexpr const wchar_t* kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

    TwoViewProducts() {
        both32.Text(L"DisplayName", L"Qv Both (32-bit view)").Text(L"InstallLocation", L"C:\\QvBoth\\x86");
        both64.Text(L"DisplayName", L"Qv Both (64-bit view)").Text(L"InstallLocation", L"C:\\QvBoth\\x64");
        only64.Text(L"DisplayName", L"Qv Only 64").Text(L"InstallLocation", L"C:\\QvOnly64");
    }

    // Which data a walk of the given view finds for "QvBothViews", by edition.
    static std::wstring BothName(bool sixtyFourBitView) {
        return sixtyFourBitView || !Qorvel::CurrentProcessPlatform().nativeIs64Bit ? L"Qv Both (64-bit view)"
                                                                           : L"Qv Both (32-bit view)";
    }

    ScratchKey both32{HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QvBothViews", KEY_WOW64_32KEY};
    ScratchKey both64{HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QvBothViews", KEY_WOW64_64KEY};
    ScratchKey only64{HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QvOnly64", KEY_WOW64_64KEY};
};

}  // namespace qvtest
