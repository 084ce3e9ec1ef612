#include "files.h"

#include <string>

#include "refusal.h"
#include "store/format2_image.h"

namespace credstore::tool {

namespace {
Platform* toolPlatform = nullptr;
}  // namespace

Platform& ToolPlatform() { return toolPlatform != nullptr ? *toolPlatform : SystemPlatform(); }
void UseToolPlatform(Platform* platform) { toolPlatform = platform; }

// The read writes the digest through the buffers it is handed.
Parsed Parse(const char* path, const BodyKey& key,
             std::uint8_t* digestOut,  // NOLINT(readability-non-const-parameter)
             bool showJournal, const KeyRing& sealing,
             std::uint8_t* verifierOut) {  // NOLINT(readability-non-const-parameter)
  Parsed p{};
  std::uint8_t unwanted[kMd5DigestSize];
  ReadDetail detail;
  detail.state = &p.state;
  detail.fileReport = &p.report;
  detail.journalReport = &p.journalReport;
  detail.alwaysLookAtJournal = showJournal;
  detail.taken = p.image;
  detail.takenSize = &p.imageSize;
  const ReadResult read = {p.userId, kFieldSize, digestOut != nullptr ? digestOut : unwanted,
                           p.extra,  kFieldSize, verifierOut};
  ReadRequest request;
  request.sealing = &sealing;
  p.status = ReadCurrentCredential(ToolPlatform(), path, key, read, request, detail);
  SecureWipe(unwanted, sizeof unwanted);
  return p;
}

int Replace(const char* path, const Parsed& p, const std::uint8_t* bytes, std::int32_t size) {
  const Status written =
      WriteCredentialImage(ToolPlatform(), path, bytes, size, nullptr, p.image, p.imageSize);
  if (written == Status::kOk) return kSuccess;
  if (written == Status::kHeld) {
    std::fprintf(stderr,
                 "credstore: %s: saved again, or held, since it was read; nothing changed: try "
                 "again\n",
                 Printable(path).c_str());
    return kError;
  }
  return SayStatus(path, static_cast<int>(written), true);
}

int CheckUpdateTarget(const char* path, bool warnOthersRead, int* format, bool* strong) {
  Parsed p = Parse(path, HostBodyKey());
  const WipeOnExit<Parsed> forget(p);
  const CopyState& file = p.state.file;
  if (format != nullptr) {
    // The format of the copy reads take, or of the file's magic field when
    // it does not decode here (a format-2 file under another key).
    *format = p.state.source != CopySource::kNone ? p.state.parsed.format : p.report.format;
  }
  if (strong != nullptr) {
    // Format 2's memory, as the store's parser read it from the copy taken.
    const FileReport& taken = p.state.source == CopySource::kFile ? p.report : p.journalReport;
    *strong = p.state.source != CopySource::kNone && p.state.parsed.format == 2 &&
              taken.memoryKiB >= kStrongKdf.memoryKiB;
  }
  if (file.open != FileStatus::kOk) return -1;
  // The writer's own refusals, said before a password is asked for.
  const Status refused = UpdateRefusal(p.state);
  if (refused != Status::kOk) {
    const bool trusted = file.trust == FileTrust::kTrusted;
    return SayStatus(path, static_cast<int>(trusted ? refused : p.status), true);
  }
  if (warnOthersRead && file.othersRead) WarnOthersMayRead(path);
  return -1;
}

namespace {

// A format-2 file's refusal in format 2's terms, where format 1's would
// guess: its key identifier names the key for certain, and a tag that
// fails is not a digest that differs. Null for the words every format has.
const char* Format2Refusal(const Parsed& p, int status) {
  if (p.report.format != 2) return nullptr;
  static const Refusal otherKey = Refusal::NotRead(Status::kOtherKey);
  static const Refusal damaged = Refusal::NotRead(Status::kDamaged);
  if (status == CREDSTORE_STATUS_OTHER_KEY) return otherKey.words();
  if (status == CREDSTORE_STATUS_DAMAGED && p.state.parsed.refused == Status::kDamaged) {
    return damaged.words();
  }
  return nullptr;
}

}  // namespace

int Explain(const char* path, const Parsed& p) {
  int status = static_cast<int>(p.status);
  // A look that passed no field check: fields that do not decode are
  // what a read that checks them calls another key.
  if ((status == CREDSTORE_STATUS_OK || status == CREDSTORE_STATUS_TEXT_TRUNCATED) &&
      Refusal::Of(p).cause() == Refusal::Cause::kNoTexts) {
    status = CREDSTORE_STATUS_OTHER_KEY;
  }
  const char* words = Format2Refusal(p, status);
  if (words == nullptr) return SayStatus(path, status, false);
  std::fprintf(stderr, "credstore: %s: refused: %s\n", Printable(path).c_str(), words);
  return kNo;
}

int ExplainStatus(const char* path) {
  const int status = GetCredentialStatus();
  if (status == CREDSTORE_STATUS_DAMAGED || status == CREDSTORE_STATUS_OTHER_KEY) {
    // Which check refused it: the store's read keeps the file's report.
    Parsed p = Parse(path, HostBodyKey());
    const WipeOnExit<Parsed> forget(p);
    const char* words = Format2Refusal(p, status);
    if (words != nullptr) {
      std::fprintf(stderr, "credstore: %s: refused: %s\n", Printable(path).c_str(), words);
      return kNo;
    }
  }
  return SayStatus(path, status, false);
}

}  // namespace credstore::tool
