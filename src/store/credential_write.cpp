// The writer: the all-or-nothing save behind the journal, and the delete.
// What each starts from and does first is journal.h's table.
#include <cstring>

#include "crypto/bytes.h"
#include "store/credential_store.h"
#include "store/journal.h"
#include "store/store_files.h"

namespace credstore {

namespace {

using store::DiscardLoneJournal;
using store::Image;
using store::Keepable;
using store::Locate;
using store::Location;
using store::OpenFollowingLink;
using store::RemoveJournal;
using store::Rewrite;
using store::SettleJournal;
using store::StatusOfOpen;
using store::StatusOfTrust;
using store::TrustAndRead;
using store::WriteJournal;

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

}  // namespace credstore
