// Why an operation ended as it did: one value for each outcome the library
// can meet. The numbers are the public header's CREDSTORE_STATUS_* values
// (api/exports.cpp checks that they agree) and never change meaning.
#ifndef CREDSTORE_STORE_STATUS_H_
#define CREDSTORE_STORE_STATUS_H_

namespace credstore {

enum class Status : int {
  kOk = 0,
  kOkTextTruncated = 1,        // a text did not fit its buffer and was left empty
  kNoPath = 2,                 // no path has been set
  kPathTooLong = 3,            // the path, or the journal's name beside it, is too long
  kNoSuchFile = 4,             // no file at the path
  kNoFolder = 5,               // the folder of the path does not exist (save)
  kPermissionDenied = 6,       // the system refused access
  kHeld = 7,                   // another save, a delete or a peer holds the file
  kNotRegular = 8,             // a folder, a device, a FIFO, a socket
  kForeignOwner = 9,           // owned by a user other than the caller or root
  kWritableByOthers = 10,      // others may write the file
  kNotCredentialFile = 11,     // the header's magic text is wrong
  kTooShort = 12,              // shorter than the header, or no body
  kDamaged = 13,               // the body's digest does not match
  kOtherKey = 14,              // format 2: another key's identifier; 1: fields that do not decode
  kUserIdTooLong = 15,         // save: the user ID is over 39 bytes
  kExtraTooLong = 16,          // save: the extra text is over 39 bytes
  kNoMatch = 17,               // verify, match: the credential differs
  kWriteFailed = 18,           // a write, sync or removal failed (disk full, I/O error)
  kReadFailed = 19,            // a read failed, or the file's owner and mode could not be read
  kJournalInTheWay = 20,       // PATH-journal is not ours, or cannot be removed
  kInvalidArgument = 21,       // a required pointer was null, or a number not taken
  kUnsafeFolder = 22,          // a folder on the way lets another user rename its entries
  kSecondName = 23,            // save, delete: the file has more than one name (a hard link)
  kKdfParametersRefused = 24,  // format 2: KDF parameters outside the caps, or no memory
  kUnsupportedFormat = 25,     // format 2: a version or KDF this build does not know
  kFormatRefused = 26,         // a read found a format older than the minimum set
  kKeyFileRefused = 27,        // the key file holds no key, or group or others may read it
  kPasswordNeeded = 28,        // migrate: only a save with the password reaches that format
};

constexpr int kStatusCount = 29;

// A fixed English sentence for `status`, never null; one for numbers this
// version does not know too.
const char* DescribeStatus(int status);

}  // namespace credstore

#endif  // CREDSTORE_STORE_STATUS_H_
