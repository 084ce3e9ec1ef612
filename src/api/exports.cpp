// The exported functions: the system's platform and the deployment key over
// the operations, and the stack they used wiped before the host gets its
// answer. Nothing here throws, so no exception reaches the host.
#include "api/operations.h"
#include "credstore/credstore.h"
#include "crypto/bytes.h"

using credstore::DeploymentBodyKey;
using credstore::SystemPlatform;

namespace {

int Scrubbed(int result) {
  credstore::ScrubStack();
  return result;
}

}  // namespace

extern "C" {

int CREDSTORE_CALL DeleteCredentialFile(void) noexcept {
  return Scrubbed(credstore::DeleteCredentialFileOn(SystemPlatform()));
}

int CREDSTORE_CALL SaveCredential(const char* userId, const char* password,
                                  const char* extra) noexcept {
  return Scrubbed(
      credstore::SaveCredentialOn(SystemPlatform(), DeploymentBodyKey(), userId, password, extra));
}

int CREDSTORE_CALL VerifyCredential(const char* userId, const char* password,
                                    char* extraOut) noexcept {
  return Scrubbed(credstore::VerifyCredentialOn(SystemPlatform(), DeploymentBodyKey(), userId,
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

}  // extern "C"
