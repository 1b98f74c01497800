// Names of named objects, keys and endpoints that no other run uses at the same time.
#pragma once

#include <string>

namespace qvtest {

std::wstring UniqueName(const std::wstring& prefix);

}  // namespace qvtest
