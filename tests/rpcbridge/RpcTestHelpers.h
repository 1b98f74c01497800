// Small helpers shared by the bridge's tests.
#pragma once

#include <string>

namespace qvtest {

// A name no other test uses at the same time: prefix, process id and a counter.
std::wstring UniqueName(const std::wstring& prefix);

// A TCP port on 127.0.0.1 that was free a moment ago, as text.
std::wstring FreeTcpPort();

}  // namespace qvtest
