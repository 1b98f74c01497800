#pragma once
// Made-up modules in this process's loader list, for readers of another process's module list: they
// cost no DLL load, so a target can present thousands of them, or names no real module has.
#include <windows.h>

#include <vector>

namespace qvtest {

// One entry's full name: the text stays the caller's and must outlive the process's use of the list.
struct LoaderName {
    const wchar_t* text = nullptr;
    USHORT bytes = 0;  // the name's length in bytes, as the loader records it (at most 65534)
};

// Links one entry per name after the last real one, laid out as the 64-bit loader lays out its entries
// (224 bytes from 16 before the in-memory-order links: DllBase at 0x30, SizeOfImage at 0x40, the full
// name at 0x48). Each gets its own base address, 64 KB apart. The entries live until the process ends.
// False in a 32-bit process, whose layout differs, or when the list cannot be found.
bool AppendLoaderEntries(const std::vector<LoaderName>& names);

}  // namespace qvtest
