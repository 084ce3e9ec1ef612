// The command that explains a file to a person or a script: what reads
// find in it, or why they refuse it, under this build's key or a key file's.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "command.h"
#include "credstore/credstore.h"
#include "crypto/blowfish.h"
#include "files.h"
#include "output.h"
#include "secrets.h"
#include "store/credential_store.h"
#include "terminal.h"

namespace credstore::tool {
namespace {

// The journal beside the file, in a word: none, whole, partial or foreign.
std::string JournalState(const Parsed& p) {
  const CopyState& j = p.state.journal;
  if (!p.state.journalLookedAt || j.open == FileStatus::kMissing) return "none";
  if (j.open == FileStatus::kOk && j.trust == FileTrust::kTrusted && !j.readFailed) {
    if (j.verdict == FileVerdict::kAccepted) return "whole";
    if (j.prefixOfImage) return "partial";
  }
  return "foreign";
}

// The journal, for a person: what it is and whether reads take it.
std::string JournalLine(const char* path, const Parsed& p) {
  const std::string state = JournalState(p);
  const std::string name = Printable((std::string(path) + kJournalSuffix).c_str());
  if (state == "none") return "none";
  if (state == "whole") {
    return name + ": a whole image of an interrupted save" +
           (p.state.source == CopySource::kJournal ? ", which reads take"
                                                   : ", which reads ignore (the file is accepted)");
  }
  if (state == "partial") return name + ": the cut-short start of an interrupted save, ignored";
  return name + ": not an image of ours; reads ignore it, and saves stop at it";
}

int RunInspect(const char* path, const Arguments& args) {
  BlowfishCipher keyFromFile;
  if (args.keyFile != nullptr && !LoadKeyFile(args.keyFile, &keyFromFile)) return kError;
  const BodyKey& key = args.keyFile != nullptr ? keyFromFile : DeploymentBodyKey();
  Parsed p = Parse(path, key, nullptr, /*showJournal=*/true);
  const WipeOnExit<Parsed> forget(p);
  if (p.state.file.open != FileStatus::kOk && p.state.source == CopySource::kNone) {
    const int status = static_cast<int>(p.status);
    const bool missing = status == CREDSTORE_STATUS_NO_FILE || status == CREDSTORE_STATUS_NO_FOLDER;
    if (missing && args.json) {
      // A script that provisions asks "is it there yet?": an answer, not an error.
      std::printf("{\"file\": %s, \"verdict\": \"missing\", \"reason\": %s}\n", Json(path).c_str(),
                  Json(Words(path, status).c_str()).c_str());
      return kNoFile;
    }
    return SayStatus(path, status, false);
  }
  const FileReport& r = p.report;
  std::error_code unknown;
  const auto size = std::filesystem::file_size(path, unknown);
  char buffer[96];
  const std::string way = p.status == Status::kUnsafeFolder ? UnsafeWay(path) : "";
  const char* refusal = way.empty() ? Refusal(p, buffer) : way.c_str();
  const CopyState& file = p.state.file;
  const bool parsed =
      file.open == FileStatus::kOk && file.trust == FileTrust::kTrusted && !file.readFailed;
  const bool headerRead = parsed && file.verdict != FileVerdict::kShortHeader;
  const bool magicOk = headerRead && file.verdict != FileVerdict::kBadMagic;
  const bool accepted = p.state.source != CopySource::kNone;
  const char* takes = p.state.source == CopySource::kFile      ? "file"
                      : p.state.source == CopySource::kJournal ? "journal"
                                                               : "none";
  const std::string journalState = JournalState(p);
  if (args.json) {
    std::string out = "{\"file\": " + Json(path);
    if (!unknown) out += ", \"size\": " + std::to_string(size);
    out += ", \"key_fingerprint\": \"" + Fingerprint(key) + "\"";
    if (headerRead) out += ", \"magic_valid\": " + Json(magicOk);
    if (magicOk) out += ", \"body_length\": " + std::to_string(r.bodyLength);
    if (magicOk && r.bodyLength > 0) out += ", \"digest_matches\": " + Json(r.digestMatches);
    out += ", \"reads_take\": \"" + std::string(takes) + "\"";
    out += ", \"journal\": \"" + journalState + "\"";
    if (parsed) out += ", \"others_may_read\": " + Json(file.othersRead);
    if (file.owner >= 0) {
      out += ", \"owner\": " + std::to_string(file.owner) + ", " +
             JsonMember("owner_name", UserName(file.owner).c_str());
    }
    if (accepted && refusal == nullptr) {
      out += ", " + JsonMember("user_id", p.userId) + ", " + JsonMember("extra", p.extra);
    }
    out += ", \"verdict\": \"";
    out += refusal == nullptr ? "accepted\"" : "refused\", \"reason\": " + Json(refusal);
    std::printf("%s}\n", out.c_str());
    return refusal == nullptr ? kSuccess : kNo;
  }
  std::printf("file: %s\n", Printable(path).c_str());
  if (file.owner >= 0) {
    const std::string name = UserName(file.owner);
    std::printf("owner: %s(uid %lld)\n",
                name.empty() ? "" : (Printable(name.c_str()) + " ").c_str(),
                static_cast<long long>(file.owner));
  }
  if (parsed && file.othersRead) {
    std::printf(
        "warning: group or others may read it; whoever reads it can test guesses against the "
        "password offline (chmod 600 it)\n");
  }
  if (!unknown) {
    std::printf("size: %llu bytes%s\n", static_cast<unsigned long long>(size),
                size > static_cast<std::uintmax_t>(kMaxFileRead)
                    ? " (the reader looks at the first 432)"
                    : "");
  }
  std::printf("key fingerprint: %s%s\n", Fingerprint(key).c_str(),
              args.keyFile != nullptr ? " (from the key file)" : " (this build's key)");
  if (headerRead) {
    std::printf("magic text: %s\n", magicOk ? "valid" : "invalid");
    if (magicOk) {
      std::printf("body: %d bytes read%s\n", static_cast<int>(r.bodyLength),
                  r.bodyLength == kRecordSize ? " (the usual 176)" : " (not the usual 176)");
    }
    if (magicOk && r.bodyLength > 0) {
      std::printf("body digest: %s\n", r.digestMatches ? "matches the header" : "does not match");
    }
  }
  std::printf("journal: %s\n", JournalLine(path, p).c_str());
  std::printf("reads take: %s\n", p.state.source == CopySource::kFile ? "the file"
                                  : p.state.source == CopySource::kJournal
                                      ? "the journal: the file is refused, and "
                                        "an interrupted save left its new "
                                        "image there; the next save settles it"
                                      : "nothing");
  if (accepted && refusal == nullptr) {
    const FileReport& taken = p.state.source == CopySource::kFile ? r : p.journalReport;
    std::printf("user id: %d bytes, %s\n", static_cast<int>(taken.userIdLength),
                Shown(p.userId).c_str());
    std::printf("extra text: %d bytes, %s\n", static_cast<int>(taken.extraLength),
                Shown(p.extra).c_str());
  }
  if (refusal == nullptr) {
    std::printf("verdict: accepted\n");
    return kSuccess;
  }
  std::printf("verdict: refused: %s\n", refusal);
  return kNo;
}

const char* const kOptions[] = {"json", "key-file=", nullptr};

const char kUsage[] =
    "usage: credstore [--file PATH] inspect [--json] [--key-file KEYFILE] [FILE...]\n"
    "Explains the file (or each FILE): size, the key's fingerprint, magic text,\n"
    "body length and digest, the journal beside it and which copy reads take,\n"
    "the stored texts, and the rule that refuses it if one does; under the key\n"
    "in KEYFILE instead of this build's with --key-file. Never shows the digest\n"
    "of the password. --json prints one JSON object a file.\n";

}  // namespace

const Command kInspectCommand = {"inspect", kUsage, kOptions,   0,
                                 0,         "",     RunInspect, /*manyFiles=*/true};

}  // namespace credstore::tool
