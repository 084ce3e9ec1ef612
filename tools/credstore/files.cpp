#include "files.h"

#include <string>

namespace credstore::tool {

Parsed Parse(const char* path, const BodyKey& key, std::uint8_t* digestOut, bool showJournal) {
  Parsed p{};
  std::uint8_t unwanted[kMd5DigestSize];
  ReadDetail detail;
  detail.state = &p.state;
  detail.fileReport = &p.report;
  detail.journalReport = &p.journalReport;
  detail.alwaysLookAtJournal = showJournal;
  p.status = ReadCurrentCredential(
      SystemPlatform(), path, key,
      {p.userId, kFieldSize, digestOut != nullptr ? digestOut : unwanted, p.extra, kFieldSize},
      detail);
  SecureWipe(unwanted, sizeof unwanted);
  return p;
}

// The report of the copy whose refusal decides: the file's.
const char* FileRefusal(const CopyState& copy, const FileReport& report, char (&buffer)[96]) {
  if (copy.trust != FileTrust::kTrusted) return TrustRule(copy.trust);
  if (copy.pseudo) return TrustRule(FileTrust::kPseudoFile);
  if (copy.readFailed) return "reading it failed";
  return Reason(copy.verdict, report, buffer);
}

// Why a parsed file is refused, or null when reads take a copy of it that
// decodes. A file that cannot be opened is no refusal (see IsSystemError).
const char* Refusal(const Parsed& p, char (&buffer)[96]) {
  if (p.state.source == CopySource::kNone) {
    if (p.state.file.open != FileStatus::kOk) return nullptr;
    return FileRefusal(p.state.file, p.report, buffer);
  }
  if (!p.report.fieldsDecode && p.state.source == CopySource::kFile) return kOtherKey;
  if (p.state.source == CopySource::kJournal && !p.journalReport.fieldsDecode) return kOtherKey;
  return nullptr;
}

// A look at the file that found no credential to take, or one that does
// not decode: why, on standard error.
int Explain(const char* path, const Parsed& p) {
  if (p.status == Status::kJournalInTheWay) return ExplainJournalInTheWay(path);
  char buffer[96];
  const std::string way = p.status == Status::kUnsafeFolder ? UnsafeWay(path) : "";
  const char* refusal = way.empty() ? Refusal(p, buffer) : way.c_str();
  if (refusal == nullptr) {
    return PathError(path, DescribeCredentialStatus(static_cast<int>(p.status)));
  }
  std::fprintf(stderr, "credstore: %s: refused: %s\n", Printable(path).c_str(), refusal);
  return kNo;
}

}  // namespace credstore::tool
