/*
 * Locates the x86_64 build's programs through Wine's Z: drive and answers the bitness questions
 * the cross tests ask before and after they start a peer.
 */
#include "PeerPrograms.h"

#include "common/ProcessPlatform.h"

#include <windows.h>

namespace qvtest {

std::wstring PeerProgram(const wchar_t* name) {
    std::wstring path = L"Z:";
    // Forward slashes become backslashes, so "/b/x64/bin" yields "Z:\b\x64\bin".
    for (const char* c = QV_TEST_PEER_BIN; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return path + L"\\" + name;
}

std::string WhyNoSixtyFourBitPeer() {
    if (Qorvel::CurrentProcessPlatform().nativeIs64Bit) return {};
    return "a 32-bit edition of Windows runs no 64-bit program: there is no 64-bit peer to cross to";
}

bool IsSixtyFourBitProcess(void* process) {
    BOOL wow64 = TRUE;
    // The native check comes first because on a 32-bit Windows no process is WoW64, so
    // IsWow64Process alone would call a 32-bit process 64-bit.
    return Qorvel::CurrentProcessPlatform().nativeIs64Bit && ::IsWow64Process(process, &wow64) && !wow64;
}

bool RunningUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Only Wine's ntdll exports wine_get_version.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace qvtest
