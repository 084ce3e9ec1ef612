/*
 * Maps a status number to one fixed English sentence. The input is a plain int, so it is held
 * against kStatusCount first and only then switched on as a Status; a number outside that range
 * gets a sentence of its own. The answers are string literals: the pointer stays valid for the
 * whole run, and the caller must neither free it nor write through it. Nothing is stored between
 * calls, so they need no order.
 */
#include "store/status.h"

#include "credstore_installation.h"

namespace credstore {

const char* DescribeStatus(int status) {
  // No default: a status without its sentence does not compile (-Wswitch).
  if (status >= 0 && status < kStatusCount) {
    switch (static_cast<Status>(status)) {
      case Status::kOk:
        return "Success.";
      // A success as well: Migrate carries on after it just as after kOk, so a test for kOk alone
      // would take it for a failure.
      case Status::kOkTextTruncated:
        return "Success, but a text did not fit its buffer and was left empty.";
      case Status::kNoPath:
        return "No credential file path has been set.";
      case Status::kPathTooLong:
        return "The credential file path is too long.";
      case Status::kNoSuchFile:
        return "There is no credential file at the path.";
      case Status::kNoFolder:
        return "The folder of the credential file does not exist.";
      case Status::kPermissionDenied:
        return "Permission to the credential file or its folder was denied.";
      case Status::kHeld:
        return "The credential file is held by another save, a delete or another program; try "
               "again.";
      // Devices, and files whose reported size disagrees with what a read yields, end here too,
      // not only what the trust check itself calls irregular.
      case Status::kNotRegular:
        return "The credential file is not trusted: it is not a regular file.";
      case Status::kForeignOwner:
        return "The credential file is not trusted: it belongs to another user.";
      case Status::kWritableByOthers:
        return "The credential file is not trusted: users other than its owner may write it.";
      case Status::kNotCredentialFile:
        return "The file is not a credential file: its header lacks the magic text.";
      case Status::kTooShort:
        return "The credential file is too short: it has no whole header or no body.";
      case Status::kDamaged:
        return "The credential file is damaged: its body does not match the header's digest.";
      // The two formats find this out differently: a format-2 file's key identifier says it
      // outright, while for format 1 it is concluded from fields that do not decode, hence the
      // "most likely".
      case Status::kOtherKey:
        return "The credential file was written under another key: a format-2 file's key "
               "identifier names another key, or a format-1 file's fields do not decode (most "
               "likely another key).";
      case Status::kUserIdTooLong:
        return "The user ID is longer than 39 bytes.";
      case Status::kExtraTooLong:
        return "The extra text is longer than 39 bytes.";
      case Status::kNoMatch:
        return "The credential does not match.";
      case Status::kWriteFailed:
        return "Writing the credential file failed: the disk is full, or a write or sync failed.";
      case Status::kReadFailed:
        return "Reading the credential file failed.";
      case Status::kJournalInTheWay:
        return "An interrupted save's journal is in the way: it is not ours, or it cannot be "
               "removed.";
      case Status::kInvalidArgument:
        return "A required argument was null, or a number is not one the call takes.";
      case Status::kUnsafeFolder:
        return "The credential file is not trusted: a folder on its path may be changed by another "
               "user (it is not owned by this user or root, or group or others may write it and it "
               "is not sticky); move the file, or make every folder on the path owner-only (chmod "
               "go-w).";
      case Status::kSecondName:
        return "The credential file has more than one name (a hard link): a save or delete would "
               "change the other name too; remove the other name, or save to a new file.";
      case Status::kKdfParametersRefused:
        return "The credential file's key-derivation parameters are outside this library's limits "
               "(weaker than a default save, or costlier than four times the strong profile), or "
               "the memory they need could not be had.";
      case Status::kUnsupportedFormat:
        return "The credential file's format version or key derivation is one this library does "
               "not know.";
      case Status::kFormatRefused:
        return "The credential file is in a format older than the minimum this process was told to "
               "accept; save it again in the newer format.";
      case Status::kKeyFileRefused:
        return "The key file holds no key ring (32 bytes, or lines of 12 lowercase letters or 64 "
               "hex digits), is over 2048 bytes, is protected (DPAPI) for another machine or "
               "user, or others may read it.";
      // Migrate compares passes and memory separately, and one of them below the target is enough:
      // a file of 4 passes and 1024 KiB, against a target of 3 passes and 2048 KiB, ends here
      // although it has more passes.
      case Status::kPasswordNeeded:
        return "The credential file cannot be moved to the save format without the password: it is "
               "format 2 and the save format is 1, or its key derivation is weaker than the save "
               "format's; a save with the password writes the save format.";
      case Status::kNoKey:
        // CREDSTORE_KEY_PLACES is joined to its neighbours by the compiler, so it must expand to a
        // string literal; a pointer or a constant would not build.
        return "No key: this build carries none, and none was found where the installation "
               "keeps it (" CREDSTORE_KEY_PLACES
               ") nor named with a key file; or the keys "
               "found hold none for this file's format (format 1 needs a 12-letter key). Install "
               "the key there (docs/operators.md, \"Installing the key\").";
      case Status::kUpgraded:
        return "Success: the password matched, and the file was written again under the policy.";
      // kStatusCount is computed from this enumerator, so a status numbered after it must take its
      // place there, or the range check above would turn the new number away before the switch.
      case Status::kUpgradeFailed:
        return "Success: the password matched; the file is below the policy but was left as it "
               "was (it changed since it was read, its texts do not fit format 2, or the write "
               "failed), and reads as before.";
    }
  }
  // Reached by -1, by kStatusCount and by whatever lies beyond them; it keeps the result from ever
  // being null.
  return "Unknown status: this version of the library does not know this number.";
}

}  // namespace credstore
