/*
 * Builds the statistics database's schema script from one ordered list of statements. Each
 * statement is tagged with the table it serves and whether that table lives in the attached memory
 * database. Script filters the list: it keeps every statement for the whole script, or only those
 * of the named tables, plus the ATTACH statement when any wanted table is in memory.
 * StatisticsSchemaScript builds its text once and keeps it; StatisticsSchemaOf and
 * StatisticsReadSchema build a new text on each call.
 */
#include "support/StatisticsSchema.h"

#include <cstring>

namespace qvtest {

namespace {

// One entry of the script; the order of kStatements is the order of the output.
struct Statement {
    const char* table;  // the table a statement belongs to; null for the attachment of the memory database
    const char* text;
    bool inMemory = false;  // a table of the attached memory database
};

// ATTACH comes first so MemDB exists before tables are created in it. Each index follows its
// table, and the seed row follows Config's creation. Creation statements use IF NOT EXISTS and the
// seed row uses INSERT OR IGNORE, so they do nothing on a database that already has them.
const Statement kStatements[] = {
    {nullptr, "ATTACH  DATABASE ':memory:' AS MemDB;"},
    {"Config", "CREATE TABLE IF NOT EXISTS Config(Name TEXT UNIQUE PRIMARY KEY, Value TEXT);"},
    {"Config", "INSERT OR IGNORE INTO Config Values('DBVersion', '2020');"},
    {"MemApplications",
     "CREATE TABLE IF NOT EXISTS MemDB.MemApplications (id INTEGER PRIMARY KEY AUTOINCREMENT, Exe TEXT, Started DATE, "
     "Ended DATE, State INTEGER, Resumed INTEGER(1), GUIActivateCount INTEGER, GUIIdleFocusTime INTEGER, GUIVisibleTime "
     "INTEGER, GUIAvgScreenCoverage INTEGER);",
     true},
    {"Applications",
     "CREATE TABLE IF NOT EXISTS Applications (id INTEGER PRIMARY KEY AUTOINCREMENT, Exe TEXT, Started DATE, Ended "
     "DATE, State INTEGER, Resumed INTEGER(1), GUIActivateCount INTEGER, GUIIdleFocusTime INTEGER, GUIVisibleTime "
     "INTEGER, GUIAvgScreenCoverage INTEGER);"},
    {"ActiveApps",
     "CREATE TABLE IF NOT EXISTS MemDB.ActiveApps (id INTEGER PRIMARY KEY AUTOINCREMENT, Exe TEXT, Started DATE, "
     "ProcID INTEGER, Resumed INTEGER(1), GUIActivateCount INTEGER, GUIIdleFocusTime INTEGER, GUIVisibleTime INTEGER, "
     "GUIAvgScreenCoverage INTEGER);",
     true},
    {"ExeFiles", "CREATE TABLE IF NOT EXISTS ExeFiles (Exe TEXT UNIQUE PRIMARY KEY, ProductID TEXT, AnalyzeTime DATE);"},
    {"Products",
     "CREATE TABLE IF NOT EXISTS Products (Date DATE, ProductID TEXT, StartCounter INTEGER, RunningTime INTEGER, "
     "GUIActivateCount INTEGER, GUIIdleFocusTime INTEGER, GUIVisibleTime INTEGER, GUIAvgScreenCoverage INTEGER);"},
    {"Products", "CREATE UNIQUE INDEX IF NOT EXISTS Product_Date ON Products (Date, ProductID);"},
    {"LoExceptions",
     "CREATE TABLE IF NOT EXISTS LoExceptions (ProductID TEXT UNIQUE PRIMARY KEY, Disabled INTEGER DEFAULT 0, "
     "HitCounter INTEGER DEFAULT 0, TryCounter INTEGER DEFAULT 0, LastTry DATE);"},
    {"LoHistory", "CREATE TABLE IF NOT EXISTS LoHistory(Type INTEGER DEFAULT 0, ProductID TEXT, Date DATE);"},
    {"LoHistory", "CREATE UNIQUE INDEX IF NOT EXISTS LO_Product_Date ON LoHistory (Date, ProductID);"},
    {"SecurityProducts",
     "CREATE TABLE IF NOT EXISTS SecurityProducts (ProductID TEXT UNIQUE PRIMARY KEY, AnalyzeTime DATE, Outdated "
     "INTEGER(1));"},
    {"StartMenuEntries",
     "CREATE TABLE IF NOT EXISTS StartMenuEntries (ProductID TEXT UNIQUE PRIMARY KEY, NrOfEntries INTEGER, "
     "AnalyzeTime DATE, Outdated INTEGER(1));"},
    {"v2_NotificationLogs",
     "CREATE TABLE IF NOT EXISTS v2_NotificationLogs (id INTEGER PRIMARY KEY AUTOINCREMENT, User TEXT, Time DATE, "
     "Type INTEGER, Title TEXT, Content TEXT);"},
};

// The ATTACH entry has no table, so it never matches a name; Script picks it up only through the
// memory check. The comparison is exact and case-sensitive, and an unknown name matches nothing.
bool Named(const Statement& statement, std::initializer_list<const char*> tables) {
    if (!statement.table) return false;
    for (const char* table : tables)
        if (std::strcmp(table, statement.table) == 0) return true;
    return false;
}

// The service's separators: a tab before each statement, a space after it, a tab at the end.
std::string Script(bool all, std::initializer_list<const char*> tables) {
    // Example: with {"LoHistory", "MemApplications"}, MemApplications is named and inMemory, so
    // memory becomes true and the ATTACH entry is kept.
    bool memory = all;  // the memory database is attached when one of its tables is wanted
    for (const Statement& statement : kStatements) memory = memory || (statement.inMemory && Named(statement, tables));
    std::string script;
    for (const Statement& statement : kStatements) {
        // A statement is kept when all is set, when its table is named, or when it is the
        // tableless ATTACH entry and a memory table is wanted.
        if (!all && !Named(statement, tables) && !(memory && !statement.table)) continue;
        script += '\t';
        script += statement.text;
        script += ' ';
    }
    // The closing tab ends every script, so a selection that matches nothing gives just "\t".
    return script + '\t';
}

}  // namespace

const std::string& StatisticsSchemaScript() {
    // The whole script is built on the first call only; a function-local static is initialized
    // once, even when the first calls run at the same time.
    static const std::string script = Script(true, {});
    return script;
}

// Unknown names are ignored, so {"NoSuchTable"} yields only the closing tab.
std::string StatisticsSchemaOf(std::initializer_list<const char*> tables) { return Script(false, tables); }

std::string StatisticsReadSchema() {
    return StatisticsSchemaOf({"Config", "ExeFiles", "Products", "SecurityProducts", "StartMenuEntries"});
}

}  // namespace qvtest
