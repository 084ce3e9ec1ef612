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

// True when the open file's DACL lets anyone but its owner, SYSTEM and the
// Administrators write it, or it has no DACL (the handle needs
// READ_CONTROL); true when the system does not hand the descriptor over.
bool DaclLetsOthersWrite(HANDLE file);

// True when `owner` may own a key file or its folder: `caller` (the
// process's user), SYSTEM or the Administrators group. Any other owner
// may have put the file there, or may rewrite its DACL. False for none.
bool OwnerKeepsKeys(PSID owner, PSID caller);

// OwnerKeepsKeys of the descriptor's owner.
bool DescriptorOwnerKeepsKeys(PSECURITY_DESCRIPTOR descriptor, PSID caller);

// True when a key file's folder with this descriptor keeps the file in
// it: its owner is one OwnerKeepsKeys takes, and its DACL lets no one but
// that owner (OWNER RIGHTS), `caller`, SYSTEM and the Administrators
// remove or rename its entries (DELETE_CHILD), delete or rename the
// folder, or change its DACL or owner. Adding entries is not counted
// (ProgramData lets Users add to every folder in it): a name another user
// adds is a file of his, which the owner rule refuses; only a removal or a
// rename could put a file of another owner it takes in the key's place.
// A missing or NULL DACL lets everyone.
bool FolderKeepsKeys(PSECURITY_DESCRIPTOR descriptor, PSID caller);

}  // namespace credstore

#endif  // CREDSTORE_PLATFORM_WIN32_RULES_H_
