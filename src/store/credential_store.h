// The credential file on the disk: what reads take as the current
// credential, and the save and delete that change it, with the journal
// `PATH-journal` that makes a save all or nothing. ARCHITECTURE.md has the
// table of every state the two files can be in and what each operation
// does from it.
#ifndef CREDSTORE_STORE_CREDENTIAL_STORE_H_
#define CREDSTORE_STORE_CREDENTIAL_STORE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "store/credential_image.h"
#include "store/status.h"

namespace credstore {

// A save puts the new image, whole and synced, in the file of this name
// beside the credential file before it rewrites the file in place.
constexpr char kJournalSuffix[] = "-journal";

// What the last walk of a path found, kept between calls: that every
// folder on the way was safe for the user `caller`, and led to the file
// `device`, `inode`. A read then opens the path by name and believes what
// it opened only while the caller is the same user and the file is that
// very file (the fstat of the trust check tells, with no system call
// more); anything else, a link at the path included, makes it walk. A
// change of folders that makes the path reach another file (a swap, a
// rename, a link or a bind mount anywhere on the way) is so noticed; one
// that leaves the path on the same file is not, and needs none: the file
// is rewritten in place, so its inode holds the latest save, and every
// save and delete walks. Paths from the current folder or through /proc's
// magic links keep no verdict; setting the path forgets it.
class PathVerdict {
 public:
  // True, with the file the walk reached, when a walk kept a verdict for
  // `caller`.
  bool Holds(std::int64_t caller, std::uint64_t* device, std::uint64_t* inode) const {
    const std::uint32_t sequence = sequence_.load(std::memory_order_acquire);
    if ((sequence & 1) != 0) return false;
    // Acquire loads of the words keep the second look at the sequence
    // after them (no fence: the thread sanitizer follows these).
    const bool safe = safe_.load(std::memory_order_acquire);
    const std::uint32_t kept = caller_.load(std::memory_order_acquire);
    *device = Join(0);
    *inode = Join(2);
    return sequence_.load(std::memory_order_relaxed) == sequence && safe &&
           kept == static_cast<std::uint32_t>(caller);
  }
  void Keep(std::int64_t caller, std::uint64_t device, std::uint64_t inode) {
    Write(true, caller, device, inode);
  }
  void Forget() { Write(false, -1, 0, 0); }

 private:
  // A sequence lock: readers retry nothing, they walk when it moved.
  void Write(bool safe, std::int64_t caller, std::uint64_t device, std::uint64_t inode) {
    std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    while ((sequence & 1) != 0 ||
           !sequence_.compare_exchange_weak(sequence, sequence + 1, std::memory_order_acq_rel)) {
      sequence = sequence_.load(std::memory_order_relaxed);
    }
    // Release stores stay after the odd sequence a reader sees again.
    safe_.store(safe, std::memory_order_release);
    caller_.store(static_cast<std::uint32_t>(caller), std::memory_order_release);
    const std::uint64_t values[2] = {device, inode};
    for (int i = 0; i < 4; ++i) {
      words_[i].store(static_cast<std::uint32_t>(values[i / 2] >> (32 * (i % 2))),
                      std::memory_order_release);
    }
    sequence_.store(sequence + 2, std::memory_order_release);
  }
  std::uint64_t Join(int at) const {
    return static_cast<std::uint64_t>(words_[at].load(std::memory_order_acquire)) |
           (static_cast<std::uint64_t>(words_[at + 1].load(std::memory_order_acquire)) << 32);
  }

  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<bool> safe_{false};
  // The user ID and the device and inode, in 32-bit words: lock-free in a
  // 32-bit process too.
  std::atomic<std::uint32_t> caller_{0};
  std::atomic<std::uint32_t> words_[4] = {};
};

// What one of the two files was found to be.
struct CopyState {
  FileStatus open = FileStatus::kMissing;  // how its open ended
  FileTrust trust = FileTrust::kTrusted;   // once open
  bool readFailed = false;
  // A file the system makes up (procfs, sysfs): its reported size is not
  // what it holds. Never believed.
  bool pseudo = false;
  // More than one name (a hard link): a save or delete would change the
  // other names too, so they refuse it; reads accept it.
  bool secondName = false;
  bool othersRead = false;                          // others may read it (mode bits)
  std::int64_t owner = -1;                          // its owner's user ID, once open (POSIX)
  std::uint64_t device = 0, inode = 0;              // which file it is, once open
  std::int32_t size = 0;                            // bytes read, at most 432
  FileVerdict verdict = FileVerdict::kShortHeader;  // once open, trusted and read
  // A save may replace it (it is short, or starts with the magic field);
  // filled in for the file when the caller asked for the state.
  bool replaceable = true;
  // The journal only: it could be the cut-short start of an image.
  bool prefixOfImage = false;
};

// Which copy reads take.
enum class CopySource { kNone, kFile, kJournal };

// Everything a read found, for the tool's explanations.
struct CurrentCredential {
  CopySource source = CopySource::kNone;
  ParsedCredential parsed;  // of the copy taken
  CopyState file;
  bool journalLookedAt = false;
  CopyState journal;
};

// What a save or delete of the file a read found would refuse before it
// writes, in the writer's order: the file's trust, a failed read, a second
// name, then bytes that are not ours to replace (when reads take no copy).
// kOk when it would go ahead; a journal is judged under the writer's lock.
Status UpdateRefusal(const CurrentCredential& found);

// Options of a read made to explain rather than to answer a host.
struct ReadDetail {
  CurrentCredential* state = nullptr;
  FileReport* fileReport = nullptr;     // the credential file's parse
  FileReport* journalReport = nullptr;  // the journal's, when looked at
  bool alwaysLookAtJournal = false;     // even when reads do not need it
  // Receives the folder or link at fault when the walk refuses the path.
  char* fault = nullptr;
  std::size_t faultCapacity = 0;
  // Receives the bytes of the copy taken (kMaxFileRead), and their count,
  // for a later WriteCredentialImage that must replace exactly them.
  std::uint8_t* taken = nullptr;
  std::int32_t* takenSize = nullptr;
};

// The one read path: what the current credential is. Reads the credential
// file at `path` without a lock, and takes it when it is accepted. When it
// is held or refused (a save may be rewriting it), the journal's image is
// taken if that is accepted; when the journal has gone, the file once more.
// A missing file, or one not to be believed, ends the read: a journal never
// speaks for a file that is not there. The path is walked (see
// Platform::OpenFolder) unless `verdict` says an earlier walk found it
// safe. `request` says what the read compares and which rules it
// applies. On kOk (or kOkTextTruncated) the texts and digest are in `out`;
// otherwise nothing was written, and the status says why the file was
// refused.
Status ReadCurrentCredential(Platform& platform, const char* path, const BodyKey& key,
                             const ReadResult& out, const ReadRequest& request = {},
                             const ReadDetail& detail = {}, PathVerdict* verdict = nullptr);

// Walks the folders of `path` as a save does, holding nothing afterwards:
// kOk when all of them pass, kNoFolder when one is missing (every folder
// before it passed), or why the way is refused, the folder or link at
// fault then in `fault` (cut to `faultCapacity` bytes).
Status CheckPathFolders(Platform& platform, const char* path, char* fault,
                        std::size_t faultCapacity);

// Makes the `size` bytes at `bytes` (a sealed image of either format,
// SealFormat1Credential's or SealFormat2Credential's) the credential at
// `path`, all or nothing. The path is walked once and every step goes
// through the folder it leads to; a folder another user may change
// (kUnsafeFolder) or a file with a second name (kSecondName) is refused.
// `verdict`, when given, keeps what the walk found.
// Returns kOk once the new credential is on the disk; kHeld at once when
// the file is locked. Refuses a file not to be trusted, one that is not
// Replaceable, and a journal that is not ours. Whenever the caller dies, a
// read afterwards finds what it found before or the new credential;
// whenever a call fails, the save puts back what it found and returns the
// failure, unless the disk refuses that too. The steps and the states they
// pass through: ARCHITECTURE.md, "A save, down to the system calls".
// With `expected`, only when what reads return, under the lock, is still
// those `expectedSize` bytes (the copy a read took: ReadDetail::taken);
// else kHeld, nothing written. A change made of what was read cannot undo
// a save made since.
Status WriteCredentialImage(Platform& platform, const char* path, const std::uint8_t* bytes,
                            std::int32_t size, PathVerdict* verdict = nullptr,
                            const std::uint8_t* expected = nullptr, std::int32_t expectedSize = 0);

// Deletes the credential at `path`, emptied and synced before its name
// goes, so no other name or open handle of the file gives it back; all
// through the folder the walk of `path` led to (ARCHITECTURE.md, "A save,
// down to the system calls", for a delete's steps). Refuses what a save
// would not replace: a file not to be trusted, one with a second name, one
// that is not Replaceable.
Status DeleteCredentialFileAt(Platform& platform, const char* path, PathVerdict* verdict = nullptr);

}  // namespace credstore

#endif  // CREDSTORE_STORE_CREDENTIAL_STORE_H_
