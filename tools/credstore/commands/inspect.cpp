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
#include "options.h"
#include "output.h"
#include "secrets.h"
#include "store/credential_store.h"
#include "store/format2_image.h"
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

// Format 2's header, for a person: the key derivation and its cost.
std::string KdfLine(const FileReport& r) {
  return std::string(r.kdfId == 1 ? "Argon2id (version 0x13)"
                                  : "unknown (" + std::to_string(r.kdfId) + ")") +
         ", " + std::to_string(r.passes) + " passes over " + std::to_string(r.memoryKiB) +
         " KiB, " + std::to_string(r.lanes) + (r.lanes == 1 ? " lane" : " lanes");
}

struct InspectWords {
  Operands operands;
  bool json = false;
  const char* keyFile = nullptr;  // the key to look under: either format's
};

int RunInspect(const char* path, const InspectWords& args) {
  FileKeys keys;
  if (args.keyFile != nullptr && !LoadKeyFile(args.keyFile, &keys)) return kError;
  // A 32-byte key is format 2's alone: format 1 stays under this build's.
  const BodyKey& key = args.keyFile != nullptr && keys.format1 ? keys.cipher : DeploymentBodyKey();
  const SealingKey& sealing = args.keyFile != nullptr ? keys.sealing : DeploymentSealingKey();
  const char* keySource = args.keyFile != nullptr ? "key file" : "build";
  Parsed p = Parse(path, key, nullptr, /*showJournal=*/true, sealing);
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
  // Format 2's header was read once the digest matched.
  const bool format2 = magicOk && r.format == 2;
  const bool format2Header = format2 && r.digestMatches;
  if (args.json) {
    std::string out = "{\"file\": " + Json(path);
    if (!unknown) out += ", \"size\": " + std::to_string(size);
    out += ", \"key_fingerprint\": \"" + Fingerprint(key) + "\"";
    if (headerRead) out += ", \"magic_valid\": " + Json(magicOk);
    if (magicOk) out += ", \"format\": " + std::to_string(r.format);
    if (format2Header) {
      out += ", \"kdf\": {\"algorithm\": " +
             std::string(r.kdfId == 1 ? "\"argon2id13\"" : std::to_string(r.kdfId)) +
             ", \"passes\": " + std::to_string(r.passes) +
             ", \"memory_kib\": " + std::to_string(r.memoryKiB) +
             ", \"lanes\": " + std::to_string(r.lanes) + "}";
      out += ", \"key_id\": \"" + Hex(r.keyId, sizeof r.keyId) + "\"";
      out += ", \"key_matches\": " + Json(r.keyIdMatches);
    }
    out += ", \"key_source\": \"" + std::string(keySource) + "\"";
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
    if (magicOk) std::printf("format: %d\n", static_cast<int>(r.format));
    if (magicOk) {
      const int usual = format2 ? kFile2Size - kHeaderSize : kRecordSize;
      std::printf("body: %d bytes read (%s %d)\n", static_cast<int>(r.bodyLength),
                  r.bodyLength == usual ? "the usual" : "not the usual", usual);
    }
    if (magicOk && r.bodyLength > 0) {
      std::printf("body digest: %s\n", r.digestMatches ? "matches the header" : "does not match");
    }
    if (format2Header) {
      std::printf("key derivation: %s\n", KdfLine(r).c_str());
      std::printf("key id: %s (%s)\n", Hex(r.keyId, sizeof r.keyId).c_str(),
                  r.keyIdMatches ? (args.keyFile != nullptr ? "the key file's" : "this build's key")
                                 : "not the key given: sealed under another key");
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

// --key-file is inspect's own: the library's calls are not made.
int MainInspect(const Command& command, const Invocation& words) {
  InspectWords args;
  const Option options[] = {Flag("json", &args.json), Text("key-file", &args.keyFile)};
  return RunCommand(command, words, options, &args.operands, nullptr, NoMisuse,
                    [&](const char* path) { return RunInspect(path, args); });
}

const char kUsage[] =
    "usage: credstore [--file PATH] inspect [--json] [--key-file KEYFILE] [FILE...]\n"
    "Explains the file (or each FILE): size, the key's fingerprint, magic text,\n"
    "format, body length and digest, format 2's key derivation and key id, the\n"
    "journal beside it and which copy reads take, the stored texts, and the\n"
    "rule that refuses it if one does; under the key in KEYFILE instead of this\n"
    "build's with --key-file (12 letters: either format; 32 bytes: format 2).\n"
    "Never shows the digest or verifier of the password. --json prints one JSON\n"
    "object a file.\n";

}  // namespace

const Command kInspectCommand = Command("inspect", kUsage, MainInspect).ManyFiles();

}  // namespace credstore::tool
