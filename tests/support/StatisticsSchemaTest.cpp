/*
 * Checks the schema scripts by running each one in a fresh in-memory SQLite database. The objects
 * it created, and its Config rows, are listed on one line, so each case states exactly which
 * tables, indexes and seed rows a selection yields.
 */
#include "support/StatisticsSchema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

// "type:name" of every schema object a script makes in a fresh database, in creation order, and the
// Config rows as "name=value".
std::string Objects(const std::string& script) {
    sqlite3* db = nullptr;
    // This text matches no expected listing, so a failed open fails the comparison.
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) return "cannot open";
    std::string result;
    // Execution stops at the first failing statement, and SQLite's message becomes the result, so
    // a broken script shows its reason in the test output.
    if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        result = std::string("failed: ") + sqlite3_errmsg(db);
    } else {
        // The callback appends the first column, with a space before every entry but the first;
        // returning 0 lets the query go on.
        auto append = [](void* text, int, char** values, char**) {
            auto& out = *static_cast<std::string*>(text);
            out += (out.empty() ? "" : " ") + std::string(values[0]);
            return 0;
        };
        // sqlite_master lists only the main database, so tables of the attached MemDB never
        // appear. The LIKE filter drops internal objects such as the sequence table that
        // AUTOINCREMENT creates, and ordering by rowid gives creation order.
        sqlite3_exec(db,
                     "SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid",
                     append, &result, nullptr);
        // Without a Config table this query fails and adds nothing; its result is not checked.
        sqlite3_exec(db, "SELECT Name || '=' || Value FROM Config", append, &result, nullptr);
    }
    sqlite3_close(db);
    return result;
}

TEST(StatisticsSchema, PartsHoldTheirTablesIndexesAndSeedRows) {
    struct Case {
        std::string script;
        const char* objects;
    } cases[] = {
        {qvtest::StatisticsSchemaOf({"Products"}), "table:Products index:Product_Date"},
        {qvtest::StatisticsSchemaOf({"Products", "Config"}),
         "table:Config table:Products index:Product_Date DBVersion=2020"},
        {qvtest::StatisticsReadSchema(),
         "table:Config table:ExeFiles table:Products index:Product_Date table:SecurityProducts "
         "table:StartMenuEntries DBVersion=2020"},
        {qvtest::StatisticsSchemaOf({"LoHistory", "MemApplications"}), "table:LoHistory index:LO_Product_Date"},
        {qvtest::StatisticsSchemaOf({"NoSuchTable"}), ""},
        {qvtest::StatisticsSchemaScript(),
         "table:Config table:Applications table:ExeFiles table:Products index:Product_Date table:LoExceptions "
         "table:LoHistory index:LO_Product_Date table:SecurityProducts table:StartMenuEntries "
         "table:v2_NotificationLogs DBVersion=2020"},
    };
    for (const Case& c : cases) EXPECT_EQ(Objects(c.script), c.objects) << c.script;
}

TEST(StatisticsSchema, RunsAgainOnAnExistingDatabase) {
    // Running the script a second time must leave the same objects and a single seed row.
    const std::string twice = qvtest::StatisticsReadSchema() + qvtest::StatisticsReadSchema();
    EXPECT_EQ(Objects(twice),
              "table:Config table:ExeFiles table:Products index:Product_Date table:SecurityProducts "
              "table:StartMenuEntries DBVersion=2020");
}

}  // namespace
