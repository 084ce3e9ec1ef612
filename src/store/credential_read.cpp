// The one read path: what the current credential is, taken from F or,
// while a save rewrites F, from its journal (journal.h's table, "reads
// return").
#include <cassert>
#include <cstring>

#include "crypto/bytes.h"
#include "store/credential_store.h"
#include "store/format2_image.h"
#include "store/journal.h"
#include "store/store_files.h"

namespace credstore {
namespace store {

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

}  // namespace store

namespace {

using store::FileState;
using store::Image;
using store::Keepable;
using store::Locate;
using store::Location;
using store::ReadFileAt;
using store::ReadJournalAt;
using store::ReadOpened;
using store::StateOf;
using store::StatusOfOpen;
using store::StatusOfTrust;
using store::StatusOfVerdict;

// Parses the copies a read looks at: the first accepted one's texts go to
// the caller's buffers, a later one (looked at only to be shown) decodes
// into scratch buffers, never over them.
class CopyParser {
 public:
  CopyParser(Platform& platform, const BodyKey& key, const ReadResult& out,
             const ReadRequest& request, CurrentCredential& state, const ReadDetail& detail)
      : platform_(platform),
        key_(key),
        out_(out),
        request_(request),
        state_(state),
        detail_(detail),
        scratch_{scratchText_, kFieldSize, scratchDigest_,
                 out.extra != nullptr ? scratchText_ : nullptr, kFieldSize},
        scratchRequest_(ScratchRequest(request)) {}
  CopyParser(const CopyParser&) = delete;
  CopyParser& operator=(const CopyParser&) = delete;

  const ReadRequest& request() const { return request_; }

  // The request for a copy only shown: the read's keys and rules, nothing
  // compared.
  static ReadRequest ScratchRequest(const ReadRequest& request) {
    ReadRequest scratch;
    scratch.checkFields = request.checkFields;
    scratch.sealing = request.sealing;
    scratch.minimumFormat = request.minimumFormat;
    scratch.kdfCaps = request.kdfCaps;
    return scratch;
  }

  // True when `image` is accepted.
  bool Parse(CopySource source, const Image& image, CopyState* copy, FileReport* report) {
    const bool shown = state_.source != CopySource::kNone;
    const ParsedCredential parsed =
        ParseCredentialFile(platform_, key_, image.bytes, image.size, shown ? scratch_ : out_,
                            shown ? scratchRequest_ : request_, report);
    if (shown) {
      SecureWipe(scratchText_, sizeof scratchText_);
      SecureWipe(scratchDigest_, sizeof scratchDigest_);
    }
    copy->verdict = parsed.verdict;
    if (parsed.verdict != FileVerdict::kAccepted) return false;
    if (state_.source == CopySource::kNone) {
      state_.source = source;
      state_.parsed = parsed;
      if (out_.format != nullptr) *out_.format = parsed.format;
      if (out_.kdf != nullptr) {
        *out_.kdf = parsed.format == 2 ? KdfOfImage(image.bytes) : KdfParameters{0, 0, 0};
      }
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
  const ReadResult& out_;
  const ReadRequest& request_;
  CurrentCredential& state_;
  const ReadDetail& detail_;
  char scratchText_[kFieldSize];
  std::uint8_t scratchDigest_[kMd5DigestSize];
  const ReadResult scratch_;
  const ReadRequest scratchRequest_;
};

// The status of a read that found no copy to take: why the file was
// refused, or not read.
Status StatusOfNoCopy(const CopyState& file) {
  if (file.open != FileStatus::kOk) return StatusOfOpen(file.open);
  if (file.readFailed) return Status::kReadFailed;
  if (file.pseudo) return Status::kNotRegular;
  return StatusOfVerdict(file.verdict);
}

// The status of a read: for the copy taken, fields that do not decode
// when asked (another key), a mismatch when compared, or what fitted.
Status StatusOfRead(const CurrentCredential& state, const ReadRequest& request) {
  if (state.source == CopySource::kNone) return StatusOfNoCopy(state.file);
  const ParsedCredential& parsed = state.parsed;
  if (parsed.refused != Status::kOk) return parsed.refused;
  if (request.checkFields && !parsed.fieldsDecode) return Status::kOtherKey;
  if (!parsed.matched) return parsed.fieldsDecode ? Status::kNoMatch : Status::kOtherKey;
  return parsed.userIdFits && parsed.extraFits ? Status::kOk : Status::kOkTextTruncated;
}

// A read of F that ends the call, with its status (F missing, or not to
// be believed); kOk when the read goes on.
Status StatusEndingRead(const CopyState& file) {
  switch (StateOf(file)) {
    case FileState::kMissing:
      return Status::kNoSuchFile;
    case FileState::kUntrusted:
      return StatusOfTrust(file.trust);
    case FileState::kUnread:
    case FileState::kRead:
      break;
  }
  return Status::kOk;
}

// Parses F when it was read in full (ARCHITECTURE.md's table: F accepted
// is what reads return): true when it is taken.
bool TakeFile(CopyParser& parser, const Image& image, CurrentCredential& state,
              const ReadDetail& detail) {
  return StateOf(state.file) == FileState::kRead &&
         parser.Parse(CopySource::kFile, image, &state.file, detail.fileReport);
}

// The read of a walked path: the file in the folder it led to, then (when
// the file is held, unreadable or refused) the journal beside it, and when
// that has gone, the file once more.
Status ReadLocated(Platform& platform, FileStatus located, Location* at, CopyParser& parser,
                   Image* image, CurrentCredential& state, const ReadDetail& detail,
                   std::int64_t caller) {
  if (located != FileStatus::kOk) {
    ScopedFile none(platform);
    state.file = ReadOpened(platform, none, located, image, caller);
  } else {
    state.file = ReadFileAt(platform, at, image, caller);
  }
  if (detail.state != nullptr) state.file.replaceable = Replaceable(image->bytes, image->size);
  Status ended = StatusEndingRead(state.file);
  if (ended != Status::kOk) return ended;
  if (located != FileStatus::kOk) return StatusOfOpen(located);
  TakeFile(parser, *image, state, detail);
  if (state.source == CopySource::kNone || detail.alwaysLookAtJournal) {
    // F is held, unreadable or refused: a save may be rewriting it, and
    // its new image is whole in J beside the real file.
    state.journalLookedAt = true;
    state.journal = ReadJournalAt(platform, *at, image, caller);
    if (StateOf(state.journal) == FileState::kRead &&
        !parser.Parse(CopySource::kJournal, *image, &state.journal, detail.journalReport)) {
      state.journal.prefixOfImage = PrefixOfImage(image->bytes, image->size);
    }
  }
  if (state.source == CopySource::kNone && state.file.open != FileStatus::kHeld) {
    // J has gone too: a save finished meanwhile, and F is whole again.
    state.file = ReadFileAt(platform, at, image, caller);
    if (detail.state != nullptr) state.file.replaceable = Replaceable(image->bytes, image->size);
    ended = StatusEndingRead(state.file);
    if (ended != Status::kOk) return ended;
    TakeFile(parser, *image, state, detail);
  }
  // Whatever was taken is F's accepted image or J's whole one.
  assert(state.source == CopySource::kNone || state.parsed.verdict == FileVerdict::kAccepted);
  return StatusOfRead(state, parser.request());
}

// The read that walks the path, and keeps the verdict when it may. Out of
// line: only reads that keep no verdict, and those that meet a save, pay
// for its frame.
__attribute__((noinline)) Status ReadByWalk(Platform& platform, const char* path,
                                            CopyParser& parser, Image* image,
                                            CurrentCredential& state, const ReadDetail& detail,
                                            PathVerdict* verdict, std::int64_t caller) {
  if (verdict != nullptr) verdict->Forget();
  Location at(platform);
  const FileStatus located = Locate(platform, path, &at, detail.fault, detail.faultCapacity);
  const Status status = ReadLocated(platform, located, &at, parser, image, state, detail, caller);
  // The verdict names the file the walk took, for the user it walked as.
  if (verdict != nullptr && located == FileStatus::kOk && Keepable(at) &&
      state.source == CopySource::kFile && platform.Caller() == caller) {
    verdict->Keep(caller, state.file.device, state.file.inode);
  }
  return status;
}

}  // namespace

Status ReadCurrentCredential(Platform& platform, const char* path, const BodyKey& key,
                             const ReadResult& out, const ReadRequest& request,
                             const ReadDetail& detail, PathVerdict* verdict) {
  if (out.extra != nullptr && out.extraCapacity >= 1) out.extra[0] = 0;
  CurrentCredential unused;
  CurrentCredential& state = detail.state != nullptr ? *detail.state : unused;
  if (detail.state != nullptr) state = CurrentCredential();
  if (path[0] == 0) return Status::kNoPath;
  Image image;
  CopyParser parser(platform, key, out, request, state, detail);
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
      const Status ended = StatusEndingRead(state.file);
      if (ended != Status::kOk) return ended;
      if (state.file.device == device && state.file.inode == inode &&
          TakeFile(parser, image, state, detail)) {
        return StatusOfRead(state, request);
      }
    }
    // A link at the path, another file there, or a file held or refused:
    // the walk says more.
  }
  return ReadByWalk(platform, path, parser, &image, state, detail, verdict, caller);
}

}  // namespace credstore
