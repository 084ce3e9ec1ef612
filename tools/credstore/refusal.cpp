/*
 * Works out why a read would not take a file already looked at, as a cause to branch on and words
 * for a person. When no copy was taken, Of goes through the file's open, trust, read and parse
 * results in that order and stops at the first that explains it. When one was taken, it asks
 * whether a read refuses that copy, then whether its fields decode. The other factories build the
 * same value for a caller that already knows the cause.
 */
#include "refusal.h"

#include <string>
#include <utility>

#include "files.h"
#include "output.h"

namespace credstore::tool {

namespace {

// The parser's verdict on a file's bytes, for a person.
std::string BadBytes(FileVerdict verdict, const FileReport& report) {
  switch (verdict) {
    case FileVerdict::kAccepted:
      return "accepted";
    case FileVerdict::kShortHeader:
      return "file is " + std::to_string(report.bytesParsed) +
             " bytes: shorter than the 32-byte header";
    case FileVerdict::kBadMagic:
      // Tested before the position of a difference, since a text without a 0 byte has no end to
      // report.
      if (!report.headerHasTerminator) return "header holds no 0 byte: the magic text never ends";
      return "magic text differs at byte " + std::to_string(report.magicDiffersAt);
    case FileVerdict::kNoBody:
      return "file is 32 bytes: no body after the header";
    case FileVerdict::kDigestMismatch:
      return "body digest does not match the header";
  }
  return "refused";
}

const char* NotReadWords(Status refused) {
  switch (refused) {
    case Status::kOtherKey:
      return "sealed under another key (format 2: its key identifier is not this key's); give "
             "the key with --key-file";
    case Status::kDamaged:
      return "damaged: the tag does not prove the sealed body; save the credential again";
    case Status::kKdfParametersRefused:
      return "its key-derivation parameters are past the limits (at most 16 passes, 1 GiB of "
             "memory, one lane), or their memory could not be had";
    case Status::kUnsupportedFormat:
      return "its format version or key derivation is one this version does not know";
    case Status::kFormatRefused:
      return "format 1, older than the minimum format set";
    // A status without words of its own gets the plain word below, so the result is never null and
    // can become a std::string.
    default:
      break;
  }
  return "refused";
}

}  // namespace

Refusal Refusal::NotRead(Status refused) { return {Cause::kNotRead, NotReadWords(refused)}; }

Refusal Refusal::NoTexts() {
  return {Cause::kNoTexts, "the fields do not decode as texts: probably written under another key"};
}

Refusal Refusal::Untrusted(std::string way) { return {Cause::kUntrusted, std::move(way)}; }

Refusal Refusal::Of(const Parsed& p) {
  if (p.state.source == CopySource::kNone) {
    // A file that cannot be opened is no refusal: its status words it.
    const CopyState& file = p.state.file;
    if (file.open != FileStatus::kOk) return {Cause::kNone, ""};
    // TrustRule may return null for a file that is trusted, and a std::string cannot be made from
    // null, so trust is tested before the call.
    if (file.trust != FileTrust::kTrusted) return Untrusted(TrustRule(file.trust));
    if (file.pseudo) return Untrusted(TrustRule(FileTrust::kPseudoFile));
    if (file.readFailed) return {Cause::kReadFailed, "reading it failed"};
    return {Cause::kBadBytes, BadBytes(file.verdict, p.report)};
  }
  if (p.state.parsed.refused != Status::kOk) return NotRead(p.state.parsed.refused);
  // The report must belong to the copy taken: for a source other than kFile, the file's own report
  // describes different bytes.
  const FileReport& taken = p.state.source == CopySource::kFile ? p.report : p.journalReport;
  if (!taken.fieldsDecode) return NoTexts();
  return {Cause::kNone, ""};
}

}  // namespace credstore::tool
