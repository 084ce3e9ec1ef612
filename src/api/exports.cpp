// The exported functions: the system's platform and the deployment key over
// the operations, and the stack they used wiped before the host gets its
// answer; then the status functions. Nothing here throws, so no exception
// reaches the host.
#include "api/operations.h"
#include "credstore/credstore.h"
#include "platform/scrub.h"

using credstore::DeploymentBodyKey;
using credstore::SystemPlatform;

namespace {

// The stack the call used, then the registers, hold no secret afterwards.
// Format 2's primitives reach deeper.
int Scrubbed(int result, bool format2 = false) {
  if (format2) {
    credstore::ScrubDeepStack();
  } else {
    credstore::ScrubStack();
  }
  credstore::ClearRegisters();
  return result;
}

// A verify that took a format-2 file ran Argon2id; loads and matches of
// either format stay within the shallow scrub.
int ScrubbedVerify(int result) { return Scrubbed(result, credstore::LastReadFormat() == 2); }

}  // namespace

extern "C" {

int CREDSTORE_CALL DeleteCredentialFile(void) noexcept {
  return Scrubbed(credstore::DeleteCredentialFileOn(SystemPlatform()));
}

int CREDSTORE_CALL SaveCredential(const char* userId, const char* password,
                                  const char* extra) noexcept {
  return Scrubbed(
      credstore::SaveCredentialOn(SystemPlatform(), DeploymentBodyKey(), userId, password, extra),
      credstore::SavesInFormat2());
}

int CREDSTORE_CALL VerifyCredential(const char* userId, const char* password,
                                    char* extraOut) noexcept {
  return ScrubbedVerify(credstore::VerifyCredentialOn(SystemPlatform(), DeploymentBodyKey(), userId,
                                                      password, extraOut));
}

const char* CREDSTORE_CALL SetCredentialFilePath(const char* path) noexcept {
  return credstore::StoreCredentialFilePath(path);
}

int CREDSTORE_CALL LoadCredential(char* userIdOut, int userIdCapacity, char* extraOut,
                                  int extraCapacity) noexcept {
  return Scrubbed(credstore::LoadCredentialOn(SystemPlatform(), DeploymentBodyKey(), userIdOut,
                                              userIdCapacity, extraOut, extraCapacity));
}

int CREDSTORE_CALL MatchUserIdAndExtra(const char* userId, const char* extra) noexcept {
  return Scrubbed(
      credstore::MatchUserIdAndExtraOn(SystemPlatform(), DeploymentBodyKey(), userId, extra));
}

int CREDSTORE_CALL GetCredentialStatus(void) noexcept { return credstore::LoadThreadStatus(); }

const char* CREDSTORE_CALL DescribeCredentialStatus(int status) noexcept {
  return credstore::DescribeStatus(status);
}

int CREDSTORE_CALL SetCredentialSaveFormat(int format) noexcept {
  return credstore::SetSaveFormat(format);
}

int CREDSTORE_CALL GetCredentialFileFormat(void) noexcept { return credstore::LastReadFormat(); }

int CREDSTORE_CALL SetMinimumCredentialFormat(int format) noexcept {
  return credstore::SetMinimumFormat(format);
}

int CREDSTORE_CALL SetCredentialKeyFile(const char* path) noexcept {
  return Scrubbed(credstore::SetKeyFileOn(SystemPlatform(), path), /*format2=*/true);
}

int CREDSTORE_CALL MigrateCredentialFile(void) noexcept {
  return Scrubbed(credstore::MigrateCredentialFileOn(SystemPlatform(), DeploymentBodyKey()),
                  /*format2=*/true);
}

}  // extern "C"
