// File names derived from a display name, to find a program's executable by name.
#pragma once

#include <string>

namespace Qorvel {

// Drops parenthesised parts, then keeps either the leading letters (leading-letters mode) or everything
// before a trailing run of version text (digits, punctuation, blanks and "x"); optionally removes blanks.
std::wstring SimplifyProgramName(const std::wstring& name, bool leadingLetters, bool removeBlanks);

}  // namespace Qorvel
