// The hold that live objects and LockServer keep on the server process.
#pragma once

#include <windows.h>

namespace ondrix {

class IServerLock {
public:
    virtual LONG Lock() = 0;
    virtual LONG Unlock() = 0;

protected:
    ~IServerLock() = default;
};

// The program installs its module here before serving; without one (objects used in-process by a
// test or a benchmark) nothing is held.
void SetServerLock(IServerLock* lock) noexcept;
IServerLock* GetServerLock() noexcept;

// The module policy of the program's COM objects: a live object holds the server, when there is one.
struct ServerProcessLock {
    static void Lock() noexcept {
        if (IServerLock* lock = GetServerLock()) lock->Lock();
    }
    static void Unlock() noexcept {
        if (IServerLock* lock = GetServerLock()) lock->Unlock();
    }
};

}  // namespace ondrix
