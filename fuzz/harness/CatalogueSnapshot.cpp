/*
 * Catalogue entries are turned into text that compares equal exactly when their registration
 * fields match, and the paths of the catalogue's two database files are derived from a common
 * application data folder. Add writes one line per entry, then the entry's children beneath it,
 * each level indented by two more spaces. DatabaseReadable opens an existing file with
 * CKeyedDatabase and requires SQLite's integrity_check to answer "ok".
 */
#include "CatalogueSnapshot.h"

#include "catalogue/CatalogueDatabases.h"
#include "common/TextHelpers.h"
#include "db/KeyedDatabase.h"

#include <windows.h>

namespace qvfuzz {
namespace {

// Ten text fields are written in a fixed order, each followed by '|', then the installer kind and
// the visibility. An entry at depth 2 is therefore preceded by four spaces.
void Add(std::string& text, const Qorvel::ProgramEntry& entry, int depth) {
    text.append(static_cast<size_t>(depth) * 2, ' ');
    for (const std::wstring* field : {&entry.identifier, &entry.displayName, &entry.productCode, &entry.localPackage,
                                      &entry.installLocation, &entry.publisher, &entry.uninstallString, &entry.iconLocation,
                                      &entry.displayVersion, &entry.parentDisplayName}) {
        text += Qorvel::ToUtf8(*field);
        text += '|';
    }
    text += entry.windowsInstaller ? "msi|" : "setup|";
    text += entry.hidden ? "hidden\n" : "shown\n";
    for (const Qorvel::ProgramEntry& child : entry.children) Add(text, child, depth + 1);
}

// Both database paths share this folder, and its trailing backslash lets a bare file name be
// appended.
std::wstring Folder(const std::wstring& commonAppData) { return commonAppData + L"\\Norvane\\Velk\\"; }

}  // namespace

std::string CatalogueSnapshot(const std::vector<Qorvel::ProgramEntry>& entries) {
    std::string text;
    for (const Qorvel::ProgramEntry& entry : entries) Add(text, entry, 0);
    return text;
}

std::wstring CatalogueDatabasePath(const std::wstring& commonAppData) { return Folder(commonAppData) + Qorvel::kCatalogueDatabaseName; }
std::wstring CacheDatabasePath(const std::wstring& commonAppData) { return Folder(commonAppData) + Qorvel::kCacheDatabaseName; }

bool DatabaseReadable(const std::wstring& path, const wchar_t* passphrase, std::string& problem) {
    // A missing file passes without any open being attempted.
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    Qorvel::CKeyedDatabase db;
    if (db.Open(path, true, passphrase, true) != 0) {
        problem = "does not open: " + Qorvel::ToUtf8(db.LastError());
        return false;
    }
    Qorvel::SqlRows rows;
    if (!db.Query(rows, L"PRAGMA integrity_check")) {
        problem = "integrity check fails: " + Qorvel::ToUtf8(db.LastError());
        return false;
    }
    // The check's first row must read "ok"; an empty result counts as a failure with "no answer".
    if (rows.empty() || rows.front()[L"integrity_check"] != L"ok") {
        problem = "integrity check: " + (rows.empty() ? std::string("no answer") : Qorvel::ToUtf8(rows.front()[L"integrity_check"]));
        return false;
    }
    return true;
}

}  // namespace qvfuzz
