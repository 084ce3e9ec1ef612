// The DLL's entry point: attaching to a process empties the path slot, and
// no other notification does anything.
#include <windows.h>

#include <cstring>

#include "api/operations.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    std::memset(credstore::credentialFilePath, 0, sizeof credstore::credentialFilePath);
  }
  return TRUE;
}
