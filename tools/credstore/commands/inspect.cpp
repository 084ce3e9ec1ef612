// The command that explains a file to a person or a script: what reads
// find in it, or why they refuse it, under the keys in use or a key file's.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "command.h"
#include "credstore/credstore.h"
#include "crypto/blowfish.h"
#include "files.h"
#include "options.h"
#include "output.h"
#include "policy.h"
#include "refusal.h"
#include "secrets.h"
#include "store/credential_store.h"
#include "store/format2_image.h"
#include "store/key_source.h"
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
  PolicyWords policy;             // a policy to hold the file to
  bool Checks() const { return policy.format != 0 || policy.ProfileGiven(); }
};

// What inspect says of a file, each fact once, with the condition that it
// is known; both forms print the facts they have in their own order.
enum Topic {
  kFile,
  kOwner,
  kOthersRead,
  kSize,
  kKeyFingerprint,
  kKeySource,
  kMagic,
  kFormat,
  kBody,
  kBodyDigest,
  kKdf,
  kKeyId,
  kJournal,
  kReadsTake,
  kTexts,
  kVerdict,
  kPolicy,
  kTopics
};

struct Fact {
  bool known = false;
  std::string json;  // its members, or empty: not in the JSON
  std::string text;  // its lines, or empty: not in the text
};

constexpr Topic kJsonOrder[] = {kFile,      kSize,    kKeyFingerprint, kMagic, kFormat,
                                kKdf,       kKeyId,   kKeySource,      kBody,  kBodyDigest,
                                kReadsTake, kJournal, kOthersRead,     kOwner, kTexts,
                                kVerdict,   kPolicy};
constexpr Topic kTextOrder[] = {kFile,      kOwner, kOthersRead, kSize,  kKeyFingerprint, kMagic,
                                kFormat,    kBody,  kBodyDigest, kKdf,   kKeyId,          kJournal,
                                kReadsTake, kTexts, kVerdict,    kPolicy};

struct Facts {
  Fact of[kTopics];
  void Add(Topic topic, std::string json, std::string text) {
    of[topic] = {true, std::move(json), std::move(text)};
  }
};

// Where the keys a read was given came from, for a person and for JSON.
struct KeySource {
  std::string text;  // "in KEYFILE", "of this build", "of the installation"
  const char* json;  // "key file", "build", "installation"
  bool file;         // a key file's
  bool build;        // this build's own key: a ring of one
};

KeySource SourceOf(const char* keyFile) {
  if (keyFile != nullptr) return {"in " + Printable(keyFile), "key file", true, false};
  if (BuildHasKey()) return {"of this build", "build", false, true};
  return {"of the installation", "installation", false, false};
}

// Which key of a ring opened a format-2 file (`index`, 0 the newest).
std::string RingKey(std::int32_t index, std::int32_t count, const KeySource& source) {
  if (source.build) return "this build's key";
  return "key " + std::to_string(index + 1) + " of " + std::to_string(count) + " " + source.text;
}

// Of a format-2 file opened by no key of the ring: "in none of the 3
// keys in KEYFILE" when the ring has none of the key the file names, or
// empty when something else stopped the read first.
std::string NoRingKey(const Parsed& p, std::int32_t count, const KeySource& source) {
  const bool otherKey =
      p.state.source == CopySource::kFile && p.state.parsed.refused == Status::kOtherKey;
  if (!otherKey) return "";
  if (source.build) return "not this build's key";
  if (count == 1) return "not the key " + source.text;
  return "in none of the " + std::to_string(count) + " keys " + source.text;
}

Facts Gather(const char* path, const Parsed& p, const BodyKey& key, const KeySource& bodySource,
             const KeyRing& ring, const KeySource& ringSource, const Refusal& refusal) {
  Facts facts;
  const FileReport& r = p.report;
  const CopyState& file = p.state.file;
  const bool parsed =
      file.open == FileStatus::kOk && file.trust == FileTrust::kTrusted && !file.readFailed;
  const bool headerRead = parsed && file.verdict != FileVerdict::kShortHeader;
  const bool magicOk = headerRead && file.verdict != FileVerdict::kBadMagic;
  // Format 2's header was read once the digest matched.
  const bool format2 = magicOk && r.format == 2;
  const bool format2Header = format2 && r.digestMatches;

  facts.Add(kFile, "\"file\": " + Json(path), "file: " + Printable(path));
  if (file.owner >= 0) {
    const std::string name = UserName(file.owner);
    facts.Add(
        kOwner,
        "\"owner\": " + std::to_string(file.owner) + ", " + JsonMember("owner_name", name.c_str()),
        "owner: " + (name.empty() ? "" : Printable(name.c_str()) + " ") + "(uid " +
            std::to_string(static_cast<long long>(file.owner)) + ")");
  }
  if (parsed) {
    facts.Add(kOthersRead, "\"others_may_read\": " + Json(file.othersRead),
              file.othersRead ? "warning: group or others may read it; whoever reads it can test "
                                "guesses against the password offline (chmod 600 it)"
                              : "");
  }
  std::error_code unknown;
  const auto size = std::filesystem::file_size(path, unknown);
  if (!unknown) {
    facts.Add(kSize, "\"size\": " + std::to_string(size),
              "size: " + std::to_string(static_cast<unsigned long long>(size)) + " bytes" +
                  (size > static_cast<std::uintmax_t>(kMaxFileRead)
                       ? " (the reader looks at the first 432)"
                       : ""));
  }
  // The fingerprint of the key the read used: format 1's body key, or the
  // identifier of the ring's key that opened a format-2 file.
  const std::string id = Hex(r.keyId, sizeof r.keyId);
  const bool opened = format2Header && r.keyIndex >= 0;
  const std::string none = format2Header ? NoRingKey(p, ring.count(), ringSource) : "";
  if (format2) {
    facts.Add(kKeyFingerprint,
              "\"key_fingerprint\": " + (opened ? "\"" + id + "\"" : std::string("null")),
              "key fingerprint: " +
                  (opened         ? id + " (" + RingKey(r.keyIndex, ring.count(), ringSource) + ")"
                   : none.empty() ? std::string("none: no key opened it")
                                  : "none: the file's key id is " + none));
  } else if (IsNoBodyKey(key)) {
    facts.Add(kKeyFingerprint, "\"key_fingerprint\": null",
              "key fingerprint: none: this build has no key for format 1, and none is installed");
  } else {
    const char* whose = bodySource.file    ? " (from the key file)"
                        : bodySource.build ? " (this build's key)"
                                           : " (the installation's key)";
    facts.Add(kKeyFingerprint, "\"key_fingerprint\": \"" + Fingerprint(key) + "\"",
              "key fingerprint: " + Fingerprint(key) + whose);
  }
  facts.Add(kKeySource,
            std::string("\"key_source\": \"") + (format2 ? ringSource : bodySource).json + "\"",
            "");
  if (headerRead) {
    facts.Add(kMagic, "\"magic_valid\": " + Json(magicOk),
              std::string("magic text: ") + (magicOk ? "valid" : "invalid"));
  }
  if (magicOk) {
    const int usual = format2 ? kFile2Size - kHeaderSize : kRecordSize;
    facts.Add(kFormat, "\"format\": " + std::to_string(r.format),
              "format: " + std::to_string(r.format));
    facts.Add(kBody, "\"body_length\": " + std::to_string(r.bodyLength),
              "body: " + std::to_string(r.bodyLength) + " bytes read (" +
                  (r.bodyLength == usual ? "the usual " : "not the usual ") +
                  std::to_string(usual) + ")");
  }
  if (magicOk && r.bodyLength > 0) {
    facts.Add(
        kBodyDigest, "\"digest_matches\": " + Json(r.digestMatches),
        std::string("body digest: ") + (r.digestMatches ? "matches the header" : "does not match"));
  }
  if (format2Header) {
    facts.Add(kKdf,
              "\"kdf\": {\"algorithm\": " +
                  std::string(r.kdfId == 1 ? "\"argon2id13\"" : std::to_string(r.kdfId)) +
                  ", \"passes\": " + std::to_string(r.passes) + ", \"memory_kib\": " +
                  std::to_string(r.memoryKiB) + ", \"lanes\": " + std::to_string(r.lanes) + "}",
              "key derivation: " + KdfLine(r));
    facts.Add(kKeyId,
              "\"key_id\": \"" + id + "\", \"key_matches\": " + Json(r.keyIdMatches) +
                  ", \"key_position\": " +
                  (opened ? std::to_string(r.keyIndex + 1) : std::string("null")) +
                  ", \"ring_keys\": " + std::to_string(ring.count()),
              "key id: " + id + " (" +
                  (opened         ? RingKey(r.keyIndex, ring.count(), ringSource)
                   : none.empty() ? std::string("not opened")
                                  : none + ": sealed under another key") +
                  ")");
  }
  facts.Add(kJournal, "\"journal\": \"" + JournalState(p) + "\"",
            "journal: " + JournalLine(path, p));
  const CopySource source = p.state.source;
  facts.Add(kReadsTake,
            std::string("\"reads_take\": \"") +
                (source == CopySource::kFile      ? "file"
                 : source == CopySource::kJournal ? "journal"
                                                  : "none") +
                "\"",
            std::string("reads take: ") +
                (source == CopySource::kFile ? "the file"
                 : source == CopySource::kJournal
                     ? "the journal: the file is refused, and an interrupted save left its new "
                       "image there; the next save settles it"
                     : "nothing"));
  if (source != CopySource::kNone && !refusal) {
    const FileReport& taken = source == CopySource::kFile ? r : p.journalReport;
    facts.Add(kTexts, JsonMember("user_id", p.userId) + ", " + JsonMember("extra", p.extra),
              "user id: " + std::to_string(taken.userIdLength) + " bytes, " + Shown(p.userId) +
                  "\nextra text: " + std::to_string(taken.extraLength) + " bytes, " +
                  Shown(p.extra));
  }
  facts.Add(kVerdict,
            refusal ? "\"verdict\": \"refused\", \"reason\": " + Json(refusal.words())
                    : "\"verdict\": \"accepted\"",
            refusal ? std::string("verdict: refused: ") + refusal.words() : "verdict: accepted");
  return facts;
}

// The Argon2id parameters saves under the policy `words` name write.
KdfParameters ProfileOf(const PolicyWords& words) {
  return words.passes != 0 ? KdfParameters{words.passes, words.memory, 1}
         : words.strong    ? kStrongKdf
                           : kDefaultKdf;
}

// Why an accepted file is below the policy `words` name (format, Argon2id
// parameters, the ring's newest key and the form saves write it in), as
// a verify that upgrades judges it; empty when it meets it.
std::vector<std::string> BelowPolicy(const Parsed& p, const PolicyWords& words, const KeyRing& ring,
                                     const KeySource& ringSource) {
  std::vector<std::string> why;
  const FileReport& r = p.state.source == CopySource::kJournal ? p.journalReport : p.report;
  const int format = words.format != 0 ? words.format : 2;
  if (format == 1) return why;
  if (r.format == 1) {
    why.push_back("format 1");
    return why;
  }
  const KdfParameters want = ProfileOf(words);
  if (r.passes < want.passes) {
    why.push_back("t=" + std::to_string(r.passes) + " below " + std::to_string(want.passes));
  }
  if (r.memoryKiB < want.memoryKiB) {
    why.push_back("m=" + std::to_string(r.memoryKiB) + " KiB below " +
                  std::to_string(want.memoryKiB));
  }
  if (ring.count() > 0 && r.keyIndex > 0) {
    why.push_back("under " + RingKey(r.keyIndex, ring.count(), ringSource) + ", not the newest");
  } else if (ring.count() > 0 && r.keyIndex == 0 && r.keyForm != SaveFormOf(ring.key(0))) {
    why.push_back("under the newest key's older form, not the one saves write");
  }
  return why;
}

// The policy check's fact: met, or each reason it is not.
void AddPolicy(Facts* facts, const PolicyWords& words, const Refusal& refusal,
               const std::vector<std::string>& why) {
  const int format = words.format != 0 ? words.format : 2;
  std::string target = "format " + std::to_string(format);
  if (format == 2) {
    const KdfParameters want = ProfileOf(words);
    target += ", " + KdfWords(want.passes, want.memoryKiB) + ", the newest key";
  }
  std::string json = "\"policy\": " + Json(target.c_str()) + ", \"policy_met\": ";
  std::string text = "policy (" + target + "): ";
  if (refusal) {
    facts->Add(kPolicy, json + "false, \"policy_reasons\": [\"refused\"]",
               text + "not met: the file is refused");
    return;
  }
  if (why.empty()) {
    facts->Add(kPolicy, json + "true", text + "met");
    return;
  }
  std::string list, words2;
  for (const std::string& reason : why) {
    list += (list.empty() ? "" : ", ") + Json(reason.c_str());
    words2 += (words2.empty() ? "" : "; ") + reason;
  }
  facts->Add(kPolicy, json + "false, \"policy_reasons\": [" + list + "]",
             text + "not met: " + words2);
}

// One JSON object, on one line.
void PrintJson(const Facts& facts) {
  std::string out = "{";
  for (const Topic topic : kJsonOrder) {
    const Fact& fact = facts.of[topic];
    if (!fact.known || fact.json.empty()) continue;
    if (out.size() > 1) out += ", ";
    out += fact.json;
  }
  std::printf("%s}\n", out.c_str());
}

// A line (or two) a fact.
void PrintText(const Facts& facts) {
  for (const Topic topic : kTextOrder) {
    const Fact& fact = facts.of[topic];
    if (fact.known && !fact.text.empty()) std::printf("%s\n", fact.text.c_str());
  }
}

int RunInspect(const char* path, const InspectWords& args) {
  FileKeys keys;
  if (args.keyFile != nullptr && !LoadKeyFile(args.keyFile, &keys)) return kError;
  // A 32-byte key is format 2's alone: format 1 stays under the process's
  // (this build's, or the installation's on a public build).
  const bool bodyFromFile = args.keyFile != nullptr && keys.format1();
  const BodyKey& key = bodyFromFile ? keys.cipher() : HostBodyKey();
  const KeySource bodySource = SourceOf(bodyFromFile ? args.keyFile : nullptr);
  const KeyRing& sealing = args.keyFile != nullptr ? keys.ring : KeyRingInUse();
  const KeySource ringSource = SourceOf(args.keyFile);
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
  const Refusal refusal =
      p.status == Status::kUnsafeFolder ? Refusal::Untrusted(UnsafeWay(path)) : Refusal::Of(p);
  Facts facts = Gather(path, p, key, bodySource, sealing, ringSource, refusal);
  std::vector<std::string> below;
  if (args.Checks()) {
    if (!refusal) below = BelowPolicy(p, args.policy, sealing, ringSource);
    AddPolicy(&facts, args.policy, refusal, below);
  }
  if (args.json) {
    PrintJson(facts);
  } else {
    PrintText(facts);
  }
  // The texts are the credential's: gone with the command.
  for (Fact& fact : facts.of) {
    SecureWipe(&fact.json[0], fact.json.size());
    SecureWipe(&fact.text[0], fact.text.size());
  }
  return refusal || !below.empty() ? kNo : kSuccess;
}

// --key-file is inspect's own: the library's calls are not made.
int MainInspect(const Command& command, const Invocation& words) {
  InspectWords args;
  const Option options[] = {Flag("json", &args.json),   Text("key-file", &args.keyFile),
                            FormatOption(&args.policy), StrongOption(&args.policy),
                            PassesOption(&args.policy), MemoryOption(&args.policy)};
  return RunCommand(
      command, words, options, &args.operands, nullptr, [&] { return ProfileMisuse(args.policy); },
      [&](const char* path) { return RunInspect(path, args); });
}

const char kUsage[] =
    "usage: credstore [--file PATH] inspect [--json] [--key-file KEYFILE]\n"
    "                 [--format 1|2 [--strong | --passes N --memory KIB]] [FILE...]\n"
    "Explains the file (or each FILE): size, the fingerprint of the key that\n"
    "read it (format 1: its body key's; format 2: the identifier of the ring's\n"
    "key that opened it, and which key of the ring), magic text, format, body\n"
    "length and digest, format 2's key derivation and key id, the journal\n"
    "beside it and which copy reads take, the stored texts, and the rule that\n"
    "refuses it if one does; under the keys in KEYFILE instead of this build's\n"
    "(or the installation's) with --key-file (12 letters: either format; 64\n"
    "hex digits or 32 bytes: format 2). Never shows the digest or verifier of\n"
    "the password. --json prints one JSON object a file.\n"
    "With --format (--strong, --passes and --memory name format 2's parameters:\n"
    "2 passes over 19 MiB, 3 over 64 MiB, N over KIB KiB) it also says whether\n"
    "each file meets that policy, as a verify that upgrades judges it: format 2,\n"
    "at least those passes and memory, under the newest key of the ring; and\n"
    "why not (\"format 1\", \"t=2 below 3\", \"under key 2 of 2 ..., not the\n"
    "newest\"). Exit 0 when every file meets it, 1 when one does not or is\n"
    "refused, 2 on an error, 3 when one is missing.\n";

}  // namespace

const Command kInspectCommand = Command("inspect", kUsage, MainInspect).ManyFiles();

}  // namespace credstore::tool
