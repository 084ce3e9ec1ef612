#include "store/status.h"

namespace credstore {

namespace {

// In the order of the numbers.
const char* const kSentences[kStatusCount] = {
    "Success.",
    "Success, but a text did not fit its buffer and was left empty.",
    "No credential file path has been set.",
    "The credential file path is too long.",
    "There is no credential file at the path.",
    "The folder of the credential file does not exist.",
    "Permission to the credential file or its folder was denied.",
    "The credential file is held by another save, a delete or another program; try again.",
    "The credential file is not trusted: it is not a regular file.",
    "The credential file is not trusted: it belongs to another user.",
    "The credential file is not trusted: users other than its owner may write it.",
    "The file is not a credential file: its header lacks the magic text.",
    "The credential file is too short: it has no whole header or no body.",
    "The credential file is damaged: its body does not match the header's digest.",
    ("The credential file was written under another key: a format-2 file's key identifier "
     "names another key, or a format-1 file's fields do not decode (most likely another key)."),
    "The user ID is longer than 39 bytes.",
    "The extra text is longer than 39 bytes.",
    "The credential does not match.",
    "Writing the credential file failed: the disk is full, or a write or sync failed.",
    "Reading the credential file failed.",
    "An interrupted save's journal is in the way: it is not ours, or it cannot be removed.",
    "A required argument was null, or a number is not one the call takes.",
    // Sentences over one line, each kept one element by its parentheses.
    ("The credential file is not trusted: a folder on its path may be changed by another user "
     "(it is not owned by this user or root, or group or others may write it and it is not "
     "sticky); move the file, or make every folder on the path owner-only (chmod go-w)."),
    ("The credential file has more than one name (a hard link): a save or delete would change "
     "the other name too; remove the other name, or save to a new file."),
    ("The credential file's key-derivation parameters are outside this library's limits "
     "(weaker than a default save, or costlier than four times the strong profile), or the "
     "memory they need could not be had."),
    "The credential file's format version or key derivation is one this library does not know.",
    ("The credential file is in a format older than the minimum this process was told to "
     "accept; save it again in the newer format."),
    ("The key file holds no key (32 bytes, or 12 lowercase letters), or group or others may "
     "read it."),
    ("The credential file cannot be moved to the save format without the password: it is "
     "format 2 and the save format is 1, or its key derivation is weaker than the save "
     "format's; a save with the password writes the save format."),
};

}  // namespace

const char* DescribeStatus(int status) {
  if (status < 0 || status >= kStatusCount) {
    return "Unknown status: this version of the library does not know this number.";
  }
  return kSentences[status];
}

}  // namespace credstore
