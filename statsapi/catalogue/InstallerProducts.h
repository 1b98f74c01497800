// Windows Installer registrations: the cached package of every product, keyed by product code.
#pragma once

#include "catalogue/ProgramEntry.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace Qorvel {

// Appends one record (product code, local package) per product under Installer\UserData that has a display name.
void EnumerateInstallerProducts(std::vector<ProgramEntry>& out);

// "{...}" from a 32-character packed product key; the empty text for any other length. Case is kept.
std::wstring PackedCodeToGuid(const std::wstring& packed);

// Depth-first search by exact product code; the shared empty entry when nothing matches.
const ProgramEntry& FindByProductCode(const std::wstring& code, const std::vector<ProgramEntry>& entries);

// The same search on entries that the caller may change; null when nothing matches.
ProgramEntry* FindEntryByProductCode(const std::wstring& code, std::vector<ProgramEntry>& entries);

// Answers many FindEntryByProductCode questions over catalogue entries (which all carry identifiers) that
// do not change meanwhile: the first match in depth-first order.
class CProductCodeIndex {
public:
    explicit CProductCodeIndex(std::vector<ProgramEntry>& entries);
    ProgramEntry* Find(const std::wstring& code) const;

private:
    void Add(std::vector<ProgramEntry>& entries);
    std::unordered_map<std::wstring, ProgramEntry*> byCode_;
};

}  // namespace Qorvel
