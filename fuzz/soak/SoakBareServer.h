// The class id of the soak's bare local server (BareServer.cpp), registered only while the soak runs.
#pragma once

#include <windows.h>

namespace qvsoak {

// {FE3F57AD-9E14-4E5F-92FF-60D2FDDB1D7B}
constexpr CLSID kBareServerClsid = {0xFE3F57AD, 0x9E14, 0x4E5F, {0x92, 0xFF, 0x60, 0xD2, 0xFD, 0xDB, 0x1D, 0x7B}};
constexpr wchar_t kBareServerClsidKey[] = L"Software\\Classes\\CLSID\\{FE3F57AD-9E14-4E5F-92FF-60D2FDDB1D7B}";
constexpr wchar_t kBareServerExe[] = L"QvSoakBareServer.exe";

}  // namespace qvsoak
