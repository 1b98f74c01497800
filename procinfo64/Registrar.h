// Runs the program's registry scripts: the small script language of COM servers (keys, default and
// named values, NoRemove, ForceRemove, Delete, %NAME% replacements), registering or removing.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace ondrix {

namespace registrar {

struct ScriptValue {
    enum class Type { String, Number } type = Type::String;
    std::wstring text;
    DWORD number = 0;
};

struct ScriptKey {
    std::wstring name;
    bool noRemove = false;
    bool forceRemove = false;
    bool deleteKey = false;  // "Delete": removed at registration, nothing written
    bool hasDefault = false;
    ScriptValue defaultValue;
    std::vector<std::pair<std::wstring, ScriptValue>> values;
    std::vector<ScriptKey> subkeys;
};

struct ScriptRoot {
    HKEY predefined = nullptr;  // the root the script names
    std::vector<ScriptKey> keys;
};

using Replacements = std::vector<std::pair<std::wstring, std::wstring>>;

// Doubles every apostrophe: the scripts quote strings with apostrophes.
std::wstring EscapeForScript(const std::wstring& text);

// Substitutes %NAME% (and %% for a percent sign), then parses. A script that does not parse, or names
// a replacement that is not given, yields DISP_E_EXCEPTION.
HRESULT ParseScript(const std::wstring& text, const Replacements& replacements, std::vector<ScriptRoot>& roots);

class CRegistrar {
public:
    void AddReplacement(const std::wstring& name, const std::wstring& value);
    // Per user, HKCR in the scripts means HKCU\Software\Classes.
    void SetPerUser(bool perUser) { perUser_ = perUser; }
    // Where HKCR goes instead (tests); the key stays owned by the caller.
    void SetClassesRoot(HKEY root) { classesRoot_ = root; }

    // Registration undoes what it wrote when a step fails.
    HRESULT RegisterScript(const std::wstring& text);
    HRESULT UnregisterScript(const std::wstring& text);
    // The script is a resource of type "REGISTRY" in the module.
    HRESULT RunResource(HMODULE module, UINT id, bool registering);

private:
    HRESULT Run(const std::vector<ScriptRoot>& roots, bool registering);
    HRESULT OpenRoot(HKEY predefined, HKEY& root, bool& owned);

    Replacements replacements_;
    bool perUser_ = false;
    HKEY classesRoot_ = nullptr;
};

// Loads a "REGISTRY" resource as text (UTF-8 or UTF-16 with its byte-order mark).
HRESULT LoadScriptResource(HMODULE module, UINT id, std::wstring& text);

}  // namespace registrar

}  // namespace ondrix
