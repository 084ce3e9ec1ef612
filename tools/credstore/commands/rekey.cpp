// credstore rekey: moves files from the key in a key file to the key this
// run uses: format 1 to this build's key, format 2 to this build's or the
// one --key-file names.
#include <cstdio>
#include <cstring>
#include <ctime>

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

int MainRekey(const Command& command, const Invocation& words) {
  RekeyWords args;
  const Option options[] = {Text("from-key-file", &args.fromKeyFile),
                            Text("key-file", &args.keyFile)};
  return RunCommand(
      command, words, options, &args.operands, &args.keyFile,
      [&] { return args.fromKeyFile == nullptr ? "rekey needs --from-key-file KEYFILE" : nullptr; },
      [&](const char* path) { return RunRekey(path, args); });
}

const char kUsage[] =
    "usage: credstore [--file PATH] rekey --from-key-file KEYFILE [--key-file NEWKEY]\n"
    "                 [FILE...]\n"
    "Re-encrypts the file (or each FILE) from the key in KEYFILE: a format-1\n"
    "file to this build's key, keeping the user ID, the extra text and the\n"
    "password's digest; a format-2 file to this build's key or the one in\n"
    "NEWKEY, keeping its verifier, salt and parameters. No password is needed.\n"
    "Each file with the same all-or-nothing save as SaveCredential; a file\n"
    "saved again since it was read is left alone. A key file holds 12\n"
    "lowercase letters and an optional newline (either format), or 32 bytes\n"
    "(format 2 only), and may be read by its owner only.\n";

}  // namespace

const Command kRekeyCommand = Command("rekey", kUsage, MainRekey).ManyFiles();

}  // namespace credstore::tool
