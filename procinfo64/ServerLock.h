// The hold that live objects and LockServer keep on the server process.
#pragma once

#include <windows.h>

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
