#include "store/credential_store.h"

#include <cstring>

#include "crypto/bytes.h"

namespace credstore {

namespace {

// The bytes of one of the two files, as far as a read takes them.
struct Image {
  std::uint8_t bytes[kMaxFileRead];
  std::int32_t size = 0;
};

Status StatusOfTrust(FileTrust trust) {
  switch (trust) {
    case FileTrust::kTrusted:
      return Status::kOk;
    case FileTrust::kNotRegular:
      return Status::kNotRegular;
    case FileTrust::kForeignOwner:
      return Status::kForeignOwner;
    case FileTrust::kWritableByOthers:
      return Status::kWritableByOthers;
    case FileTrust::kPseudoFile:
      return Status::kNotRegular;
    case FileTrust::kForeignLink:
      return Status::kForeignOwner;
    case FileTrust::kUnsafeFolder:
      return Status::kUnsafeFolder;
    case FileTrust::kUnknown:
      break;
  }
  return Status::kReadFailed;
}

Status StatusOfVerdict(FileVerdict verdict) {
  switch (verdict) {
    case FileVerdict::kAccepted:
      return Status::kOk;
    case FileVerdict::kShortHeader:
    case FileVerdict::kNoBody:
      return Status::kTooShort;
    case FileVerdict::kBadMagic:
      return Status::kNotCredentialFile;
    case FileVerdict::kDigestMismatch:
      break;
  }
  return Status::kDamaged;
}

// Why an open of the credential file failed.
Status StatusOfOpen(FileStatus status) {
  switch (status) {
    case FileStatus::kOk:
      return Status::kOk;
    case FileStatus::kMissing:
      return Status::kNoSuchFile;
    case FileStatus::kNoFolder:
      return Status::kNoFolder;
    case FileStatus::kDenied:
      return Status::kPermissionDenied;
    case FileStatus::kHeld:
      return Status::kHeld;
    case FileStatus::kTooLong:
      return Status::kPathTooLong;
    case FileStatus::kForeignLink:
      return Status::kForeignOwner;
    case FileStatus::kUnsafeFolder:
      return Status::kUnsafeFolder;
    case FileStatus::kDevice:
    case FileStatus::kLink:  // one planted after the link at the path was followed
      return Status::kNotRegular;
    case FileStatus::kExists:
    case FileStatus::kFailed:
      break;
  }
  return Status::kReadFailed;
}

// Reads from the current position until the end, or until 432 bytes: one
// read takes a whole file of ours; a file system that hands out less per
// read still yields the same bytes. False when a read failed.
bool ReadUpTo432(Platform& platform, FileHandle file, Image* image) {
  image->size = 0;
  for (;;) {
    const std::int32_t n =
        platform.Read(file, image->bytes + image->size, kMaxFileRead - image->size);
    if (n < 0) return false;
    image->size += n;
    if (n == 0 || image->size >= ImageSizeOf(image->bytes, image->size)) return true;
  }
}

// A file the system makes up (procfs, sysfs) reports a size that is not
// what a read hands over; a real file's agree. Costs no system call.
bool SizeAgrees(std::int64_t reported, const Image& image) {
  if (reported < 0) return true;  // the system reports none (Windows pipes are refused earlier)
  const std::int64_t expected = reported < kMaxFileRead ? reported : kMaxFileRead;
  return expected == image.size;
}

// Trusts an open file and reads what it holds: kTrusted, or why not.
inline FileTrust TrustAndRead(Platform& platform, FileHandle file, std::int64_t caller,
                              Image* image, bool* readFailed, FileFacts* facts) {
  image->size = 0;
  *readFailed = false;
  const FileTrust trust = platform.Trust(file, caller, facts);
  if (trust != FileTrust::kTrusted) return trust;
  *readFailed = !ReadUpTo432(platform, file, image);
  if (!*readFailed && !SizeAgrees(facts->size, *image)) return FileTrust::kPseudoFile;
  return FileTrust::kTrusted;
}

// Trusts, reads and closes one of the two files, opened into `in`: the
// file is held only while it is read. A file the process must not believe
// is not read.
CopyState ReadOpened(Platform& platform, ScopedFile& in, FileStatus open, Image* image,
                     std::int64_t caller) {
  CopyState copy;
  image->size = 0;
  copy.open = open;
  if (copy.open == FileStatus::kForeignLink || copy.open == FileStatus::kUnsafeFolder) {
    // Opened as far as the rule goes: a link not to follow, or a folder
    // others may change, is a file not to believe.
    copy.trust =
        copy.open == FileStatus::kForeignLink ? FileTrust::kForeignLink : FileTrust::kUnsafeFolder;
    copy.open = FileStatus::kOk;
    return copy;
  }
  if (copy.open != FileStatus::kOk) return copy;
  FileFacts facts;
  copy.trust = TrustAndRead(platform, in.get(), caller, image, &copy.readFailed, &facts);
  copy.secondName = facts.names != 1;
  copy.device = facts.device;
  copy.inode = facts.inode;
  copy.othersRead = facts.othersRead;
  copy.owner = facts.owner;
  in.Close();
  if (copy.trust == FileTrust::kPseudoFile) {
    // Its bytes are never believed; but a real file that a first save
    // filled between the size and the read looks the same, so the read
    // goes on as for a refused file and looks once more.
    copy.trust = FileTrust::kTrusted;
    copy.pseudo = true;
  }
  if (copy.trust != FileTrust::kTrusted || copy.pseudo) {
    image->size = 0;
    return copy;
  }
  copy.size = image->size;
  return copy;
}

// Where a save, a delete or a walking read works: the folder the path led
// to, held, and the names of the file and its journal in it.
struct Location {
  explicit Location(Platform& platform) : folder(platform) {
    name[0] = 0;
    journal[0] = 0;
  }
  ScopedFolder folder;
  char name[kNameCapacity];
  char journal[kNameCapacity + sizeof kJournalSuffix];
};

// The journal's name: the file's (a link at the path followed) with
// "-journal" added. One the system cannot take says so when it is made.
void NameJournal(Location* at) {
  const std::size_t n = std::strlen(at->name);
  std::memcpy(at->journal, at->name, n);
  std::memcpy(at->journal + n, kJournalSuffix, sizeof kJournalSuffix);
}

// Walks `path` once and holds the folder it leads to.
FileStatus Locate(Platform& platform, const char* path, Location* at, const ReadDetail* detail) {
  const FileStatus status = platform.OpenFolder(path, at->folder.out(), at->name,
                                                detail != nullptr ? detail->fault : nullptr,
                                                detail != nullptr ? detail->faultCapacity : 0);
  if (status == FileStatus::kOk) NameJournal(at);
  return status;
}

// Whether a verdict may be kept for a walk that ended at `at`: what a path
// from the current folder, or through a magic link, names changes with no
// folder changing.
bool Keepable(const Location& at) { return !at.folder.get().relative && !at.folder.get().pseudo; }

// Runs `open` on the located name; when it finds a link there, follows it
// (the owner rule, the folder rule on the way), names what it leads to,
// and opens that.
template <typename Open>
FileStatus OpenFollowingLink(Platform& platform, Location* at, Open open) {
  FileStatus status = open();
  if (status != FileStatus::kLink) return status;
  status = platform.FollowLink(at->folder.out(), at->name);
  if (status != FileStatus::kOk) return status;
  NameJournal(at);
  return open();
}

// Reads the credential file in the located folder, following a link there.
CopyState ReadFileAt(Platform& platform, Location* at, Image* image, std::int64_t caller) {
  ScopedFile in(platform);
  const FileStatus open = OpenFollowingLink(platform, at, [&] {
    return platform.OpenForRead(at->folder.get(), at->name, FileRole::kCredential, in.out());
  });
  return ReadOpened(platform, in, open, image, caller);
}

CopyState ReadJournalAt(Platform& platform, const Location& at, Image* image, std::int64_t caller) {
  ScopedFile in(platform);
  const FileStatus open =
      platform.OpenForRead(at.folder.get(), at.journal, FileRole::kJournal, in.out());
  return ReadOpened(platform, in, open, image, caller);
}

// A journal found beside the file.
enum class JournalKind {
  kNone,        // nothing there
  kWhole,       // an accepted image
  kPartial,     // could be the start of one, cut short
  kForeign,     // anything else, or a file not to believe: never touched
  kUnreadable,  // there, but the system failed to open or read it: could be either
};

JournalKind LookAtJournal(Platform& platform, const Location& at, Image* image) {
  const CopyState copy = ReadJournalAt(platform, at, image, platform.Caller());
  // A name too long to exist names no journal; making one will say so.
  if (copy.open == FileStatus::kMissing || copy.open == FileStatus::kTooLong) {
    return JournalKind::kNone;
  }
  if (copy.open == FileStatus::kFailed || copy.readFailed || copy.trust == FileTrust::kUnknown) {
    return JournalKind::kUnreadable;
  }
  if (copy.open != FileStatus::kOk || copy.trust != FileTrust::kTrusted || copy.pseudo) {
    return JournalKind::kForeign;
  }
  if (CheckCredentialImage(platform, image->bytes, image->size) == FileVerdict::kAccepted) {
    return JournalKind::kWhole;
  }
  return PrefixOfImage(image->bytes, image->size) ? JournalKind::kPartial : JournalKind::kForeign;
}

// Removes a journal of ours, and makes its going durable.
Status RemoveJournal(Platform& platform, const Location& at) {
  const FileStatus removed = platform.Remove(at.folder.get(), at.journal);
  if (removed != FileStatus::kOk && removed != FileStatus::kMissing) {
    return Status::kJournalInTheWay;
  }
  return platform.SyncFolder(at.folder.get()) ? Status::kOk : Status::kWriteFailed;
}

// With no file at the path, a journal there is stale (reads ignore it), and
// it goes before a file appears beside it: else it would speak for the new
// file. Ours only.
Status DiscardLoneJournal(Platform& platform, const Location& at) {
  Image journal;
  switch (LookAtJournal(platform, at, &journal)) {
    case JournalKind::kNone:
      return Status::kOk;
    case JournalKind::kForeign:
      return Status::kJournalInTheWay;
    case JournalKind::kUnreadable:
      return Status::kReadFailed;
    case JournalKind::kWhole:
    case JournalKind::kPartial:
      break;
  }
  return RemoveJournal(platform, at);
}

// Puts `image` in the locked file, in place, and syncs it.
bool Rewrite(Platform& platform, FileHandle file, const Image& image, std::int32_t oldSize) {
  if (image.size > 0 && platform.WriteAt(file, 0, image.bytes, image.size) != image.size) {
    return false;
  }
  // A file we read in full is cut to what it held; past 432 bytes we never
  // knew its end, and the bytes there play no part in a read.
  const bool cut = image.size < kMaxFileRead && oldSize > image.size;
  return (!cut || platform.Truncate(file, image.size)) && platform.Sync(file);
}

// Opens the located file for a save (creating it when it is missing, after
// any journal left there has gone) or a delete, following a link at the
// name, and locks it.
Status OpenLocked(Platform& platform, Location* at, UpdateIntent intent, ScopedFile* file,
                  bool* created) {
  *created = false;
  const UpdateIntent existing = intent == UpdateIntent::kCreate ? UpdateIntent::kExisting : intent;
  // A delete that came between the open and the lock left us a lost file:
  // open once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileStatus status = OpenFollowingLink(platform, at, [&] {
      return platform.OpenForUpdate(at->folder.get(), at->name, existing, file->out());
    });
    if (status == FileStatus::kMissing && intent == UpdateIntent::kCreate) {
      const Status discarded = DiscardLoneJournal(platform, *at);
      if (discarded != Status::kOk) return discarded;
      status = platform.OpenForUpdate(at->folder.get(), at->name, intent, file->out());
      // The folder went since the walk.
      if (status == FileStatus::kMissing) status = FileStatus::kNoFolder;
      *created = status == FileStatus::kOk;
    }
    if (status != FileStatus::kOk) return StatusOfOpen(status);
    if (!platform.LockExclusive(file->get())) return Status::kHeld;
    if (platform.StillNamedBy(file->get(), at->folder.get(), at->name)) return Status::kOk;
    file->Close();
  }
  return Status::kHeld;
}

// Trusts and reads the locked file of a save or delete for `caller`: kOk,
// or why not. *facts gets what the system says of it.
Status TrustLocked(Platform& platform, FileHandle file, std::int64_t caller, Image* old,
                   FileFacts* facts) {
  bool readFailed = false;
  const Status status =
      StatusOfTrust(TrustAndRead(platform, file, caller, old, &readFailed, facts));
  if (status != Status::kOk) return status;
  if (readFailed) return Status::kReadFailed;
  // Writing through one name would change what another name reads.
  return facts->names > 1 ? Status::kSecondName : Status::kOk;
}

// A journal beside a locked file: an interrupted save's. What reads return
// now is made the file's content (the journal rolled forward when the file
// is refused), then the journal goes. `old` becomes the settled content.
// A journal that is not ours stops a save (it could not make its own) but
// not a delete, which leaves it alone.
Status SettleJournal(Platform& platform, const Location& at, FileHandle file, Image* old,
                     bool foreignIsInTheWay) {
  Image journal;
  switch (LookAtJournal(platform, at, &journal)) {
    case JournalKind::kNone:
      return Status::kOk;
    case JournalKind::kForeign:
      return foreignIsInTheWay ? Status::kJournalInTheWay : Status::kOk;
    case JournalKind::kUnreadable:
      // It may hold the credential: a delete that left it would not be one.
      return Status::kReadFailed;
    case JournalKind::kWhole:
      if (CheckCredentialImage(platform, old->bytes, old->size) != FileVerdict::kAccepted) {
        if (!Rewrite(platform, file, journal, old->size)) return Status::kWriteFailed;
        *old = journal;
      }
      break;
    case JournalKind::kPartial:
      break;
  }
  return RemoveJournal(platform, at);
}

// Writes the image to a new journal and makes it durable, name included.
FileStatus WriteJournal(Platform& platform, const Location& at, const Image& image) {
  ScopedFile out(platform);
  const FileStatus status = platform.CreateNew(at.folder.get(), at.journal, out.out());
  if (status != FileStatus::kOk) return status;
  const bool written = platform.WriteAt(out.get(), 0, image.bytes, image.size) == image.size &&
                       platform.Sync(out.get());
  // The folder sync makes the journal's name durable, and a new file's too.
  if (!out.Close() || !written || !platform.SyncFolder(at.folder.get())) {
    platform.Remove(at.folder.get(), at.journal);
    return FileStatus::kFailed;
  }
  return FileStatus::kOk;
}

// Parses the copies a read looks at: the first accepted one's texts go to
// the caller's buffers, a later one (looked at only to be shown) decodes
// into scratch buffers, never over them.
class Taker {
 public:
  Taker(Platform& platform, const BodyKey& key, const CredentialBuffers& out,
        CurrentCredential& state, const ReadDetail& detail)
      : platform_(platform),
        key_(key),
        out_(out),
        state_(state),
        detail_(detail),
        scratch_(Scratch(out, scratchText_, scratchDigest_)) {}
  Taker(const Taker&) = delete;
  Taker& operator=(const Taker&) = delete;

  const CredentialBuffers& out() const { return out_; }

  // Buffers for a copy only shown: the read's keys and rules, no caller's
  // buffer, nothing compared.
  static CredentialBuffers Scratch(const CredentialBuffers& out, char (&text)[kFieldSize],
                                   std::uint8_t (&digest)[kMd5DigestSize]) {
    CredentialBuffers scratch = {text,       kFieldSize,
                                 digest,     out.extra != nullptr ? text : nullptr,
                                 kFieldSize, out.checkFields};
    scratch.sealing = out.sealing;
    scratch.minimumFormat = out.minimumFormat;
    return scratch;
  }

  // True when `image` is accepted.
  bool Take(CopySource source, const Image& image, CopyState* copy, FileReport* report) {
    const bool shown = state_.source != CopySource::kNone;
    const ParsedCredential parsed = ParseCredentialFile(platform_, key_, image.bytes, image.size,
                                                        shown ? scratch_ : out_, report);
    if (shown) {
      SecureWipe(scratchText_, sizeof scratchText_);
      SecureWipe(scratchDigest_, sizeof scratchDigest_);
    }
    copy->verdict = parsed.verdict;
    if (parsed.verdict != FileVerdict::kAccepted) return false;
    if (state_.source == CopySource::kNone) {
      state_.source = source;
      state_.parsed = parsed;
      if (out_.formatOut != nullptr) *out_.formatOut = parsed.format;
      if (detail_.taken != nullptr) {
        std::memcpy(detail_.taken, image.bytes, static_cast<std::size_t>(image.size));
        *detail_.takenSize = image.size;
      }
    }
    return true;
  }

 private:
  Platform& platform_;
  const BodyKey& key_;
  const CredentialBuffers& out_;
  CurrentCredential& state_;
  const ReadDetail& detail_;
  char scratchText_[kFieldSize];
  std::uint8_t scratchDigest_[kMd5DigestSize];
  const CredentialBuffers scratch_;
};

bool Usable(const CopyState& copy) {
  return copy.open == FileStatus::kOk && !copy.readFailed && !copy.pseudo;
}

// The status of a read that took a copy, or found none: for the copy
// taken, fields that do not decode when asked (another key), a mismatch
// when compared, or what fitted.
Status Outcome(const CurrentCredential& state, const CredentialBuffers& out) {
  if (state.source == CopySource::kNone) {
    if (state.file.open != FileStatus::kOk) return StatusOfOpen(state.file.open);
    if (state.file.readFailed) return Status::kReadFailed;
    if (state.file.pseudo) return Status::kNotRegular;
    return StatusOfVerdict(state.file.verdict);
  }
  const ParsedCredential& parsed = state.parsed;
  if (parsed.refused != Status::kOk) return parsed.refused;
  if (out.checkFields && !parsed.fieldsDecode) return Status::kOtherKey;
  if (!parsed.matched) return parsed.fieldsDecode ? Status::kNoMatch : Status::kOtherKey;
  return parsed.userIdFits && parsed.extraFits ? Status::kOk : Status::kOkTextTruncated;
}

// A read of the file that ends the call: missing, or not to be believed.
bool Ends(const CopyState& copy, Status* status) {
  if (copy.open == FileStatus::kMissing || copy.open == FileStatus::kNoFolder) {
    *status = Status::kNoSuchFile;
    return true;
  }
  if (copy.open == FileStatus::kOk && copy.trust != FileTrust::kTrusted) {
    *status = StatusOfTrust(copy.trust);
    return true;
  }
  return false;
}

// The read of a walked path: the file in the folder it led to, then (when
// the file is held, unreadable or refused) the journal beside it, and when
// that has gone, the file once more.
Status ReadLocated(Platform& platform, FileStatus located, Location* at, Taker& taker, Image* image,
                   CurrentCredential& state, const ReadDetail& detail, std::int64_t caller) {
  Status ended = Status::kOk;
  if (located != FileStatus::kOk) {
    ScopedFile none(platform);
    state.file = ReadOpened(platform, none, located, image, caller);
  } else {
    state.file = ReadFileAt(platform, at, image, caller);
  }
  if (detail.state != nullptr) state.file.replaceable = Replaceable(image->bytes, image->size);
  if (Ends(state.file, &ended)) return ended;
  if (located != FileStatus::kOk) return StatusOfOpen(located);
  if (Usable(state.file)) taker.Take(CopySource::kFile, *image, &state.file, detail.fileReport);
  if (state.source == CopySource::kNone || detail.alwaysLookAtJournal) {
    // The file is held, unreadable or refused: a save may be rewriting it,
    // and its new image is whole in the journal beside the real file.
    state.journalLookedAt = true;
    state.journal = ReadJournalAt(platform, *at, image, caller);
    if (Usable(state.journal) && state.journal.trust == FileTrust::kTrusted &&
        !taker.Take(CopySource::kJournal, *image, &state.journal, detail.journalReport)) {
      state.journal.prefixOfImage = PrefixOfImage(image->bytes, image->size);
    }
  }
  if (state.source == CopySource::kNone && state.file.open != FileStatus::kHeld) {
    // The journal has gone too: a save finished meanwhile, and the file is
    // whole again.
    state.file = ReadFileAt(platform, at, image, caller);
    if (detail.state != nullptr) state.file.replaceable = Replaceable(image->bytes, image->size);
    if (Ends(state.file, &ended)) return ended;
    if (Usable(state.file)) taker.Take(CopySource::kFile, *image, &state.file, detail.fileReport);
  }
  return Outcome(state, taker.out());
}

// The read that walks the path, and keeps the verdict when it may. Out of
// line: only reads that keep no verdict, and those that meet a save, pay
// for its frame.
__attribute__((noinline)) Status ReadByWalk(Platform& platform, const char* path, Taker& taker,
                                            Image* image, CurrentCredential& state,
                                            const ReadDetail& detail, PathVerdict* verdict,
                                            std::int64_t caller) {
  if (verdict != nullptr) verdict->Forget();
  Location at(platform);
  const FileStatus located = Locate(platform, path, &at, &detail);
  const Status status = ReadLocated(platform, located, &at, taker, image, state, detail, caller);
  // The verdict names the file the walk took, for the user it walked as.
  if (verdict != nullptr && located == FileStatus::kOk && Keepable(at) &&
      state.source == CopySource::kFile && platform.Caller() == caller) {
    verdict->Keep(caller, state.file.device, state.file.inode);
  }
  return status;
}
}  // namespace

Status ReadCurrentCredential(Platform& platform, const char* path, const BodyKey& key,
                             const CredentialBuffers& out, const ReadDetail& detail,
                             PathVerdict* verdict) {
  if (out.extra != nullptr && out.extraCapacity >= 1) out.extra[0] = 0;
  CurrentCredential unused;
  CurrentCredential& state = detail.state != nullptr ? *detail.state : unused;
  if (detail.state != nullptr) state = CurrentCredential();
  if (path[0] == 0) return Status::kNoPath;
  Image image;
  Taker taker(platform, key, out, state, detail);
  const std::int64_t caller = platform.Caller();
  std::uint64_t device = 0, inode = 0;
  if (verdict != nullptr && !detail.alwaysLookAtJournal &&
      verdict->Holds(caller, &device, &inode)) {
    // An earlier walk found the way safe for this user: the path is opened
    // by its name, and believed if it still reaches the file walked to.
    ScopedFile in(platform);
    const FileStatus open = platform.OpenForRead(path, in.out());
    if (open != FileStatus::kLink) {
      state.file = ReadOpened(platform, in, open, &image, caller);
      if (detail.state != nullptr) state.file.replaceable = Replaceable(image.bytes, image.size);
      Status ended = Status::kOk;
      if (Ends(state.file, &ended)) return ended;
      if (Usable(state.file) && state.file.device == device && state.file.inode == inode &&
          taker.Take(CopySource::kFile, image, &state.file, detail.fileReport)) {
        return Outcome(state, out);
      }
    }
    // A link at the path, another file there, or a file held or refused:
    // the walk says more.
  }
  return ReadByWalk(platform, path, taker, &image, state, detail, verdict, caller);
}

int ReadCredentialFile(Platform& platform, const char* path, const BodyKey& key, char* userIdOut,
                       std::int32_t userIdCapacity, std::uint8_t* digestOut, char* extraOut,
                       std::int32_t extraCapacity) {
  const Status status = ReadCurrentCredential(
      platform, path, key, {userIdOut, userIdCapacity, digestOut, extraOut, extraCapacity});
  return status == Status::kOk || status == Status::kOkTextTruncated ? 1 : 0;
}

namespace {

// Walks the path of a save or delete: a missing folder on the way is
// NO_FOLDER for a save, and nothing to delete for a delete.
Status LocateForUpdate(Platform& platform, const char* path, Location* at, PathVerdict* verdict,
                       bool save) {
  // Made anew by this walk: kept only once a save has its file.
  if (verdict != nullptr) verdict->Forget();
  if (path[0] == 0) return Status::kNoPath;
  const FileStatus located = Locate(platform, path, at, nullptr);
  if (located == FileStatus::kNoFolder && !save) return Status::kNoSuchFile;
  return StatusOfOpen(located);
}

}  // namespace

Status CheckPathFolders(Platform& platform, const char* path, char* fault,
                        std::size_t faultCapacity) {
  if (path[0] == 0) return Status::kNoPath;
  Location at(platform);
  ReadDetail detail;
  detail.fault = fault;
  detail.faultCapacity = faultCapacity;
  return StatusOfOpen(Locate(platform, path, &at, &detail));
}

Status WriteCredentialFile(Platform& platform, const char* path, const BodyKey& key,
                           const CredentialRecord& record, PathVerdict* verdict) {
  std::uint8_t bytes[kFileSize];
  SealCredentialImage(key, record, bytes);
  const Status status = WriteCredentialImage(platform, path, bytes, kFileSize, verdict);
  SecureWipe(bytes, sizeof bytes);
  return status;
}

Status WriteCredentialImage(Platform& platform, const char* path, const std::uint8_t* bytes,
                            std::int32_t size, PathVerdict* verdict, const std::uint8_t* expected,
                            std::int32_t expectedSize) {
  Location at(platform);
  Status status = LocateForUpdate(platform, path, &at, verdict, /*save=*/true);
  if (status != Status::kOk) return status;
  Image image;
  std::memcpy(image.bytes, bytes, static_cast<std::size_t>(size));
  image.size = size;

  // The file is opened, not replaced, so it keeps its inode, owner, mode and
  // links; the lock keeps other writers and the older protocol's readers out.
  ScopedFile out(platform);
  bool created = false;
  status = OpenLocked(platform, &at, UpdateIntent::kCreate, &out, &created);
  if (status != Status::kOk) return status;
  Image old;
  FileFacts facts;
  const std::int64_t caller = platform.Caller();
  status = TrustLocked(platform, out.get(), caller, &old, &facts);
  if (status != Status::kOk) return status;
  // What reads return must not change but to the new credential: an
  // interrupted save is settled before anything else.
  status = SettleJournal(platform, at, out.get(), &old, /*foreignIsInTheWay=*/true);
  if (status != Status::kOk) return status;
  if (!Replaceable(old.bytes, old.size)) return Status::kNotCredentialFile;
  if (expected != nullptr &&
      (old.size != expectedSize ||
       std::memcmp(old.bytes, expected, static_cast<std::size_t>(old.size)) != 0)) {
    // Saved again since it was read.
    if (created && platform.DeleteLocked(out.out(), at.folder.get(), at.name) == FileStatus::kOk) {
      platform.SyncFolder(at.folder.get());
    }
    return Status::kHeld;
  }

  // The new image is durable in the journal before the first old byte is
  // touched, so a crash at any point leaves a whole credential: the old one
  // in the file, or the new one in the journal. A folder that takes no new
  // file gets the write in place without one.
  bool journaled = false;
  status = Status::kOk;
  switch (WriteJournal(platform, at, image)) {
    case FileStatus::kOk:
      journaled = true;
      break;
    case FileStatus::kDenied:
      if (created && !platform.SyncFolder(at.folder.get())) status = Status::kWriteFailed;
      break;
    case FileStatus::kExists:
      status = Status::kJournalInTheWay;
      break;
    case FileStatus::kTooLong:
      status = Status::kPathTooLong;
      break;
    default:
      status = Status::kWriteFailed;
      break;
  }
  if (status != Status::kOk) {
    // A save refused before its journal leaves no file it made behind.
    if (created && platform.DeleteLocked(out.out(), at.folder.get(), at.name) == FileStatus::kOk) {
      platform.SyncFolder(at.folder.get());
    }
    return status;
  }
  if (!Rewrite(platform, out.get(), image, old.size)) {
    // Put back what reads returned before; the journal may go only once
    // that is on the disk, else it is the one whole copy left.
    if (Rewrite(platform, out.get(), old, image.size) && journaled) RemoveJournal(platform, at);
    return Status::kWriteFailed;
  }
  if (journaled && RemoveJournal(platform, at) != Status::kOk) return Status::kWriteFailed;
  // A failed close can mean the data never reached the disk (a network
  // file system reports write errors there): that is no successful save.
  if (!out.Close()) return Status::kWriteFailed;
  // Rewritten in place: the file the walk led to is the one reads take.
  if (verdict != nullptr && Keepable(at)) verdict->Keep(caller, facts.device, facts.inode);
  return Status::kOk;
}

Status DeleteCredentialFileAt(Platform& platform, const char* path, PathVerdict* verdict) {
  // A deleted credential's bytes stay nowhere in the process.
  ForgetAcceptedImage();
  Location at(platform);
  Status status = LocateForUpdate(platform, path, &at, verdict, /*save=*/false);
  if (status != Status::kOk) return status;
  ScopedFile file(platform);
  bool created = false;
  status = OpenLocked(platform, &at, UpdateIntent::kDelete, &file, &created);
  if (status == Status::kNoSuchFile) {
    // Nothing to delete; a journal of ours left here goes all the same.
    DiscardLoneJournal(platform, at);
    return Status::kNoSuchFile;
  }
  if (status != Status::kOk) return status;
  Image old;
  FileFacts facts;
  status = TrustLocked(platform, file.get(), platform.Caller(), &old, &facts);
  if (status != Status::kOk) return status;
  // The journal first: it must never outlive its file. An interrupted
  // save is settled as a save settles it, so the file alone holds what
  // reads return, and a failure below can put that back.
  status = SettleJournal(platform, at, file.get(), &old, /*foreignIsInTheWay=*/false);
  if (status != Status::kOk) return status;
  if (!Replaceable(old.bytes, old.size)) return Status::kNotCredentialFile;
  // Emptied before the name goes: no copy of the credential stays in the
  // file's blocks for whoever holds it open.
  if (!platform.Truncate(file.get(), 0) || !platform.Sync(file.get())) {
    Rewrite(platform, file.get(), old, 0);
    return Status::kWriteFailed;
  }
  // On failure the handle is still the locked file's, never a name looked
  // up again: what it held goes back through it.
  status = StatusOfOpen(platform.DeleteLocked(file.out(), at.folder.get(), at.name));
  if (status != Status::kOk && status != Status::kNoSuchFile) {
    if (file.get() != kNoFile) Rewrite(platform, file.get(), old, 0);
    return status == Status::kReadFailed ? Status::kWriteFailed : status;
  }
  return platform.SyncFolder(at.folder.get()) ? Status::kOk : Status::kWriteFailed;
}

Status ReadKeyFile(Platform& platform, const char* path, std::uint8_t* bytes, std::int32_t* size) {
  *size = 0;
  if (path == nullptr || path[0] == 0) return Status::kInvalidArgument;
  Location at(platform);
  const FileStatus located = Locate(platform, path, &at, nullptr);
  if (located == FileStatus::kNoFolder) return Status::kNoSuchFile;
  if (located != FileStatus::kOk) return StatusOfOpen(located);
  Image image;
  const CopyState copy = ReadFileAt(platform, &at, &image, platform.Caller());
  Status status = Status::kOk;
  if (!Ends(copy, &status)) {
    if (copy.open != FileStatus::kOk) {
      status = StatusOfOpen(copy.open);
    } else if (copy.readFailed) {
      status = Status::kReadFailed;
    } else if (copy.pseudo) {
      status = Status::kNotRegular;
    } else if (copy.othersRead || image.size > kMaxKeyFileSize) {
      // A key others may read is no secret: refused, where a password
      // file's mode may be a secret store's choice.
      status = Status::kKeyFileRefused;
    } else {
      std::memcpy(bytes, image.bytes, static_cast<std::size_t>(image.size));
      *size = image.size;
    }
  }
  SecureWipe(image.bytes, sizeof image.bytes);
  return status;
}

}  // namespace credstore
