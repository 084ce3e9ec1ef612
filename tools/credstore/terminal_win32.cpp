#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <dpapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/rules_win32.h"
#include "terminal.h"

namespace credstore::tool {

LineEnd ReadPasswordFromTerminal(const char* prompt, char* out, std::size_t capacity) {
  // CONIN$ names the console itself, so the password comes from there even when standard input is
  // redirected.
  const HANDLE in = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, 0,
                                  /*hTemplateFile=*/nullptr);
  if (in == INVALID_HANDLE_VALUE) return LineEnd::kNoTerminal;
  const HANDLE console = ::CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE,
                                       /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, 0,
                                       /*hTemplateFile=*/nullptr);
  // Only the echo bit is cleared for the prompt; the untouched value is kept to be restored after
  // the read.
  DWORD mode = 0;
  ::GetConsoleMode(in, &mode);
  ::SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  DWORD moved = 0;
  if (console != INVALID_HANDLE_VALUE) {
    ::WriteFile(console, prompt, static_cast<DWORD>(std::strlen(prompt)), &moved, nullptr);
  }
  const LineEnd end = ReadLine(
      [in, &moved](char* c) {
        // At the end of input ReadFile succeeds with zero bytes, so the count is tested as well as
        // the result.
        return ::ReadFile(in, c, 1, &moved, nullptr) != FALSE && moved == 1;
      },
      out, capacity);
  ::SetConsoleMode(in, mode);
  // With echo off the user's Enter moves no cursor, so the line break is written here.
  if (console != INVALID_HANDLE_VALUE) {
    ::WriteFile(console, "\r\n", 2, &moved, nullptr);
    ::CloseHandle(console);
  }
  ::CloseHandle(in);
  return end;
}

// Windows Error Reporting keeps no dump unless asked to; nothing to turn off.
void KeepSecretsOutOfDumps() {}

// ACLs decide who may read a file on Windows.
void IgnoreBrokenPipes() {}

// Links and junctions are the system's to follow, as the library's opens
// leave them (Platform::OpenFolder on Windows). A device, pipe or mailslot
// never gets here: the platform's walk refused its path by the library's
// rule before any open.
bool ReadSmallFile(const Folder& folder, const char* name, unsigned char* out, std::size_t capacity,
                   long* size, SmallFile* facts) {
  *size = 0;
  *facts = SmallFile();
  char path[MAX_PATH];
  const std::size_t folderLength = std::strlen(folder.path), nameLength = std::strlen(name);
  if (folderLength + nameLength >= sizeof path) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memcpy(path, folder.path, folderLength);
  std::memcpy(path + folderLength, name, nameLength + 1);
  const HANDLE h = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ,
                                 /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  facts->regular = ::GetFileType(h) == FILE_TYPE_DISK;
  if (!facts->regular) *size = -1;
  if (!facts->regular) {
    ::CloseHandle(h);
    return false;
  }
  facts->othersWrite = DaclLetsOthersWrite(h);
  facts->othersRead = HandleLetsOthersRead(h);
  DWORD got = 0;
  const bool read = ::ReadFile(h, out, static_cast<DWORD>(capacity), &got, nullptr) != 0;
  ::CloseHandle(h);
  *size = static_cast<long>(got);
  return read;
}

// The library refuses no link by its owner on Windows.
bool LinkOfAnotherUser(const char*) { return false; }

void ClearSystemError() { ::SetLastError(0); }

bool StdoutIsTerminal() { return ::_isatty(1) != 0; }
bool StderrIsTerminal() { return ::_isatty(2) != 0; }

// The folder's ACL comes from its parent, as Windows folders do.
bool MakeOwnerOnlyFolder(const char* path) {
  return ::CreateDirectoryA(path, /*lpSecurityAttributes=*/nullptr) != 0;
}

namespace {

// True when the caller's token has the Administrators group enabled: what
// it makes may then be the group's, which every administrator and a
// service of another account take as a key's owner.
bool ActsAsAdministrator() {
  alignas(8) unsigned char admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  BOOL member = FALSE;
  return ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size) != FALSE &&
         ::CheckTokenMembership(nullptr, admins, &member) != FALSE && member != FALSE;
}

}  // namespace

// S-1-3-4 is OWNER RIGHTS: whoever owns the folder; 0x1200a9 is read and
// execute.
bool MakeKeyFolder(const char* path) {
  const std::string sddl = std::string(ActsAsAdministrator() ? "O:BA" : "") +
                           "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;FA;;;S-1-3-4)(A;;0x1200a9;;;BU)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                             &descriptor, nullptr) == FALSE) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool made = ::CreateDirectoryA(path, &attributes) != FALSE;
  const DWORD error = ::GetLastError();
  ::LocalFree(descriptor);
  ::SetLastError(error);
  return made;
}

bool SystemProtectsKeys() { return true; }

// No entropy: the library opens the blob without (platform_win32.cpp).
bool ProtectKey(const std::uint8_t* bytes, std::size_t size, bool machine,
                std::vector<std::uint8_t>* blob) {
  DATA_BLOB in{static_cast<DWORD>(size), const_cast<BYTE*>(bytes)};
  DATA_BLOB out{0, nullptr};
  const DWORD flags = CRYPTPROTECT_UI_FORBIDDEN | (machine ? CRYPTPROTECT_LOCAL_MACHINE : 0);
  if (::CryptProtectData(&in, L"credstore key", /*pOptionalEntropy=*/nullptr,
                         /*pvReserved=*/nullptr, /*pPromptStruct=*/nullptr, flags, &out) == FALSE) {
    return false;
  }
  blob->assign(out.pbData, out.pbData + out.cbData);
  ::LocalFree(out.pbData);
  return true;
}

namespace {

// A protected DACL (nothing inherited from the folder, whose ACL in
// ProgramData lets Users read) of the caller's user, SYSTEM and the
// Administrators, each with every right; the buffers hold it.
struct OwnerOnly {
  alignas(8) unsigned char user[256];
  alignas(8) unsigned char system[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char admins[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char acl[512];
  SECURITY_DESCRIPTOR descriptor;

  bool Make() {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) return false;
    DWORD n = 0;
    const bool got = ::GetTokenInformation(token, TokenUser, user, sizeof user, &n) != FALSE;
    ::CloseHandle(token);
    DWORD systemSize = sizeof system, adminsSize = sizeof admins;
    auto* dacl = reinterpret_cast<PACL>(acl);
    return got && ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize) != FALSE &&
           ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize) !=
               FALSE &&
           ::InitializeAcl(dacl, sizeof acl, ACL_REVISION) != FALSE &&
           ::AddAccessAllowedAce(dacl, ACL_REVISION, FILE_ALL_ACCESS,
                                 reinterpret_cast<TOKEN_USER*>(user)->User.Sid) != FALSE &&
           ::AddAccessAllowedAce(dacl, ACL_REVISION, FILE_ALL_ACCESS, system) != FALSE &&
           ::AddAccessAllowedAce(dacl, ACL_REVISION, FILE_ALL_ACCESS, admins) != FALSE &&
           ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) != FALSE &&
           ::SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE) != FALSE &&
           (!ActsAsAdministrator() ||
            ::SetSecurityDescriptorOwner(&descriptor, admins, FALSE) != FALSE) &&
           ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) !=
               FALSE;
  }
};

}  // namespace

FileStatus WriteProtectedKeyFile(const char* path, const std::uint8_t* bytes, std::size_t size,
                                 bool replace) {
  if (NamesDevice(path)) {
    ::SetLastError(ERROR_BAD_PATHNAME);
    return FileStatus::kDevice;
  }
  OwnerOnly access;
  if (!access.Make()) return FileStatus::kFailed;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &access.descriptor, FALSE};
  const std::string fresh = std::string(path) + ".new";
  const HANDLE h = ::CreateFileA(fresh.c_str(), GENERIC_WRITE, /*dwShareMode=*/0, &attributes,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_EXISTS ? FileStatus::kExists : FileStatus::kFailed;
  }
  DWORD moved = 0;
  const bool written = ::WriteFile(h, bytes, static_cast<DWORD>(size), &moved, nullptr) != FALSE &&
                       moved == size && ::FlushFileBuffers(h) != FALSE;
  DWORD error = ::GetLastError();
  ::CloseHandle(h);
  // The rename keeps the file's own DACL; without replacing it fails on
  // a file there, with no gap between a look and the move.
  if (written &&
      ::MoveFileExA(fresh.c_str(), path,
                    MOVEFILE_WRITE_THROUGH |
                        (replace ? static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING) : 0)) != FALSE) {
    return FileStatus::kOk;
  }
  if (written) error = ::GetLastError();
  ::DeleteFileA(fresh.c_str());
  ::SetLastError(error);
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? FileStatus::kExists
                                                                     : FileStatus::kFailed;
}

const char* SystemErrorText() {
  const DWORD error = ::GetLastError();
  if (error == 0) return "the operation failed";
  // The buffer is shared by all calls: the next failure's text overwrites the one returned
  // earlier.
  static char text[256];
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   /*lpSource=*/nullptr, error, /*dwLanguageId=*/0, text,
                                   sizeof text, /*Arguments=*/nullptr);
  if (n == 0) {
    std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(error));
    return text;
  }
  // One line: without the message's closing period and line break.
  std::size_t end = n;
  // "Access is denied.\r\n" has n = 19; three characters go, and the terminator lands at index 16.
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ' ||
                     text[end - 1] == '.')) {
    --end;
  }
  text[end] = 0;
  return text;
}

// Windows keeps owners as SIDs, which the reads here never ask for.
std::string UserName(long long) { return ""; }

}  // namespace credstore::tool
