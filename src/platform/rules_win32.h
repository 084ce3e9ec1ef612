// The Windows rules judged on a name or a security descriptor alone, before
// or without an open: which paths reach something that is no file, and
// whose access to a file makes it no secret. The platform and the tool's
// secret-file reader share them, so one path gets one verdict.
#ifndef CREDSTORE_PLATFORM_WIN32_RULES_H_
#define CREDSTORE_PLATFORM_WIN32_RULES_H_

#include <windows.h>

namespace credstore {

// True for a path that reaches a device, a named pipe or a mailslot
// rather than a file, told from the text alone, '/' and '\' alike: the
// \\.\, \\?\ and \??\ namespaces (GLOBALROOT, UNC under \\?\ included), a
// UNC path whose share is PIPE or MAILSLOT on any server (\\localhost,
// \\127.0.0.1, a remote one), a UNC path without a server name, and a
// reserved name (NUL, COM1, ...) as the last name or after a drive's colon.
// Opening any of them connects to another process (a pipe server can then
// act as the caller) or waits on a device; ordinary UNC shares are files.
bool NamesDevice(const char* path);

// True when the descriptor's DACL lets anyone but the file's owner, SYSTEM
// and the Administrators group read the file's data, or change its DACL or
// owner (which lets them read it): a missing or NULL DACL lets everyone
// do everything. Every allowing ACE counts, whatever denies precede it.
bool DescriptorLetsOthersRead(PSECURITY_DESCRIPTOR descriptor);

// DescriptorLetsOthersRead of an open file (the handle needs READ_CONTROL);
// true when the system does not hand the descriptor over.
bool HandleLetsOthersRead(HANDLE file);

}  // namespace credstore

#endif  // CREDSTORE_PLATFORM_WIN32_RULES_H_
