// qvps reaches QVPSAPI only through its public surfaces: the flat exports of the DLL beside it
// (LoadLibrary + GetProcAddress) and the registered COM class.
#pragma once

#include "QVPSAPI.h"
#include "api/FlatExports.h"
#include "winsupport/BStr.h"
#include "winsupport/UniqueHandle.h"

#include <windows.h>
#include <wrl/client.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qvps {

// A failure that ends the command with a message and an exit status.
class CommandError : public std::runtime_error {
public:
    CommandError(int exitCode, std::wstring message)
        : std::runtime_error("qvps command error"), exitCode_(exitCode), message_(std::move(message)) {}
    int ExitCode() const { return exitCode_; }
    const std::wstring& Message() const { return message_; }

private:
    int exitCode_;
    std::wstring message_;
};

class StatsLibrary;

// A statistics manager of the flat API, closed when the object goes.
class Manager {
public:
    Manager(const StatsLibrary& library, DWORD createFlags);
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // QVPSGetProgramStatistics; throws on a result other than 0.
    ProgramStatisticsRecord Statistics(const std::wstring& productId, DWORD queryFlags) const;

private:
    const StatsLibrary& library_;
    HQVPSMANAGER handle_ = nullptr;
};

class StatsLibrary {
public:
    // Loads QVPSAPI.dll from the folder of this program and resolves the flat exports.
    StatsLibrary();

    FILETIME PrefetchDate() const;

    // The statistics class through COM's own activation (the caller's thread has entered COM).
    Microsoft::WRL::ComPtr<IQorvelProgramStatistics> CreateStatisticsObject() const;

private:
    friend class Manager;
    using PrefetchDateFn = DWORD(WINAPI*)(FILETIME*);
    using CreateFn = DWORD(WINAPI*)(DWORD, DWORD, HQVPSMANAGER*);
    using CloseFn = DWORD(WINAPI*)(HQVPSMANAGER);
    using GetFn = DWORD(WINAPI*)(HQVPSMANAGER, DWORD, const wchar_t*, DWORD, DWORD, DWORD, DWORD, ProgramStatisticsRecord*);

    qv::UniqueModule module_;
    std::wstring path_;
    PrefetchDateFn prefetchDate_ = nullptr;
    CreateFn create_ = nullptr;
    CloseFn close_ = nullptr;
    GetFn get_ = nullptr;
};

// Throws a CommandError naming the call and the HRESULT when hr is a failure.
void Check(HRESULT hr, const wchar_t* call);

// All items of an enumerator, walked with Count and Item.
std::vector<std::wstring> ListItems(IQorvelProgramList* list);

// The display name of an installed program from its Uninstall registration, found by the prefix of the
// identifier ("M32:", "M64:", "U32:", "U64:", "U[<user>]:"); empty when there is none.
std::wstring DisplayNameOf(const std::wstring& productId);

}  // namespace qvps
