// credstore migrate: moves files to format 2 without their passwords.
#include <cstdio>
#include <cstring>

#include "command.h"
#include "credstore/credstore.h"
#include "crypto/bytes.h"
#include "files.h"
#include "output.h"
#include "store/format2_image.h"

namespace credstore::tool {
namespace {

// The verifier is made of the stored digest, so the password is not
// needed; the key is the one format 2 uses in this run (--key-file or
// this build's). The write replaces exactly what was read.
int RunMigrate(const char* path, const Arguments& args) {
  std::uint8_t digest[kMd5DigestSize];
  Parsed p = Parse(path, DeploymentBodyKey(), digest);
  const WipeOnExit<Parsed> forget(p);
  const WipeOnExit<std::uint8_t[kMd5DigestSize]> forgetDigest(digest);
  char buffer[96];
  if (p.state.source == CopySource::kNone || Refusal(p, buffer) != nullptr) {
    return Explain(path, p);
  }
  if (p.state.parsed.format == 2) {
    std::fprintf(stderr, "credstore: %s: already format 2\n", Printable(path).c_str());
    return kSuccess;
  }
  if (std::strlen(p.userId) > static_cast<std::size_t>(kMaxFieldText) ||
      std::strlen(p.extra) > static_cast<std::size_t>(kMaxFieldText)) {
    std::fprintf(stderr, "credstore: %s: a stored text is 40 bytes; format 2 holds 39\n",
                 Printable(path).c_str());
    return kNo;
  }
  const KdfParameters& kdf = args.strong ? kStrongKdf : kDefaultKdf;
  std::uint8_t salt[kSaltSize];
  std::uint8_t verifier[kVerifierSize];
  std::uint8_t image[kFile2Size];
  const WipeOnExit<std::uint8_t[kVerifierSize]> forgetVerifier(verifier);
  if (!ToolPlatform().Random(salt, sizeof salt)) {
    return PathError(path, "the system gave no random bytes");
  }
  if (!DeriveVerifier(digest, salt, kdf, verifier)) {
    return PathError(path, "the key derivation's memory could not be had");
  }
  if (!SealFormat2Image(ToolPlatform(), SealingKeyInUse(), {p.userId, p.extra, verifier, salt, kdf},
                        image)) {
    return PathError(path, "the system gave no random bytes");
  }
  return Replace(path, p, image, kFile2Size);
}

const char* const kOptions[] = {"key-file=", "strong", nullptr};

const char kUsage[] =
    "usage: credstore [--file PATH] migrate [--key-file KEYFILE] [--strong] [FILE...]\n"
    "Moves the file (or each FILE) from format 1 to format 2, keeping the user\n"
    "ID, the extra text and the password (its verifier is made of the stored\n"
    "digest, so no password is needed): Argon2id with 2 passes over 19 MiB\n"
    "(--strong: 3 over 64 MiB), sealed under this build's key or the key in\n"
    "KEYFILE. Each file with the same all-or-nothing save as SaveCredential;\n"
    "a file saved again since it was read is left alone. A format-2 file is\n"
    "left as it is.\n";

}  // namespace

const Command kMigrateCommand = {"migrate", kUsage,  kOptions,   0,
                                 0,         "",      RunMigrate, /*manyFiles=*/true,
                                 false,     nullptr, nullptr,    /*keyFileForLibrary=*/true};

}  // namespace credstore::tool
