// Every question of the flat API and of the statistics COM object, asked as a host program asks them, with
// each answer checked against the set of results the interfaces define. The answers are also written into
// a digest so that two runs can be compared.
#pragma once

#include "FuzzHarness.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvfuzz {

struct QueryPlan {
    std::vector<std::wstring> ids;          // product identifiers, asked in both surfaces
    std::vector<DWORD> flatFlags{0, 1, 4};  // query flags of the flat API
    std::vector<long> days{0, 1, 30};       // day counts of the counter, period and idle questions
    std::vector<long> steps{1, 7};          // history steps
    bool installedPrograms = true;          // also walk the installed and idle program lists
};

// A fresh manager through the flat exports: create, every flag for every identifier, close.
void AskFlat(Harness& harness, const QueryPlan& plan, std::string& digest);
// A fresh statistics object through DllGetClassObject: every method of its four interfaces. Needs COM.
void AskCom(Harness& harness, const QueryPlan& plan, std::string& digest);

}  // namespace qvfuzz
