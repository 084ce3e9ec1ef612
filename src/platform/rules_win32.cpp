// The Windows rules on names and security descriptors (see rules_win32.h).
//
// How Windows reads a path, which the device rule follows: '/' and '\' are
// the same separator everywhere; two separators, then '.' or '?', then a
// separator or the end, is the device namespace (\\?\ with backslashes
// only is taken verbatim, every other mix is normalised first, and both
// reach \Device\NamedPipe, GLOBALROOT and \\?\UNC\); \??\ is the object
// manager's own prefix, taken verbatim; any other two separators start a
// UNC path, whose server's PIPE and MAILSLOT shares are pipes and
// mailslots. Trailing dots and spaces of a name are dropped, "." and ".."
// are folded, and repeated separators may be: so the share is judged
// after each of those, and a ".." that could lift a later name into the
// share's place counts as doing so.
#include "platform/rules_win32.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace credstore {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

// True for a name that is a reserved device name: CON, PRN, AUX, NUL,
// COM0-9, LPT0-9 (and the superscript digits 1-3 of code page 1252),
// CONIN$, CONOUT$, in any case, with any extension, trailing dots, spaces
// or colons after them.
bool ReservedName(const char* name) {
  char base[8];
  std::size_t n = 0;
  for (; name[n] != 0 && name[n] != '.' && name[n] != ' ' && name[n] != ':'; ++n) {
    if (n == sizeof base) return false;
    base[n] = Upper(name[n]);
  }
  if (n == 3) {
    for (const char* reserved : {"CON", "PRN", "AUX", "NUL"}) {
      if (std::memcmp(base, reserved, 3) == 0) return true;
    }
  }
  if (n == 4 && (std::memcmp(base, "COM", 3) == 0 || std::memcmp(base, "LPT", 3) == 0)) {
    const auto digit = static_cast<unsigned char>(base[3]);
    return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return (n == 6 && std::memcmp(base, "CONIN$", 6) == 0) ||
         (n == 7 && std::memcmp(base, "CONOUT$", 7) == 0);
}

// True when the name [begin, end) is only dots and spaces (and question
// marks, when `orQuestion`): ".." and what Windows makes of "...", ". " and
// the like, or a server name that is a namespace's spelling.
bool OnlyDots(const char* begin, const char* end, bool orQuestion = false) {
  for (const char* p = begin; p != end; ++p) {
    if (*p != '.' && *p != ' ' && !(orQuestion && *p == '?')) return false;
  }
  return true;
}

// True when the name [begin, end), cut at a colon and without its
// trailing dots and spaces, is `word` (upper case) in any case.
bool NameIs(const char* begin, const char* end, const char* word) {
  const char* colon =
      static_cast<const char*>(std::memchr(begin, ':', static_cast<std::size_t>(end - begin)));
  if (colon != nullptr) end = colon;
  while (end != begin && (end[-1] == '.' || end[-1] == ' ')) --end;
  const std::size_t n = std::strlen(word);
  if (static_cast<std::size_t>(end - begin) != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (Upper(begin[i]) != word[i]) return false;
  }
  return true;
}

// The device namespaces: \\.\ \\?\ \??\ with either separator, or \\. and
// \\? alone.
bool DeviceNamespace(const char* path) {
  if (!IsSeparator(path[0])) return false;
  if (IsSeparator(path[1]) && (path[2] == '.' || path[2] == '?') &&
      (path[3] == 0 || IsSeparator(path[3]))) {
    return true;
  }
  return path[1] == '?' && path[2] == '?' && (path[3] == 0 || IsSeparator(path[3]));
}

// A UNC path (two separators, then a server) that reaches no share of
// files: no server name, a server of dots and question marks alone, or a PIPE or MAILSLOT
// share as Windows may fold the names after the server.
bool UncReachesDevice(const char* path) {
  if (!IsSeparator(path[0]) || !IsSeparator(path[1])) return false;
  const char* server = path + 2;
  const char* p = server;
  while (*p != 0 && !IsSeparator(*p)) ++p;
  if (p == server || OnlyDots(server, p, /*orQuestion=*/true)) return true;
  // The names after the server, folded: depth 0 is the share's place.
  std::size_t depth = 0;
  while (*p != 0) {
    ++p;
    const char* name = p;
    while (*p != 0 && !IsSeparator(*p)) ++p;
    if (p == name || (p - name == 1 && *name == '.')) continue;
    if (OnlyDots(name, p)) {
      if (depth > 0) --depth;
      continue;
    }
    if (depth == 0 && (NameIs(name, p, "PIPE") || NameIs(name, p, "MAILSLOT"))) return true;
    ++depth;
  }
  return false;
}

}  // namespace

bool NamesDevice(const char* path) {
  if (DeviceNamespace(path) || UncReachesDevice(path)) return true;
  const char* name = path;
  for (const char* p = path; *p != 0; ++p) {
    if (IsSeparator(*p)) name = p + 1;
  }
  if (ReservedName(name)) return true;
  const char* colon = std::strchr(name, ':');
  return colon != nullptr && ReservedName(colon + 1);
}

namespace {

// Access that reads a file's data, or lets its holder grant itself that.
constexpr DWORD kReadingAccess =
    FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;

// A trustee whose access is no one else's: the owner, SYSTEM,
// Administrators.
bool MayRead(PSID trustee, PSID owner) {
  return (owner != nullptr && ::EqualSid(trustee, owner) != FALSE) ||
         ::IsWellKnownSid(trustee, WinLocalSystemSid) != FALSE ||
         ::IsWellKnownSid(trustee, WinBuiltinAdministratorsSid) != FALSE;
}

}  // namespace

bool DescriptorLetsOthersRead(PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) == FALSE) owner = nullptr;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) == FALSE) return true;
  if (present == FALSE || dacl == nullptr) return true;  // no DACL: everyone, everything
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (::GetAce(dacl, i, &entry) == FALSE) return true;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // for what is made inside
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        // The two share a layout: the mask, then the trustee.
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if ((ace->Mask & kReadingAccess) != 0 && !MayRead(&ace->SidStart, owner)) return true;
        break;
      }
      case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
      case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
        // Not made for files; what they allow is not read here, so it counts.
        return true;
      default:
        break;  // denies and audits allow nothing
    }
  }
  return false;
}

bool HandleLetsOthersRead(HANDLE file) {
  // Room for a few dozen entries, on the stack: no read path takes heap
  // memory. A larger descriptor is not judged, and counts as letting others.
  alignas(8) unsigned char descriptor[2048];
  DWORD needed = 0;
  const DWORD saved = ::GetLastError();  // a refusal here is no error of the call's
  const bool got =
      ::GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                descriptor, sizeof descriptor, &needed) != FALSE;
  ::SetLastError(saved);
  return !got || DescriptorLetsOthersRead(descriptor);
}

// True when the file's DACL lets anyone but its owner, SYSTEM and the
// Administrators write it (or it has no DACL, which lets everyone): another
// user could then put his own credential in it. The descriptor is read
// into a buffer of ours (GetSecurityInfo would allocate); one too large for
// it, an ACE of a kind not known here, or one that cannot be read is not
// trusted. Deny entries are not counted on: an allow is enough to refuse.
__attribute__((noinline)) bool DaclLetsOthersWrite(HANDLE file) {
  alignas(8) unsigned char buffer[1024];
  const auto sd = static_cast<PSECURITY_DESCRIPTOR>(buffer);
  DWORD needed = 0;
  if (::GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd,
                                sizeof buffer, &needed) == FALSE) {
    return true;
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (::GetSecurityDescriptorOwner(sd, &owner, &defaulted) == FALSE || owner == nullptr ||
      ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) == FALSE || present == FALSE ||
      dacl == nullptr) {
    return true;
  }
  constexpr ACCESS_MASK kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER |
                                   GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (::GetAce(dacl, i, &entry) == FALSE) return true;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE ||
        header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE) {
      continue;
    }
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      return true;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kWriting) == 0) continue;
    const auto sid = const_cast<PSID>(static_cast<const void*>(&allowed->SidStart));
    if (::EqualSid(sid, owner) == FALSE && ::IsWellKnownSid(sid, WinLocalSystemSid) == FALSE &&
        ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) == FALSE &&
        ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid) == FALSE) {
      return true;
    }
  }
  return false;
}

bool OwnerKeepsKeys(PSID owner, PSID caller) {
  return owner != nullptr && ((caller != nullptr && ::EqualSid(owner, caller) != FALSE) ||
                              ::IsWellKnownSid(owner, WinLocalSystemSid) != FALSE ||
                              ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != FALSE);
}

bool DescriptorOwnerKeepsKeys(PSECURITY_DESCRIPTOR descriptor, PSID caller) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  return ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) != FALSE &&
         OwnerKeepsKeys(owner, caller);
}

namespace {

// Access that takes an entry out of a folder, or the folder itself, or
// lets its holder grant itself that.
constexpr DWORD kReplacingAccess =
    DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;

}  // namespace

bool FolderKeepsKeys(PSECURITY_DESCRIPTOR descriptor, PSID caller) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) == FALSE ||
      !OwnerKeepsKeys(owner, caller)) {
    return false;
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) == FALSE ||
      present == FALSE || dacl == nullptr) {
    return false;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (::GetAce(dacl, i, &entry) == FALSE) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID trustee = &ace->SidStart;
        if ((ace->Mask & kReplacingAccess) != 0 && !OwnerKeepsKeys(trustee, caller) &&
            ::EqualSid(trustee, owner) == FALSE &&
            ::IsWellKnownSid(trustee, WinCreatorOwnerRightsSid) == FALSE) {
          return false;
        }
        break;
      }
      case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
      case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace credstore
