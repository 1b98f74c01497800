// The program statistics database's schema as the statistics service creates it: every table, column
// and index written once, for the writer tool, the fixtures and the benchmarks.
#pragma once

#include <initializer_list>
#include <string>

namespace qvtest {

// The service's whole script: one line of tab-led statements, run as one text. The file format: the
// table text from the name on is what SQLite keeps, so it must not change.
const std::string& StatisticsSchemaScript();

// The statements of the named tables only (with their indexes and seed rows, and the attachment of the
// memory database for its tables), in the script's order.
std::string StatisticsSchemaOf(std::initializer_list<const char*> tables);

// The tables the library reads: Config, ExeFiles, Products, SecurityProducts, StartMenuEntries.
std::string StatisticsReadSchema();

}  // namespace qvtest
