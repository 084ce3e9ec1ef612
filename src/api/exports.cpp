// The exported functions: the system's platform and the deployment key over
// the operations, and the stack they used wiped before the host gets its
// answer; then the status functions. Nothing here throws, so no exception
// reaches the host.
#include "api/operations.h"
#include "credstore/credstore.h"
#include "platform/scrub.h"

using credstore::DeploymentBodyKey;
using credstore::Status;
using credstore::SystemPlatform;

namespace {

// The store's numbers are the header's.
constexpr bool Same(Status status, int number) { return static_cast<int>(status) == number; }
static_assert(Same(Status::kOk, CREDSTORE_STATUS_OK), "CREDSTORE_STATUS_OK");
static_assert(Same(Status::kOkTextTruncated, CREDSTORE_STATUS_TEXT_TRUNCATED),
              "CREDSTORE_STATUS_TEXT_TRUNCATED");
static_assert(Same(Status::kNoPath, CREDSTORE_STATUS_NO_PATH), "CREDSTORE_STATUS_NO_PATH");
static_assert(Same(Status::kPathTooLong, CREDSTORE_STATUS_PATH_TOO_LONG),
              "CREDSTORE_STATUS_PATH_TOO_LONG");
static_assert(Same(Status::kNoSuchFile, CREDSTORE_STATUS_NO_FILE), "CREDSTORE_STATUS_NO_FILE");
static_assert(Same(Status::kNoFolder, CREDSTORE_STATUS_NO_FOLDER), "CREDSTORE_STATUS_NO_FOLDER");
static_assert(Same(Status::kPermissionDenied, CREDSTORE_STATUS_PERMISSION_DENIED),
              "CREDSTORE_STATUS_PERMISSION_DENIED");
static_assert(Same(Status::kHeld, CREDSTORE_STATUS_HELD), "CREDSTORE_STATUS_HELD");
static_assert(Same(Status::kNotRegular, CREDSTORE_STATUS_NOT_REGULAR),
              "CREDSTORE_STATUS_NOT_REGULAR");
static_assert(Same(Status::kForeignOwner, CREDSTORE_STATUS_FOREIGN_OWNER),
              "CREDSTORE_STATUS_FOREIGN_OWNER");
static_assert(Same(Status::kWritableByOthers, CREDSTORE_STATUS_WRITABLE_BY_OTHERS),
              "CREDSTORE_STATUS_WRITABLE_BY_OTHERS");
static_assert(Same(Status::kNotCredentialFile, CREDSTORE_STATUS_NOT_CREDENTIAL_FILE),
              "CREDSTORE_STATUS_NOT_CREDENTIAL_FILE");
static_assert(Same(Status::kTooShort, CREDSTORE_STATUS_TOO_SHORT), "CREDSTORE_STATUS_TOO_SHORT");
static_assert(Same(Status::kDamaged, CREDSTORE_STATUS_DAMAGED), "CREDSTORE_STATUS_DAMAGED");
static_assert(Same(Status::kOtherKey, CREDSTORE_STATUS_OTHER_KEY), "CREDSTORE_STATUS_OTHER_KEY");
static_assert(Same(Status::kUserIdTooLong, CREDSTORE_STATUS_USER_ID_TOO_LONG),
              "CREDSTORE_STATUS_USER_ID_TOO_LONG");
static_assert(Same(Status::kExtraTooLong, CREDSTORE_STATUS_EXTRA_TOO_LONG),
              "CREDSTORE_STATUS_EXTRA_TOO_LONG");
static_assert(Same(Status::kNoMatch, CREDSTORE_STATUS_NO_MATCH), "CREDSTORE_STATUS_NO_MATCH");
static_assert(Same(Status::kWriteFailed, CREDSTORE_STATUS_WRITE_FAILED),
              "CREDSTORE_STATUS_WRITE_FAILED");
static_assert(Same(Status::kReadFailed, CREDSTORE_STATUS_READ_FAILED),
              "CREDSTORE_STATUS_READ_FAILED");
static_assert(Same(Status::kJournalInTheWay, CREDSTORE_STATUS_JOURNAL_IN_THE_WAY),
              "CREDSTORE_STATUS_JOURNAL_IN_THE_WAY");
static_assert(Same(Status::kInvalidArgument, CREDSTORE_STATUS_INVALID_ARGUMENT),
              "CREDSTORE_STATUS_INVALID_ARGUMENT");
static_assert(Same(Status::kUnsafeFolder, CREDSTORE_STATUS_UNSAFE_FOLDER),
              "CREDSTORE_STATUS_UNSAFE_FOLDER");
static_assert(Same(Status::kSecondName, CREDSTORE_STATUS_SECOND_NAME),
              "CREDSTORE_STATUS_SECOND_NAME");
static_assert(Same(Status::kKdfParametersRefused, CREDSTORE_STATUS_KDF_PARAMETERS_REFUSED),
              "CREDSTORE_STATUS_KDF_PARAMETERS_REFUSED");
static_assert(Same(Status::kUnsupportedFormat, CREDSTORE_STATUS_UNSUPPORTED_FORMAT),
              "CREDSTORE_STATUS_UNSUPPORTED_FORMAT");
static_assert(Same(Status::kFormatRefused, CREDSTORE_STATUS_FORMAT_REFUSED),
              "CREDSTORE_STATUS_FORMAT_REFUSED");
static_assert(Same(Status::kKeyFileRefused, CREDSTORE_STATUS_KEY_FILE_REFUSED),
              "CREDSTORE_STATUS_KEY_FILE_REFUSED");
static_assert(Same(Status::kPasswordNeeded, CREDSTORE_STATUS_PASSWORD_NEEDED),
              "CREDSTORE_STATUS_PASSWORD_NEEDED");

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
