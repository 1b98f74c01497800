/*
 * Registry scripts are turned into keys and values here, and the keys are later removed again.
 * ParseScript first expands %NAME% references from the replacement list. Parser then builds
 * ScriptRoot trees of ScriptKey records from the expanded text. CRegistrar::Run resolves each root
 * through OpenRoot, then writes it depth-first with RegisterKeys or removes it deepest-first with
 * UnregisterKeys. When registration fails, Run calls itself in removal mode over the same roots.
 * LoadScriptResource supplies script text from a "REGISTRY" resource, decoding UTF-16 that carries
 * a byte-order mark, or else UTF-8.
 */
#include "Registrar.h"

#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "winsupport/RegKey.h"

namespace ondrix {

namespace registrar {
namespace {

// Holds a reference to the text, so the text must outlive the parser. pos_ only moves forward,
// except where Peek rewinds it.
class Parser {
public:
    explicit Parser(const std::wstring& text) : text_(text) {}

    // Each root is an unquoted root name followed by a brace block; "HKCR { a }" yields one root
    // holding key "a". The loop ends when Next finds no token, and returning ok_ makes an
    // unterminated string fail even though Next reports it like the end of the text.
    bool ParseAll(std::vector<ScriptRoot>& roots) {
        std::wstring token;
        bool quoted = false;
        while (Next(token, quoted)) {
            ScriptRoot root;
            // A quoted root name is rejected even if its text matches a root.
            if (quoted || !RootKey(token, root.predefined)) return false;
            if (!Expect(L"{") || !ParseKeys(root.keys, false)) return false;
            roots.push_back(std::move(root));
        }
        return ok_;
    }

private:
    // The comparison ignores case, so "hkcu" and "HKEY_Current_User" both map to
    // HKEY_CURRENT_USER.
    static bool RootKey(const std::wstring& name, HKEY& key) {
        static const std::pair<const wchar_t*, HKEY> kRoots[] = {
            {L"HKCR", HKEY_CLASSES_ROOT},   {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
            {L"HKCU", HKEY_CURRENT_USER},   {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
            {L"HKLM", HKEY_LOCAL_MACHINE},  {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
            {L"HKU", HKEY_USERS},           {L"HKEY_USERS", HKEY_USERS},
        };
        for (const auto& root : kRoots) {
            if (_wcsicmp(name.c_str(), root.first) == 0) {
                key = root.second;
                return true;
            }
        }
        return false;
    }

    // A token is an apostrophe-quoted string ('' stands for one apostrophe) or a run of non-blanks.
    bool Next(std::wstring& token, bool& quoted) {
        token.clear();
        quoted = false;
        while (pos_ < text_.size() && std::iswspace(text_[pos_])) ++pos_;
        // Running out of text here is the normal end of input and leaves ok_ untouched.
        if (pos_ >= text_.size()) return false;
        if (text_[pos_] == L'\'') {
            quoted = true;
            ++pos_;
            for (;;) {
                if (pos_ >= text_.size()) {  // unterminated string
                    ok_ = false;
                    return false;
                }
                const wchar_t c = text_[pos_++];
                if (c == L'\'') {
                    // A doubled apostrophe inside a quoted string yields one apostrophe: 'it''s'
                    // gives the token it's.
                    if (pos_ < text_.size() && text_[pos_] == L'\'') {
                        token += L'\'';
                        ++pos_;
                        continue;
                    }
                    return true;
                }
                token += c;
            }
        }
        while (pos_ < text_.size() && !std::iswspace(text_[pos_])) token += text_[pos_++];
        // An unquoted token ends only at whitespace, so "a{" is a single token and braces must be
        // separated by blanks.
        return true;
    }

    // Reads one token ahead and rewinds pos_. An unterminated string still clears ok_ even while
    // peeking.
    bool Peek(std::wstring& token, bool& quoted) {
        const size_t saved = pos_;
        const bool got = Next(token, quoted);
        pos_ = saved;
        return got;
    }

    bool Expect(const wchar_t* word) {
        std::wstring token;
        bool quoted = false;
        // A quoted '{' or '=' never counts as punctuation.
        return Next(token, quoted) && !quoted && token == word;
    }

    bool ParseValue(ScriptValue& value) {
        std::wstring type, data;
        bool quoted = false, dataQuoted = false;
        // The type letter must be unquoted. The data that follows may be quoted or bare.
        if (!Next(type, quoted) || quoted || !Next(data, dataQuoted)) return false;
        if (_wcsicmp(type.c_str(), L"s") == 0) {
            value.type = ScriptValue::Type::String;
            value.text = data;
            return true;
        }
        if (_wcsicmp(type.c_str(), L"d") == 0) {
            if (data.empty()) return false;
            wchar_t* end = nullptr;
            // Base 0 accepts prefixes: "0x10" gives 16, "010" gives 8, "10" gives 10. Trailing
            // characters such as "12ab" and values above 32 bits fail.
            const unsigned long long number = std::wcstoull(data.c_str(), &end, 0);
            if (*end != L'\0' || number > 0xFFFFFFFFull) return false;
            value.type = ScriptValue::Type::Number;
            value.number = static_cast<DWORD>(number);
            return true;
        }
        // Any type other than s or d makes the whole script fail.
        return false;
    }

    // Keys until the closing brace; named values ("val") are allowed only inside a key.
    bool ParseKeys(std::vector<ScriptKey>& keys, bool inKey, std::vector<std::pair<std::wstring, ScriptValue>>* values = nullptr) {
        std::wstring token;
        bool quoted = false;
        // Returns true only on an unquoted closing brace. A stray '{' or '=' where a key name
        // belongs fails.
        for (;;) {
            if (!Next(token, quoted)) return false;  // missing closing brace
            if (!quoted && token == L"}") return true;
            if (!quoted && (token == L"{" || token == L"=")) return false;
            // The values pointer is non-null whenever inKey is true. At root level "val" is read
            // as an ordinary key name.
            if (!quoted && inKey && _wcsicmp(token.c_str(), L"val") == 0) {
                std::wstring name;
                bool nameQuoted = false;
                ScriptValue value;
                // The value name may be quoted, so names with blanks or apostrophes are possible.
                if (!Next(name, nameQuoted) || !Expect(L"=") || !ParseValue(value)) return false;
                values->emplace_back(std::move(name), std::move(value));
                continue;
            }
            ScriptKey key;
            // Modifiers may come in any order and may repeat. A quoted 'Delete' ends the loop and
            // becomes the key's name.
            while (!quoted) {
                if (_wcsicmp(token.c_str(), L"NoRemove") == 0) key.noRemove = true;
                else if (_wcsicmp(token.c_str(), L"ForceRemove") == 0) key.forceRemove = true;
                else if (_wcsicmp(token.c_str(), L"Delete") == 0) key.deleteKey = true;
                else break;
                if (!Next(token, quoted)) return false;
            }
            // An empty quoted name ('') is rejected, as is a name that is only punctuation.
            if (token.empty() || (!quoted && (token == L"{" || token == L"}" || token == L"="))) return false;
            key.name = token;
            std::wstring ahead;
            bool aheadQuoted = false;
            // "= s 'x'" right after the name sets the default value. A key with neither a default
            // nor a brace block is still recorded and will be created.
            if (Peek(ahead, aheadQuoted) && !aheadQuoted && ahead == L"=") {
                Next(ahead, aheadQuoted);
                if (!ParseValue(key.defaultValue)) return false;
                key.hasDefault = true;
            }
            if (Peek(ahead, aheadQuoted) && !aheadQuoted && ahead == L"{") {
                Next(ahead, aheadQuoted);
                // Nested blocks are parsed with inKey true, so "val" entries go into this key's
                // values list.
                if (!ParseKeys(key.subkeys, true, &key.values)) return false;
            }
            keys.push_back(std::move(key));
        }
    }

    const std::wstring& text_;
    size_t pos_ = 0;
    // Cleared only by an unterminated quoted string.
    bool ok_ = true;
};

HRESULT FromWin32(LONG code) { return HRESULT_FROM_WIN32(static_cast<DWORD>(code)); }

// REG_SZ data includes the terminating null: "abc" is written as 8 bytes.
LONG SetValue(HKEY key, const wchar_t* name, const ScriptValue& value) {
    if (value.type == ScriptValue::Type::Number)
        return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number), sizeof(DWORD));
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.text.c_str()),
                            static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
}

HRESULT RegisterKeys(HKEY parent, const std::vector<ScriptKey>& keys) {
    for (const ScriptKey& key : keys) {
        // ForceRemove wipes the whole existing tree before recreating the key. A key that is
        // already absent is not an error. Delete removes the tree and writes nothing, ignoring its
        // values and subkeys.
        if (key.deleteKey || key.forceRemove) {
            const LONG removed = ::RegDeleteTreeW(parent, key.name.c_str());
            if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return FromWin32(removed);
            if (key.deleteKey) continue;
        }
        qv::RegKey opened;
        // Values and subkeys are written through this handle. A failure returns at once, leaving
        // earlier writes for Run to undo.
        LONG result = opened.Create(parent, key.name.c_str(), KEY_READ | KEY_WRITE);
        if (result != ERROR_SUCCESS) return FromWin32(result);
        if (key.hasDefault && (result = SetValue(opened.Get(), nullptr, key.defaultValue)) != ERROR_SUCCESS)
            return FromWin32(result);
        for (const auto& value : key.values) {
            if ((result = SetValue(opened.Get(), value.first.c_str(), value.second)) != ERROR_SUCCESS)
                return FromWin32(result);
        }
        // The first failing subkey stops the walk, so later sibling keys are never written.
        const HRESULT hr = RegisterKeys(opened.Get(), key.subkeys);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

bool IsWellKnownRoot(const std::wstring& name) {
    for (const wchar_t* root : {L"CLSID", L"AppID", L"TypeLib", L"Interface", L"Component Categories", L"FileType",
                                L"Software"}) {
        if (_wcsicmp(name.c_str(), root) == 0) return true;
    }
    return false;
}

// A failed query counts as having subkeys, so the key is kept rather than deleted.
bool HasSubkeys(HKEY key) {
    DWORD subkeys = 0;
    return ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr) != ERROR_SUCCESS ||
           subkeys != 0;
}

// Deepest first: a key goes only when nothing but its scripted subkeys lay under it.
// Well-known keys are protected only directly under a root ("CLSID" below a ProgID is an ordinary key).
void UnregisterKeys(HKEY parent, const std::vector<ScriptKey>& keys, bool underRoot) {
    for (const ScriptKey& key : keys) {
        // Delete keys were only removed at registration, so removal leaves them alone.
        if (key.deleteKey) continue;
        bool childless = false;
        {
            qv::RegKey opened;
            // A key that cannot be opened is skipped, so removal itself never reports failure.
            if (opened.Open(parent, key.name.c_str(), KEY_READ | KEY_WRITE) != ERROR_SUCCESS) continue;
            // Children are handled first so that the subkey check below sees only what remains
            // after them.
            UnregisterKeys(opened.Get(), key.subkeys, false);
            for (const auto& value : key.values) ::RegDeleteValueW(opened.Get(), value.first.c_str());
            // Only remaining subkeys keep a key alive; values the script never named do not. The
            // block closes the handle before the key is deleted from its parent.
            childless = !HasSubkeys(opened.Get());
        }
        if (!key.noRemove && !(underRoot && IsWellKnownRoot(key.name)) && childless) ::RegDeleteKeyW(parent, key.name.c_str());
    }
}

}  // namespace

// "it's" becomes "it''s", which the parser reads back as it's inside a quoted string.
std::wstring EscapeForScript(const std::wstring& text) {
    std::wstring escaped;
    escaped.reserve(text.size());
    for (wchar_t c : text) {
        escaped += c;
        if (c == L'\'') escaped += L'\'';
    }
    return escaped;
}

HRESULT ParseScript(const std::wstring& text, const Replacements& replacements, std::vector<ScriptRoot>& roots) {
    try {
        std::wstring expanded;
        expanded.reserve(text.size());
        // Replacement values are inserted verbatim before parsing. A value placed inside a quoted
        // string that contains an apostrophe must therefore be passed through EscapeForScript
        // first.
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != L'%') {
                expanded += text[i];
                continue;
            }
            const size_t end = text.find(L'%', i + 1);
            // A lone '%' with no closing partner fails the whole script.
            if (end == std::wstring::npos) return DISP_E_EXCEPTION;
            const std::wstring name = text.substr(i + 1, end - i - 1);
            if (name.empty()) {
                expanded += L'%';
            } else {
                bool found = false;
                for (const auto& replacement : replacements) {
                    // Names match without regard to case, and the first matching entry wins when a
                    // name is added twice.
                    if (_wcsicmp(replacement.first.c_str(), name.c_str()) == 0) {
                        expanded += replacement.second;
                        found = true;
                        break;
                    }
                }
                if (!found) return DISP_E_EXCEPTION;
            }
            // Jumps to the closing '%'. The loop's increment then moves past it, so "%%" yields
            // one '%'.
            i = end;
        }
        roots.clear();
        Parser parser(expanded);
        if (!parser.ParseAll(roots)) {
            // A failed parse leaves the caller with no roots rather than a partial tree.
            roots.clear();
            return DISP_E_EXCEPTION;
        }
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

void CRegistrar::AddReplacement(const std::wstring& name, const std::wstring& value) {
    replacements_.emplace_back(name, value);
}

// Only HKCR is redirected. A key set by SetClassesRoot takes precedence and is never owned. In
// per-user mode HKCU\Software\Classes is created if needed and returned as owned, so the caller
// must close it.
HRESULT CRegistrar::OpenRoot(HKEY predefined, HKEY& root, bool& owned) {
    owned = false;
    root = predefined;
    if (predefined != HKEY_CLASSES_ROOT) return S_OK;
    if (classesRoot_) {
        root = classesRoot_;
        return S_OK;
    }
    if (!perUser_) return S_OK;
    HKEY classes = nullptr;
    const LONG result = ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                          nullptr, &classes, nullptr);
    if (result != ERROR_SUCCESS) return FromWin32(result);
    root = classes;
    owned = true;
    return S_OK;
}

HRESULT CRegistrar::Run(const std::vector<ScriptRoot>& roots, bool registering) {
    HRESULT hr = S_OK;
    for (const ScriptRoot& scriptRoot : roots) {
        HKEY root = nullptr;
        bool owned = false;
        hr = OpenRoot(scriptRoot.predefined, root, owned);
        if (FAILED(hr)) break;
        // Wraps the handle only when it is owned, so predefined roots and a caller's classes key
        // are not closed.
        qv::RegKey ownedRoot(owned ? root : nullptr);
        if (registering) {
            hr = RegisterKeys(root, scriptRoot.keys);
            if (FAILED(hr)) break;
        } else {
            UnregisterKeys(root, scriptRoot.keys, true);
        }
    }
    // The undo runs removal over every root, including roots never reached. NoRemove keys and
    // well-known keys directly under a root stay, and trees wiped by ForceRemove or Delete are not
    // restored. The first failure's code is returned.
    if (FAILED(hr) && registering) Run(roots, false);  // undo what was written so far
    return hr;
}

HRESULT CRegistrar::RegisterScript(const std::wstring& text) {
    std::vector<ScriptRoot> roots;
    const HRESULT hr = ParseScript(text, replacements_, roots);
    return FAILED(hr) ? hr : Run(roots, true);
}

HRESULT CRegistrar::UnregisterScript(const std::wstring& text) {
    std::vector<ScriptRoot> roots;
    const HRESULT hr = ParseScript(text, replacements_, roots);
    return FAILED(hr) ? hr : Run(roots, false);
}

// Loads the script resource, then registers or removes its text.
HRESULT CRegistrar::RunResource(HMODULE module, UINT id, bool registering) {
    std::wstring text;
    const HRESULT hr = LoadScriptResource(module, id, text);
    if (FAILED(hr)) return hr;
    return registering ? RegisterScript(text) : UnregisterScript(text);
}

HRESULT LoadScriptResource(HMODULE module, UINT id, std::wstring& text) {
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
    if (!found) return HRESULT_FROM_WIN32(::GetLastError());
    HGLOBAL loaded = ::LoadResource(module, found);
    const DWORD size = ::SizeofResource(module, found);
    const auto* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
    if (!bytes) return HRESULT_FROM_WIN32(::GetLastError());
    try {
        // A leading FF FE marks UTF-16 little-endian. An odd trailing byte is dropped: a 9-byte
        // resource yields (9-2)/2 = 3 characters.
        if (size >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
            text.assign(reinterpret_cast<const wchar_t*>(bytes + 2), (size - 2) / sizeof(wchar_t));
            return S_OK;
        }
        // When the first byte is 0xEF, three bytes are skipped as the UTF-8 byte-order mark. Any
        // other text is decoded from its first byte.
        int skip = (size >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF) ? 3 : 0;
        // The first call only measures the text. A length of 0 leaves the text empty and still
        // returns S_OK.
        const int length = ::MultiByteToWideChar(CP_UTF8, 0, bytes + skip, static_cast<int>(size) - skip, nullptr, 0);
        text.assign(static_cast<size_t>(length), L'\0');
        if (length > 0)
            ::MultiByteToWideChar(CP_UTF8, 0, bytes + skip, static_cast<int>(size) - skip, text.data(), length);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace registrar

}  // namespace ondrix
