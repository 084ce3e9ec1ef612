// The exported functions: the system's platform and the deployment key over
// the operations, and the stack they used wiped before the host gets its
// answer; then the status functions. Nothing here throws, so no exception
// reaches the host.
#include "api/operations.h"
#include "credstore/credstore.h"
#include "crypto/bytes.h"

using credstore::DeploymentBodyKey;
using credstore::Status;
using credstore::SystemPlatform;

namespace {

// The store's numbers are the header's.
#define CREDSTORE_SAME_STATUS(store, header) \
  static_assert(static_cast<int>(Status::store) == header, #header)
CREDSTORE_SAME_STATUS(kOk, CREDSTORE_STATUS_OK);
CREDSTORE_SAME_STATUS(kOkTextTruncated, CREDSTORE_STATUS_TEXT_TRUNCATED);
CREDSTORE_SAME_STATUS(kNoPath, CREDSTORE_STATUS_NO_PATH);
CREDSTORE_SAME_STATUS(kPathTooLong, CREDSTORE_STATUS_PATH_TOO_LONG);
CREDSTORE_SAME_STATUS(kNoSuchFile, CREDSTORE_STATUS_NO_FILE);
CREDSTORE_SAME_STATUS(kNoFolder, CREDSTORE_STATUS_NO_FOLDER);
CREDSTORE_SAME_STATUS(kPermissionDenied, CREDSTORE_STATUS_PERMISSION_DENIED);
CREDSTORE_SAME_STATUS(kHeld, CREDSTORE_STATUS_HELD);
CREDSTORE_SAME_STATUS(kNotRegular, CREDSTORE_STATUS_NOT_REGULAR);
CREDSTORE_SAME_STATUS(kForeignOwner, CREDSTORE_STATUS_FOREIGN_OWNER);
CREDSTORE_SAME_STATUS(kWritableByOthers, CREDSTORE_STATUS_WRITABLE_BY_OTHERS);
CREDSTORE_SAME_STATUS(kNotCredentialFile, CREDSTORE_STATUS_NOT_CREDENTIAL_FILE);
CREDSTORE_SAME_STATUS(kTooShort, CREDSTORE_STATUS_TOO_SHORT);
CREDSTORE_SAME_STATUS(kDamaged, CREDSTORE_STATUS_DAMAGED);
CREDSTORE_SAME_STATUS(kOtherKey, CREDSTORE_STATUS_OTHER_KEY);
CREDSTORE_SAME_STATUS(kUserIdTooLong, CREDSTORE_STATUS_USER_ID_TOO_LONG);
CREDSTORE_SAME_STATUS(kExtraTooLong, CREDSTORE_STATUS_EXTRA_TOO_LONG);
CREDSTORE_SAME_STATUS(kNoMatch, CREDSTORE_STATUS_NO_MATCH);
CREDSTORE_SAME_STATUS(kWriteFailed, CREDSTORE_STATUS_WRITE_FAILED);
CREDSTORE_SAME_STATUS(kReadFailed, CREDSTORE_STATUS_READ_FAILED);
CREDSTORE_SAME_STATUS(kJournalInTheWay, CREDSTORE_STATUS_JOURNAL_IN_THE_WAY);
CREDSTORE_SAME_STATUS(kInvalidArgument, CREDSTORE_STATUS_INVALID_ARGUMENT);
#undef CREDSTORE_SAME_STATUS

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

int CREDSTORE_CALL GetCredentialStatus(void) noexcept { return credstore::LoadThreadStatus(); }

const char* CREDSTORE_CALL DescribeCredentialStatus(int status) noexcept {
  return credstore::DescribeStatus(status);
}

}  // extern "C"
