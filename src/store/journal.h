// The states the credential file F and its journal J (PATH-journal) can be
// in, and what each operation does from each. ARCHITECTURE.md tells why;
// this is the table the code follows, row for row:
//
//   F            J                 reads return      a save first            a delete first
//   missing      none              nothing (NO_FILE) creates F               nothing (NO_FILE)
//   missing      whole or partial  nothing           removes J, syncs the    removes J, syncs the
//                                                    folder, then creates F  folder; NO_FILE
//   missing      foreign           nothing           JOURNAL_IN_THE_WAY      leaves J; NO_FILE
//   accepted     none              F                 -                       -
//   accepted     whole or partial  F                 removes J, syncs        removes J, syncs
//   accepted     foreign           F                 JOURNAL_IN_THE_WAY      leaves J
//   refused      whole             J                 writes J into F, syncs  the same, then deletes
//                                                    F, removes J, syncs
//   refused      partial           nothing           removes J, syncs        removes J, syncs
//   refused      none              nothing           -                       -
//   any          unreadable        F, or nothing     READ_FAILED             READ_FAILED
//   untrusted    any               nothing           the trust status        the trust status
//   second name  any               as F's content    SECOND_NAME             SECOND_NAME
//   way unsafe   any               nothing           UNSAFE_FOLDER           UNSAFE_FOLDER
//
// After its first step every save and delete is in "F accepted or
// replaceable, no J". "Accepted" is the key-free check, so settling needs
// no key.
#ifndef CREDSTORE_STORE_JOURNAL_H_
#define CREDSTORE_STORE_JOURNAL_H_

#include "platform/platform.h"
#include "store/store_files.h"

namespace credstore {
namespace store {

// F as one of the two files a read looked at (the table's first column,
// before its content is judged).
enum class FileState {
  kMissing,    // no file, or no folder on the way
  kUntrusted,  // the trust rule refuses it, or the way to it is unsafe
  kUnread,     // there, but held, not opened, not read, or made up by the system
  kRead,       // read in full: accepted or refused by its content
};

// What a copy read into a CopyState is.
inline FileState StateOf(const CopyState& copy) {
  if (copy.open == FileStatus::kMissing || copy.open == FileStatus::kNoFolder) {
    return FileState::kMissing;
  }
  if (copy.open != FileStatus::kOk) return FileState::kUnread;
  if (copy.trust != FileTrust::kTrusted) return FileState::kUntrusted;
  return copy.readFailed || copy.pseudo ? FileState::kUnread : FileState::kRead;
}

// J, as a save or delete judges it (the table's second column).
enum class JournalState {
  kNone,        // nothing there
  kWhole,       // an accepted image
  kPartial,     // could be the start of one, cut short
  kForeign,     // anything else, or a file not to believe: never touched
  kUnreadable,  // there, but the system failed to open or read it: could be either
};

// Reads and judges the journal beside the located file, its bytes in
// `image`.
JournalState JudgeJournal(Platform& platform, const Location& at, Image* image);

// Removes a journal of ours, and makes its going durable.
Status RemoveJournal(Platform& platform, const Location& at);

// F missing: a journal there is stale (reads ignore it), and it goes
// before a file appears beside it, else it would speak for the new file.
// Ours only.
Status DiscardLoneJournal(Platform& platform, const Location& at);

// F there and locked, its bytes in `old`: what reads return is made F's
// content (J rolled forward when F is refused), then J goes. `old`
// becomes the settled content. A foreign J stops a save (it could not
// make its own) but not a delete, which leaves it alone.
Status SettleJournal(Platform& platform, const Location& at, FileHandle file, Image* old,
                     bool foreignIsInTheWay);

// Writes the image to a new journal and makes it durable, name included.
FileStatus WriteJournal(Platform& platform, const Location& at, const Image& image);

}  // namespace store
}  // namespace credstore

#endif  // CREDSTORE_STORE_JOURNAL_H_
