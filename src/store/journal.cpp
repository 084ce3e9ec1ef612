#include "store/journal.h"

#include <cassert>

namespace credstore {
namespace store {

namespace {

// F refused beside a whole J: a save was rewriting F, and J holds its new
// image. It goes into F, synced, before J goes.
Status RollForward(Platform& platform, const Location& at, FileHandle file, Image* old,
                   const Image& journal) {
  if (!Rewrite(platform, file, journal, old->size)) return Status::kWriteFailed;
  *old = journal;
  return RemoveJournal(platform, at);
}

bool FileAccepted(Platform& platform, const Image& file) {
  return CheckCredentialImage(platform, file.bytes, file.size) == FileVerdict::kAccepted;
}

}  // namespace

JournalState JudgeJournal(Platform& platform, const Location& at, Image* image) {
  const CopyState copy = ReadJournalAt(platform, at, image, platform.Caller());
  // A name too long to exist names no journal; making one will say so.
  if (copy.open == FileStatus::kMissing || copy.open == FileStatus::kTooLong) {
    return JournalState::kNone;
  }
  if (copy.open == FileStatus::kFailed || copy.readFailed || copy.trust == FileTrust::kUnknown) {
    return JournalState::kUnreadable;
  }
  if (copy.open != FileStatus::kOk || copy.trust != FileTrust::kTrusted || copy.pseudo) {
    return JournalState::kForeign;
  }
  if (CheckCredentialImage(platform, image->bytes, image->size) == FileVerdict::kAccepted) {
    return JournalState::kWhole;
  }
  return PrefixOfImage(image->bytes, image->size) ? JournalState::kPartial : JournalState::kForeign;
}

Status RemoveJournal(Platform& platform, const Location& at) {
  const FileStatus removed = platform.Remove(at.folder.get(), at.journal);
  if (removed != FileStatus::kOk && removed != FileStatus::kMissing) {
    return Status::kJournalInTheWay;
  }
  return platform.SyncFolder(at.folder.get()) ? Status::kOk : Status::kWriteFailed;
}

Status DiscardLoneJournal(Platform& platform, const Location& at) {
  Image journal;
  switch (JudgeJournal(platform, at, &journal)) {
    case JournalState::kNone:
      return Status::kOk;
    case JournalState::kForeign:
      return Status::kJournalInTheWay;
    case JournalState::kUnreadable:
      return Status::kReadFailed;
    case JournalState::kWhole:
    case JournalState::kPartial:
      return RemoveJournal(platform, at);
  }
  return Status::kReadFailed;
}

Status SettleJournal(Platform& platform, const Location& at, FileHandle file, Image* old,
                     bool foreignIsInTheWay) {
  Image journal;
  const JournalState state = JudgeJournal(platform, at, &journal);
  // The states the rows below are for: a whole J is an accepted image, a
  // partial one the start of one.
  assert(state != JournalState::kWhole ||
         CheckCredentialImage(platform, journal.bytes, journal.size) == FileVerdict::kAccepted);
  assert(state != JournalState::kPartial || PrefixOfImage(journal.bytes, journal.size));
  switch (state) {
    case JournalState::kNone:
      return Status::kOk;
    case JournalState::kForeign:
      return foreignIsInTheWay ? Status::kJournalInTheWay : Status::kOk;
    // It may hold the credential: a delete that left it would not be one.
    case JournalState::kUnreadable:
      return Status::kReadFailed;
    case JournalState::kWhole:
      return FileAccepted(platform, *old) ? RemoveJournal(platform, at)
                                          : RollForward(platform, at, file, old, journal);
    case JournalState::kPartial:
      return RemoveJournal(platform, at);
  }
  return Status::kReadFailed;
}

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

}  // namespace store
}  // namespace credstore
