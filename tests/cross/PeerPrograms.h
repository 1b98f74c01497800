// The other build's programs, for the i686 tests whose peers are 64-bit: found through the x86_64 build's
// folder, which the build gives as a path on this machine and Wine shows on its Z: drive.
#pragma once

#include <string>

namespace qvtest {

// "<x86_64 build>\bin\<name>" as a Windows path.
std::wstring PeerProgram(const wchar_t* name);

// Why a test that needs a 64-bit peer is skipped, or empty when it can run: a 32-bit edition of
// Windows runs no 64-bit program.
std::string WhyNoSixtyFourBitPeer();

// Whether this process is a 64-bit one (not a WoW64 process) when given its handle.
bool IsSixtyFourBitProcess(void* process);

// Whether the system is Wine, where some things the tests check are known to differ from Windows.
bool RunningUnderWine();

}  // namespace qvtest
