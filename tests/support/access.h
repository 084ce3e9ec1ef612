// Test helpers: who may read a file. POSIX sets the mode; Windows sets the
// DACL with SetFileSecurityA, which Wine keeps as the file's mode (its
// SetSecurityInfo and SetNamedSecurityInfo leave the mode 0775 whatever
// the DACL), so what Wine can show is the owner's entry and Everyone's.
#ifndef CREDSTORE_TESTS_SUPPORT_ACCESS_H_
#define CREDSTORE_TESTS_SUPPORT_ACCESS_H_

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace credstore::test {

#ifdef _WIN32
// The calling process's user, as the token names it.
inline bool CallerSid(unsigned char (&buffer)[256], PSID* sid) {
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) return false;
  DWORD n = 0;
  const bool got = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &n) != FALSE;
  ::CloseHandle(token);
  if (got) *sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  return got;
}

// Sets a protected DACL: the caller may do everything, Everyone what
// `everyone` grants (0 for no entry).
inline bool SetDacl(const std::string& path, DWORD everyone) {
  unsigned char user[256];
  PSID caller = nullptr;
  if (!CallerSid(user, &caller)) return false;
  unsigned char everyoneBuffer[SECURITY_MAX_SID_SIZE];
  DWORD everyoneSize = sizeof everyoneBuffer;
  if (::CreateWellKnownSid(WinWorldSid, nullptr, everyoneBuffer, &everyoneSize) == FALSE) {
    return false;
  }
  alignas(8) unsigned char aclBuffer[512];
  auto* acl = reinterpret_cast<PACL>(aclBuffer);
  if (::InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) == FALSE ||
      ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, caller) == FALSE ||
      (everyone != 0 &&
       ::AddAccessAllowedAce(acl, ACL_REVISION, everyone, everyoneBuffer) == FALSE)) {
    return false;
  }
  SECURITY_DESCRIPTOR descriptor;
  return ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) != FALSE &&
         ::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) != FALSE &&
         ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) !=
             FALSE &&
         ::SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, &descriptor) != FALSE;
}

// Makes the file readable by its owner alone.
inline bool MakeOwnerOnly(const std::string& path) { return SetDacl(path, 0); }
// Lets everyone read the file (its owner keeps everything).
inline bool LetEveryoneRead(const std::string& path) { return SetDacl(path, FILE_GENERIC_READ); }
// Lets everyone write the file.
inline bool LetEveryoneWrite(const std::string& path) { return SetDacl(path, FILE_GENERIC_WRITE); }
#else
inline bool MakeOwnerOnly(const std::string& path) { return chmod(path.c_str(), 0600) == 0; }
inline bool LetEveryoneRead(const std::string& path) { return chmod(path.c_str(), 0604) == 0; }
inline bool LetEveryoneWrite(const std::string& path) { return chmod(path.c_str(), 0602) == 0; }
#endif

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_ACCESS_H_
