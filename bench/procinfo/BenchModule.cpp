// An empty DLL that the benchmark's target loads under many names.
#include <windows.h>

extern "C" __declspec(dllexport) int BenchModuleValue() { return 3; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
