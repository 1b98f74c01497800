/*
 * Loads QorvelRPC32.dll from the running program's folder and looks up each bridge function by
 * ordinal into BridgeLibrary's pointers. Bridge keeps one instance per process and loads it on its
 * first call. The shown callers test one pointer for null before they use the library.
 */
#include "BridgeLibrary.h"

#include <string>

namespace qvbridge {

namespace {
template <typename T>
bool Resolve(HMODULE module, int ordinal, T& function) {
    // MAKEINTRESOURCEA turns the ordinal into the name argument that GetProcAddress expects; the
    // cast through void* converts the returned FARPROC to the function pointer type T.
    function = reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
    return function != nullptr;
}
}  // namespace

std::wstring OwnFolder() {
    wchar_t path[MAX_PATH] = {};
    DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring full(path, length);
    size_t slash = full.find_last_of(L"\\/");
    // Keeps everything up to and including the last slash, so C:\app\x.exe gives C:\app\; a path
    // with no slash gives an empty string.
    return slash == std::wstring::npos ? std::wstring() : full.substr(0, slash + 1);
}

bool BridgeLibrary::Load() {
    module.Reset(::LoadLibraryW((OwnFolder() + L"QorvelRPC32.dll").c_str()));
    if (!module) return false;
    HMODULE m = module.Get();
    // The && chain stops at the first ordinal that is missing, so every pointer after it stays
    // null.
    return Resolve(m, BRIDGE_ORDINAL_RESERVED, Reserved) && Resolve(m, BRIDGE_ORDINAL_CONNECT, Connect) &&
           Resolve(m, BRIDGE_ORDINAL_DISCONNECT, Disconnect) &&
           Resolve(m, BRIDGE_ORDINAL_REQUEST_SHUTDOWN, RequestShutdown) &&
           Resolve(m, BRIDGE_ORDINAL_RUN_SERVER, RunServer) && Resolve(m, BRIDGE_ORDINAL_STOP_SERVER, StopServer) &&
           Resolve(m, BRIDGE_ORDINAL_ALLOC, Alloc) && Resolve(m, BRIDGE_ORDINAL_FREE, Free) &&
           Resolve(m, BRIDGE_ORDINAL_GET_BINDING, GetBinding) &&
           Resolve(m, BRIDGE_ORDINAL_IS_SERVER_LISTENING, IsServerListening);
}

BridgeLibrary& Bridge() {
    static BridgeLibrary library;
    // As a function-local static, Load runs only once, even when several threads call Bridge at
    // the same time.
    static bool loaded = library.Load();
    (void)loaded;
    return library;
}

}  // namespace qvbridge
