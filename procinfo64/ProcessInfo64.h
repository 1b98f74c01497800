// The process inspection object: command lines, loaded modules, thread start addresses, mini dumps
// and the shell's properties dialog of any process, read from the 64-bit side.
#pragma once

#include <windows.h>
#include <dbghelp.h>
#include <shellapi.h>

#include <memory>
#include <vector>

#include "Ondrix64_h.h"
#include "ServerLock.h"
#include "winsupport/BStr.h"
#include "winsupport/ComBase.h"
#include "winsupport/UniqueHandle.h"

#include <wrl/client.h>

namespace ondrix {

struct LoadedModuleRecord {
    qv::BStr name;        // FullDllName as the target's loader records it
    ULONGLONG base = 0;   // DllBase
    DWORD imageSize = 0;  // SizeOfImage
};

using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using NtQueryInformationThreadFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// The shell call behind ShowFileProperty; replaceable so that the request it receives can be checked
// where the system's shell cannot show the dialog. Null restores the system's function.
using ShellExecuteExFn = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
void SetShellExecuteForTesting(ShellExecuteExFn function) noexcept;

// The file open behind CreateMiniDump; replaceable so that the flags it is given can be checked.
// Null restores the system's function.
using CreateFileFn = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
void SetCreateFileForTesting(CreateFileFn function) noexcept;

// The string allocation behind the BSTRs the methods hand out; replaceable so that an allocation that
// fails can be shown. Null restores the system's SysAllocStringLen.
using StringAllocFn = BSTR(WINAPI*)(const OLECHAR*, UINT);
void SetStringAllocForTesting(StringAllocFn function) noexcept;

// Every live object holds the server process (IUnknown comes from the COM object base).
class CProcessInfo64 : public qv::ComObjectRoot<qv::MultiThreadModel, ServerProcessLock>, public IProcessInfo64 {
public:
    // Creates an object and hands out the requested interface (the class factory's CreateInstance).
    static HRESULT CreateInstance(REFIID riid, void** object) noexcept;
    static const qv::InterfaceEntry* InterfaceMap();

    // IDispatch, served from the registered type library
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argError) override;

    // IProcessInfo64. Results are 0 (done), 1 (not carried out) or the raw Win32 value 5 (target or entry
    // point missing), which passes a SUCCEEDED test: callers compare with S_OK.
    HRESULT STDMETHODCALLTYPE GetProcessCommandLine(LONG PID, BSTR* name) override;
    HRESULT STDMETHODCALLTYPE GetProcessInfoProcId(LONG* PID) override;
    HRESULT STDMETHODCALLTYPE ShowFileProperty(LONG parentWnd, BSTR processPath) override;
    HRESULT STDMETHODCALLTYPE ReadLoadedModules(LONG PID) override;
    HRESULT STDMETHODCALLTYPE GetLoadedModulesCount(LONG* count) override;
    HRESULT STDMETHODCALLTYPE GetLoadedModulesData(LONG idx, BSTR* name, LONGLONG* BasePtr, LONG* ImageSize) override;
    HRESULT STDMETHODCALLTYPE GetThreadWin32StartAddr(LONG tid, LONGLONG* startaddr) override;
    HRESULT STDMETHODCALLTYPE CreateMiniDump(LONG PID, BSTR filename) override;

    // The raw value 5 that the methods return when a target or an entry point is missing.
    static constexpr HRESULT kNotOpened = 5;

    // What one ReadLoadedModules keeps of the module names at most: a target can present thousands of
    // entries with names of up to 64 KB. The walk stops there, as at a broken link, with its records.
    static constexpr size_t kMaxModuleNameBytes = 16 * 1024 * 1024;

protected:
    CProcessInfo64();
    ~CProcessInfo64();

private:
    HRESULT LoadTypeInfo();
    void ClearCache() noexcept;
    void WalkLoaderList(HANDLE process);

    HMODULE ntdll_ = nullptr;  // not owned
    qv::UniqueModule dbghelp_;
    NtQueryInformationProcessFn ntQueryInformationProcess_ = nullptr;
    NtQueryInformationThreadFn ntQueryInformationThread_ = nullptr;
    MiniDumpWriteDumpFn miniDumpWriteDump_ = nullptr;
    std::vector<std::unique_ptr<LoadedModuleRecord>> modules_;
    Microsoft::WRL::ComPtr<ITypeInfo> typeInfo_;
};

}  // namespace ondrix
