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
    case FileTrust::kWorldWritable:
      return Status::kWritableByOthers;
    case FileTrust::kPseudoFile:
      return Status::kNotRegular;
    case FileTrust::kForeignLink:
      return Status::kForeignOwner;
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
    case FileStatus::kDevice:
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
    if (n == 0 || image->size >= kFileSize) return true;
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
inline FileTrust TrustAndRead(Platform& platform, FileHandle file, Image* image, bool* readFailed) {
  std::int64_t size = -1;
  image->size = 0;
  *readFailed = false;
  const FileTrust trust = platform.Trust(file, &size);
  if (trust != FileTrust::kTrusted) return trust;
  *readFailed = !ReadUpTo432(platform, file, image);
  if (!*readFailed && !SizeAgrees(size, *image)) return FileTrust::kPseudoFile;
  return FileTrust::kTrusted;
}

// Opens, trusts, reads and closes one of the two files: the file is held
// only while it is read. A file the process must not believe is not read.
CopyState ReadCopy(Platform& platform, const char* path, FileRole role, Image* image) {
  CopyState copy;
  image->size = 0;
  ScopedFile in(platform);
  copy.open = platform.OpenForRead(path, role, in.out());
  if (copy.open == FileStatus::kForeignLink) {
    // Opened as far as the rule goes: a link not to follow is a file not
    // to believe.
    copy.open = FileStatus::kOk;
    copy.trust = FileTrust::kForeignLink;
    return copy;
  }
  if (copy.open != FileStatus::kOk) return copy;
  copy.trust = TrustAndRead(platform, in.get(), image, &copy.readFailed);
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

// The journal's path: the file's, links followed, with "-journal" added.
bool JournalPath(const char* target, char (&journal)[kJournalPathCapacity]) {
  const std::size_t n = std::strlen(target);
  if (n + sizeof kJournalSuffix > sizeof journal) return false;
  std::memcpy(journal, target, n);
  std::memcpy(journal + n, kJournalSuffix, sizeof kJournalSuffix);
  return true;
}

// The path a save or delete works on, and its journal's.
struct Paths {
  char target[kStorePathCapacity];
  char journal[kJournalPathCapacity];
};

Status ResolvePaths(Platform& platform, const char* path, Paths* paths) {
  if (path[0] == 0) return Status::kNoPath;
  const FileStatus resolved = platform.ResolveLinks(path, paths->target, sizeof paths->target);
  if (resolved != FileStatus::kOk) return StatusOfOpen(resolved);
  return JournalPath(paths->target, paths->journal) ? Status::kOk : Status::kPathTooLong;
}

// A journal found beside the file.
enum class JournalKind {
  kNone,     // nothing there
  kWhole,    // an accepted image
  kPartial,  // could be the start of one, cut short
  kForeign,  // anything else, or a file not to believe: never touched
};

JournalKind LookAtJournal(Platform& platform, const char* journal, Image* image) {
  const CopyState copy = ReadCopy(platform, journal, FileRole::kJournal, image);
  // A name too long to exist names no journal; making one will say so.
  if (copy.open == FileStatus::kMissing || copy.open == FileStatus::kTooLong) {
    return JournalKind::kNone;
  }
  if (copy.open != FileStatus::kOk || copy.trust != FileTrust::kTrusted || copy.readFailed ||
      copy.pseudo) {
    return JournalKind::kForeign;
  }
  if (CheckCredentialImage(platform, image->bytes, image->size) == FileVerdict::kAccepted) {
    return JournalKind::kWhole;
  }
  return PrefixOfImage(image->bytes, image->size) ? JournalKind::kPartial : JournalKind::kForeign;
}

// Removes a journal of ours, and makes its going durable.
Status RemoveJournal(Platform& platform, const Paths& paths) {
  const FileStatus removed = platform.Remove(paths.journal);
  if (removed != FileStatus::kOk && removed != FileStatus::kMissing) {
    return Status::kJournalInTheWay;
  }
  return platform.SyncFolderOf(paths.target) ? Status::kOk : Status::kWriteFailed;
}

// With no file at the path, a journal there is stale (reads ignore it), and
// it goes before a file appears beside it: else it would speak for the new
// file. Ours only.
Status DiscardLoneJournal(Platform& platform, const Paths& paths) {
  Image journal;
  switch (LookAtJournal(platform, paths.journal, &journal)) {
    case JournalKind::kNone:
      return Status::kOk;
    case JournalKind::kForeign:
      return Status::kJournalInTheWay;
    case JournalKind::kWhole:
    case JournalKind::kPartial:
      break;
  }
  return RemoveJournal(platform, paths);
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

// Opens the file for a save, creating it when it is missing (after any
// journal left there has gone), and locks it.
Status OpenLocked(Platform& platform, const Paths& paths, bool create, ScopedFile* file,
                  bool* created) {
  *created = false;
  // A delete that came between the open and the lock left us a lost file:
  // open once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileStatus status = platform.OpenForUpdate(paths.target, /*create=*/false, file->out());
    if (status == FileStatus::kMissing && create) {
      const Status discarded = DiscardLoneJournal(platform, paths);
      if (discarded != Status::kOk) return discarded;
      status = platform.OpenForUpdate(paths.target, /*create=*/true, file->out());
      *created = status == FileStatus::kOk;
    }
    if (status != FileStatus::kOk) return StatusOfOpen(status);
    if (!platform.LockExclusive(file->get())) return Status::kHeld;
    if (platform.StillNamedBy(file->get(), paths.target)) return Status::kOk;
    file->Close();
  }
  return Status::kHeld;
}

// A journal beside a locked file: an interrupted save's. What reads return
// now is made the file's content (the journal rolled forward when the file
// is refused), then the journal goes. `old` becomes the settled content.
// A journal that is not ours stops a save (it could not make its own) but
// not a delete, which leaves it alone.
Status SettleJournal(Platform& platform, const Paths& paths, FileHandle file, Image* old,
                     bool foreignIsInTheWay) {
  Image journal;
  switch (LookAtJournal(platform, paths.journal, &journal)) {
    case JournalKind::kNone:
      return Status::kOk;
    case JournalKind::kForeign:
      return foreignIsInTheWay ? Status::kJournalInTheWay : Status::kOk;
    case JournalKind::kWhole:
      if (CheckCredentialImage(platform, old->bytes, old->size) != FileVerdict::kAccepted) {
        if (!Rewrite(platform, file, journal, old->size)) return Status::kWriteFailed;
        *old = journal;
      }
      break;
    case JournalKind::kPartial:
      break;
  }
  return RemoveJournal(platform, paths);
}

// Writes the image to a new journal and makes it durable, name included.
FileStatus WriteJournal(Platform& platform, const Paths& paths, const Image& image) {
  ScopedFile out(platform);
  const FileStatus status = platform.CreateNew(paths.journal, out.out());
  if (status != FileStatus::kOk) return status;
  const bool written = platform.WriteAt(out.get(), 0, image.bytes, image.size) == image.size &&
                       platform.Sync(out.get());
  // The folder sync makes the journal's name durable, and a new file's too.
  if (!out.Close() || !written || !platform.SyncFolderOf(paths.target)) {
    platform.Remove(paths.journal);
    return FileStatus::kFailed;
  }
  return FileStatus::kOk;
}

}  // namespace

Status ReadCurrentCredential(Platform& platform, const char* path, const BodyKey& key,
                             const CredentialBuffers& out, const ReadDetail& detail) {
  if (out.extra != nullptr && out.extraCapacity >= 1) out.extra[0] = 0;
  CurrentCredential unused;
  CurrentCredential& state = detail.state != nullptr ? *detail.state : unused;
  if (detail.state != nullptr) state = CurrentCredential();
  if (path[0] == 0) return Status::kNoPath;
  Image image;
  // A copy looked at only to be shown decodes into scratch buffers, never
  // over the texts of the copy taken.
  char scratchText[kFieldSize];
  std::uint8_t scratchDigest[kMd5DigestSize];
  const CredentialBuffers scratch = {scratchText,   kFieldSize,
                                     scratchDigest, out.extra != nullptr ? scratchText : nullptr,
                                     kFieldSize,    out.checkFields};
  const auto take = [&](CopySource source, CopyState* copy, FileReport* report) {
    const bool shown = state.source != CopySource::kNone;
    const ParsedCredential parsed =
        ParseCredentialFile(platform, key, image.bytes, image.size, shown ? scratch : out, report);
    if (shown) {
      SecureWipe(scratchText, sizeof scratchText);
      SecureWipe(scratchDigest, sizeof scratchDigest);
    }
    copy->verdict = parsed.verdict;
    if (parsed.verdict != FileVerdict::kAccepted) return false;
    if (state.source == CopySource::kNone) {
      state.source = source;
      state.parsed = parsed;
    }
    return true;
  };
  state.file = ReadCopy(platform, path, FileRole::kCredential, &image);
  if (detail.state != nullptr) state.file.replaceable = Replaceable(image.bytes, image.size);
  if (state.file.open == FileStatus::kMissing) return Status::kNoSuchFile;
  if (state.file.open == FileStatus::kOk && state.file.trust != FileTrust::kTrusted) {
    return StatusOfTrust(state.file.trust);
  }
  const bool fileRead =
      state.file.open == FileStatus::kOk && !state.file.readFailed && !state.file.pseudo;
  if (fileRead) take(CopySource::kFile, &state.file, detail.fileReport);
  if (state.source == CopySource::kNone || detail.alwaysLookAtJournal) {
    // The file is held, unreadable or refused: a save may be rewriting it,
    // and its new image is whole in the journal beside the real file.
    Paths paths;
    if (platform.ResolveLinks(path, paths.target, sizeof paths.target) == FileStatus::kOk &&
        JournalPath(paths.target, paths.journal)) {
      state.journalLookedAt = true;
      state.journal = ReadCopy(platform, paths.journal, FileRole::kJournal, &image);
      if (state.journal.open == FileStatus::kOk && state.journal.trust == FileTrust::kTrusted &&
          !state.journal.readFailed && !state.journal.pseudo) {
        if (!take(CopySource::kJournal, &state.journal, detail.journalReport)) {
          state.journal.prefixOfImage = PrefixOfImage(image.bytes, image.size);
        }
      }
    }
  }
  if (state.source == CopySource::kNone && state.file.open != FileStatus::kHeld) {
    // The journal has gone too: a save finished meanwhile, and the file is
    // whole again.
    state.file = ReadCopy(platform, path, FileRole::kCredential, &image);
    if (detail.state != nullptr) state.file.replaceable = Replaceable(image.bytes, image.size);
    if (state.file.open == FileStatus::kMissing) return Status::kNoSuchFile;
    if (state.file.open == FileStatus::kOk && state.file.trust != FileTrust::kTrusted) {
      return StatusOfTrust(state.file.trust);
    }
    if (state.file.open == FileStatus::kOk && !state.file.readFailed && !state.file.pseudo) {
      take(CopySource::kFile, &state.file, detail.fileReport);
    }
  }
  if (state.source == CopySource::kNone) {
    if (state.file.open != FileStatus::kOk) return StatusOfOpen(state.file.open);
    if (state.file.readFailed) return Status::kReadFailed;
    if (state.file.pseudo) return Status::kNotRegular;
    return StatusOfVerdict(state.file.verdict);
  }
  return state.parsed.userIdFits && state.parsed.extraFits ? Status::kOk : Status::kOkTextTruncated;
}

int ReadCredentialFile(Platform& platform, const char* path, const BodyKey& key, char* userIdOut,
                       std::int32_t userIdCapacity, std::uint8_t* digestOut, char* extraOut,
                       std::int32_t extraCapacity) {
  const Status status = ReadCurrentCredential(
      platform, path, key, {userIdOut, userIdCapacity, digestOut, extraOut, extraCapacity});
  return status == Status::kOk || status == Status::kOkTextTruncated ? 1 : 0;
}

Status WriteCredentialFile(Platform& platform, const char* path, const BodyKey& key,
                           const CredentialRecord& record) {
  Paths paths;
  const Status resolved = ResolvePaths(platform, path, &paths);
  if (resolved != Status::kOk) return resolved;
  Image image;
  SealCredentialImage(key, record, image.bytes);
  image.size = kFileSize;

  // The file is opened, not replaced, so it keeps its inode, owner, mode and
  // links; the lock keeps other writers and the older protocol's readers out.
  ScopedFile out(platform);
  bool created = false;
  Status status = OpenLocked(platform, paths, /*create=*/true, &out, &created);
  if (status != Status::kOk) return status;
  Image old;
  bool readFailed = false;
  status = StatusOfTrust(TrustAndRead(platform, out.get(), &old, &readFailed));
  if (status != Status::kOk) return status;
  if (readFailed) return Status::kReadFailed;
  // What reads return must not change but to the new credential: an
  // interrupted save is settled before anything else.
  status = SettleJournal(platform, paths, out.get(), &old, /*foreignIsInTheWay=*/true);
  if (status != Status::kOk) return status;
  if (!Replaceable(old.bytes, old.size)) return Status::kNotCredentialFile;

  // The new image is durable in the journal before the first old byte is
  // touched, so a crash at any point leaves a whole credential: the old one
  // in the file, or the new one in the journal. A folder that takes no new
  // file gets the write in place without one.
  bool journaled = false;
  status = Status::kOk;
  switch (WriteJournal(platform, paths, image)) {
    case FileStatus::kOk:
      journaled = true;
      break;
    case FileStatus::kDenied:
      if (created && !platform.SyncFolderOf(paths.target)) status = Status::kWriteFailed;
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
    if (created && platform.DeleteLocked(out.out(), paths.target) == FileStatus::kOk) {
      platform.SyncFolderOf(paths.target);
    }
    return status;
  }
  if (!Rewrite(platform, out.get(), image, old.size)) {
    // Put back what reads returned before; the journal may go only once
    // that is on the disk, else it is the one whole copy left.
    if (Rewrite(platform, out.get(), old, kFileSize) && journaled) RemoveJournal(platform, paths);
    return Status::kWriteFailed;
  }
  if (journaled && RemoveJournal(platform, paths) != Status::kOk) return Status::kWriteFailed;
  // A failed close can mean the data never reached the disk (a network
  // file system reports write errors there): that is no successful save.
  return out.Close() ? Status::kOk : Status::kWriteFailed;
}

Status DeleteCredentialFileAt(Platform& platform, const char* path) {
  Paths paths;
  const Status resolved = ResolvePaths(platform, path, &paths);
  if (resolved != Status::kOk) return resolved;
  ScopedFile file(platform);
  bool created = false;
  Status status = OpenLocked(platform, paths, /*create=*/false, &file, &created);
  if (status == Status::kNoSuchFile) {
    // Nothing to delete; a journal of ours left here goes all the same.
    DiscardLoneJournal(platform, paths);
    return Status::kNoSuchFile;
  }
  if (status != Status::kOk) return status;
  Image old;
  bool readFailed = false;
  status = StatusOfTrust(TrustAndRead(platform, file.get(), &old, &readFailed));
  if (status != Status::kOk) return status;
  if (readFailed) return Status::kReadFailed;
  // The journal first: it must never outlive its file. An interrupted
  // save is settled as a save settles it, so the file alone holds what
  // reads return, and a failure below can put that back.
  status = SettleJournal(platform, paths, file.get(), &old, /*foreignIsInTheWay=*/false);
  if (status != Status::kOk) return status;
  if (!Replaceable(old.bytes, old.size)) return Status::kNotCredentialFile;
  // Emptied before the name goes: a hard link or a link's other name then
  // reads nothing either.
  if (!platform.Truncate(file.get(), 0) || !platform.Sync(file.get())) {
    Rewrite(platform, file.get(), old, 0);
    return Status::kWriteFailed;
  }
  status = StatusOfOpen(platform.DeleteLocked(file.out(), paths.target));
  if (status != Status::kOk && status != Status::kNoSuchFile) {
    if (file.get() != kNoFile) Rewrite(platform, file.get(), old, 0);
    return status == Status::kReadFailed ? Status::kWriteFailed : status;
  }
  return platform.SyncFolderOf(paths.target) ? Status::kOk : Status::kWriteFailed;
}

}  // namespace credstore
