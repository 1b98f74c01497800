// A DLL with nothing in it: the tests copy it under several names and have a child load the copies.
#include <windows.h>

extern "C" __declspec(dllexport) int PiDummyValue() { return 7; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
