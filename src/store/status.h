// Why an operation ended as it did: one value for each outcome the library
// can meet. The public header's CREDSTORE_STATUS_* list is the one table of
// numbers and their meaning; these are its values under the store's names
// (scripts/check-tables fails when a status of the header has none here).
#ifndef CREDSTORE_STORE_STATUS_H_
#define CREDSTORE_STORE_STATUS_H_

#include "credstore/credstore.h"

namespace credstore {

// What each one means is said once, beside its number in the header.
enum class Status : int {
  kOk = CREDSTORE_STATUS_OK,
  kOkTextTruncated = CREDSTORE_STATUS_TEXT_TRUNCATED,
  kNoPath = CREDSTORE_STATUS_NO_PATH,
  kPathTooLong = CREDSTORE_STATUS_PATH_TOO_LONG,
  kNoSuchFile = CREDSTORE_STATUS_NO_FILE,
  kNoFolder = CREDSTORE_STATUS_NO_FOLDER,
  kPermissionDenied = CREDSTORE_STATUS_PERMISSION_DENIED,
  kHeld = CREDSTORE_STATUS_HELD,
  kNotRegular = CREDSTORE_STATUS_NOT_REGULAR,
  kForeignOwner = CREDSTORE_STATUS_FOREIGN_OWNER,
  kWritableByOthers = CREDSTORE_STATUS_WRITABLE_BY_OTHERS,
  kNotCredentialFile = CREDSTORE_STATUS_NOT_CREDENTIAL_FILE,
  kTooShort = CREDSTORE_STATUS_TOO_SHORT,
  kDamaged = CREDSTORE_STATUS_DAMAGED,
  kOtherKey = CREDSTORE_STATUS_OTHER_KEY,
  kUserIdTooLong = CREDSTORE_STATUS_USER_ID_TOO_LONG,
  kExtraTooLong = CREDSTORE_STATUS_EXTRA_TOO_LONG,
  kNoMatch = CREDSTORE_STATUS_NO_MATCH,
  kWriteFailed = CREDSTORE_STATUS_WRITE_FAILED,
  kReadFailed = CREDSTORE_STATUS_READ_FAILED,
  kJournalInTheWay = CREDSTORE_STATUS_JOURNAL_IN_THE_WAY,
  kInvalidArgument = CREDSTORE_STATUS_INVALID_ARGUMENT,
  kUnsafeFolder = CREDSTORE_STATUS_UNSAFE_FOLDER,
  kSecondName = CREDSTORE_STATUS_SECOND_NAME,
  kKdfParametersRefused = CREDSTORE_STATUS_KDF_PARAMETERS_REFUSED,
  kUnsupportedFormat = CREDSTORE_STATUS_UNSUPPORTED_FORMAT,
  kFormatRefused = CREDSTORE_STATUS_FORMAT_REFUSED,
  kKeyFileRefused = CREDSTORE_STATUS_KEY_FILE_REFUSED,
  kPasswordNeeded = CREDSTORE_STATUS_PASSWORD_NEEDED,
  kNoKey = CREDSTORE_STATUS_NO_KEY,
  kUpgraded = CREDSTORE_STATUS_UPGRADED,
  kUpgradeFailed = CREDSTORE_STATUS_UPGRADE_FAILED,
};

// The numbers run from 0 to the last without a gap.
constexpr int kStatusCount = static_cast<int>(Status::kUpgradeFailed) + 1;

// A fixed English sentence for `status`, never null; one for numbers this
// version does not know too.
const char* DescribeStatus(int status);

}  // namespace credstore

#endif  // CREDSTORE_STORE_STATUS_H_
