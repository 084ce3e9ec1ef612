// credstore rekey: moves format-2 files to the newest key of a ring (the
// one --key-file names, or the keys in use), or files from the key in
// --from-key-file to the key this run uses.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "command.h"
#include "crypto/blowfish.h"
#include "crypto/bytes.h"
#include "files.h"
#include "options.h"
#include "output.h"
#include "refusal.h"
#include "secrets.h"
#include "store/credential_store.h"
#include "store/format2_image.h"

namespace credstore::tool {
namespace {

struct RekeyWords {
  Operands operands;
  const char* fromKeyFile = nullptr;  // the key the files are under now
  const char* keyFile = nullptr;      // format 2's new key
};

// Keeps the user ID, the extra text and the password's digest (format 1)
// or verifier, salt and parameters (format 2): no password is needed.
// The write replaces exactly what was read, all or nothing.
int RunRekey(const char* path, const RekeyWords& args) {
  FileKeys old;
  if (!LoadKeyFile(args.fromKeyFile, &old)) return kError;
  std::uint8_t digest[kMd5DigestSize];
  std::uint8_t verifier[kVerifierSize];
  const WipeOnExit<std::uint8_t[kMd5DigestSize]> forgetDigest(digest);
  const WipeOnExit<std::uint8_t[kVerifierSize]> forgetVerifier(verifier);
  Parsed p =
      Parse(path, old.format1() ? old.cipher() : HostBodyKey(), digest, false, old.ring, verifier);
  const WipeOnExit<Parsed> forget(p);
  const Refusal refusal = Refusal::Of(p);
  if (p.state.source == CopySource::kNone && !refusal) {
    return SayStatus(path, static_cast<int>(p.status), false);
  }
  const bool format2 = p.state.parsed.format == 2;
  if (p.state.source != CopySource::kNone && !format2 && !old.format1()) {
    std::fprintf(stderr,
                 "credstore: %s: refused: a format-1 file, and %s holds a 32-byte key, which "
                 "only format 2 uses\n",
                 Printable(path).c_str(), Printable(args.fromKeyFile).c_str());
    return kNo;
  }
  if (refusal.cause() == Refusal::Cause::kNoTexts ||
      (format2 && p.state.parsed.refused == Status::kOtherKey)) {
    std::fprintf(stderr, "credstore: %s: refused: does not decode under the key in %s\n",
                 Printable(path).c_str(), Printable(args.fromKeyFile).c_str());
    return kNo;
  }
  if (refusal) return Explain(path, p);
  if (format2) {
    std::uint8_t image[kFile2Size];
    if (!ResealFormat2Image(ToolPlatform(), KeyRingInUse(), p.image, p.userId, p.extra, verifier,
                            image)) {
      return PathError(path, "the system gave no random bytes");
    }
    return Replace(path, p, image, kFile2Size);
  }
  std::uint8_t image[kFileSize];
  SealFormat1Credential(HostBodyKey(), static_cast<std::uint32_t>(std::time(nullptr)), p.userId,
                        digest, p.extra, image);
  return Replace(path, p, image, kFileSize);
}

// The name of the ring the files move within, for a person.
std::string RingName(const RekeyWords& args) {
  if (args.keyFile != nullptr) return Printable(args.keyFile);
  return BuildHasKey() ? "this build's key" : "the installation's keys";
}

// Within one ring: a format-2 file, opened with whichever of the ring's
// keys it names, is sealed again under the newest (the first), keeping
// its verifier, salt and parameters; one under the newest already is not
// written. Format 1 has a single key: nothing to move within.
int RunRingRekey(const char* path, const RekeyWords& args) {
  const KeyRing& ring = KeyRingInUse();
  std::uint8_t verifier[kVerifierSize];
  const WipeOnExit<std::uint8_t[kVerifierSize]> forgetVerifier(verifier);
  Parsed p = Parse(path, HostBodyKey(), nullptr, false, ring, verifier);
  const WipeOnExit<Parsed> forget(p);
  const Refusal refusal = Refusal::Of(p);
  const int format = p.state.source != CopySource::kNone ? p.state.parsed.format : p.report.format;
  if (format == 1) {
    std::fprintf(stderr,
                 "credstore: %s: refused: a format-1 file: format 1 has one key, so there is no "
                 "newer one to move it to; a deployment rotates its keys in format 2 (credstore "
                 "migrate moves a file there)\n",
                 Printable(path).c_str());
    return kNo;
  }
  if (p.state.source == CopySource::kNone && !refusal) {
    return SayStatus(path, static_cast<int>(p.status), false);
  }
  if (refusal) return Explain(path, p);
  if (ring.count() == 0) return SayStatus(path, CREDSTORE_STATUS_NO_KEY, false);
  const KeyBytes* newest = nullptr;
  const Status made = ring.KeyOfForm(0, SaveFormOf(ring.key(0)), &newest);
  if (made != Status::kOk) return SayStatus(path, static_cast<int>(made), false);
  const FileReport& taken = p.state.source == CopySource::kFile ? p.report : p.journalReport;
  if (ConstantTimeEqual(taken.keyId, newest->id, kKeyIdSize)) {
    std::fprintf(stderr, "credstore: %s: already under the newest key of %s; left as it is\n",
                 Printable(path).c_str(), RingName(args).c_str());
    return kSuccess;
  }
  std::uint8_t image[kFile2Size];
  if (!ResealFormat2Image(ToolPlatform(), ring, p.image, p.userId, p.extra, verifier, image)) {
    return PathError(path, "the system gave no random bytes");
  }
  return Replace(path, p, image, kFile2Size);
}

int MainRekey(const Command& command, const Invocation& words) {
  RekeyWords args;
  const Option options[] = {Text("from-key-file", &args.fromKeyFile),
                            Text("key-file", &args.keyFile)};
  return RunCommand(
      command, words, options, &args.operands, &args.keyFile, NoMisuse, [&](const char* path) {
        return args.fromKeyFile != nullptr ? RunRekey(path, args) : RunRingRekey(path, args);
      });
}

const char kUsage[] =
    "usage: credstore [--file PATH] rekey [--from-key-file KEYFILE] [--key-file RING]\n"
    "                 [FILE...]\n"
    "Without --from-key-file: moves the file (or each FILE), a format-2 one,\n"
    "to the newest (first) key of RING, or of the keys in use (this build's,\n"
    "or the installation's): opened with whichever key of the ring it names,\n"
    "sealed again under the newest, keeping its verifier, salt and parameters.\n"
    "A file under the newest already is not written; one under a key in none\n"
    "of the ring's is refused; a format-1 file is refused (format 1 has one\n"
    "key: migrate moves it to format 2). With --from-key-file: re-encrypts\n"
    "from the key in KEYFILE, a format-1 file to this build's key keeping\n"
    "the user ID, extra text and the password's digest, a format-2 file to\n"
    "the newest key in use (RING's with --key-file). No password is needed.\n"
    "Each file with the same all-or-nothing save as SaveCredential; a file\n"
    "saved again since it was read is left alone. A key file holds one key a\n"
    "line, newest first: 12 lowercase letters or 64 hex digits (or is exactly\n"
    "32 bytes), and may be read by its owner only.\n";

}  // namespace

const Command kRekeyCommand = Command("rekey", kUsage, MainRekey).ManyFiles();

}  // namespace credstore::tool
