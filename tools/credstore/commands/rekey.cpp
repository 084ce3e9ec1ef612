// credstore rekey: moves files from the key in a key file to this build's.
#include <cstdio>
#include <ctime>

#include "command.h"
#include "crypto/blowfish.h"
#include "crypto/bytes.h"
#include "files.h"
#include "output.h"
#include "secrets.h"
#include "store/credential_store.h"

namespace credstore::tool {
namespace {

// Moves the file from the key in a key file to this build's key, keeping
// the user ID, the extra text and the password's digest, with the same
// all-or-nothing save as SaveCredential.
int RunRekey(const char* path, const Arguments& args) {
  BlowfishCipher oldKey;
  if (!LoadKeyFile(args.keyFile, &oldKey)) return kError;
  std::uint8_t digest[kMd5DigestSize];
  Parsed p = Parse(path, oldKey, digest);
  const WipeOnExit<Parsed> forget(p);
  char buffer[96];
  if (p.state.source == CopySource::kNone && Refusal(p, buffer) == nullptr) {
    SecureWipe(digest, sizeof digest);
    return SayStatus(path, static_cast<int>(p.status), false);
  }
  const char* refusal = Refusal(p, buffer);
  int status = kNo;
  if (refusal == kOtherKey) {
    std::fprintf(stderr, "credstore: %s: refused: does not decode under the key in %s\n",
                 Printable(path).c_str(), Printable(args.keyFile).c_str());
  } else if (refusal != nullptr) {
    status = Explain(path, p);
  } else {
    FillerRandom::Seed(static_cast<std::uint32_t>(std::time(nullptr)));
    CredentialRecord record;
    BuildCredentialRecordWithDigest(p.userId, digest, p.extra, &record);
    const Status written = WriteCredentialFile(SystemPlatform(), path, DeploymentBodyKey(), record);
    SecureWipe(&record, sizeof record);
    status = written == Status::kOk ? kSuccess : SayStatus(path, static_cast<int>(written), true);
  }
  SecureWipe(digest, sizeof digest);
  return status;
}

const char* NeedsKeyFile(const Arguments& args) {
  return args.keyFile == nullptr ? "rekey needs --from-key-file KEYFILE" : nullptr;
}

const char* const kOptions[] = {"from-key-file=", nullptr};

const char kUsage[] =
    "usage: credstore [--file PATH] rekey --from-key-file KEYFILE [FILE...]\n"
    "Re-encrypts the file (or each FILE) from the key in KEYFILE to this\n"
    "build's key, keeping the user ID, the extra text and the password's\n"
    "digest (no password is needed), each with the same all-or-nothing save as\n"
    "SaveCredential. A key file holds exactly 12 lowercase letters and an\n"
    "optional newline, and may be read by its owner only.\n";

}  // namespace

const Command kRekeyCommand = {"rekey", kUsage,   kOptions,           0,     0,
                               "",      RunRekey, /*manyFiles=*/true, false, NeedsKeyFile};

}  // namespace credstore::tool
