// Random texts through SealFormat1Credential and WriteCredentialImage into
// memory, then parsed back: the same texts and the digest of the password.
#include <cstring>
#include <string>
#include <vector>

#include "crypto/md5.h"
#include "store/credential_store.h"
#include "support/fixed_clock.h"

// Any broken step of the round trip ends in __builtin_trap, which kills the process so that
// libFuzzer reports the input; a return of 0 means the input was handled.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace credstore;
  // Exactly 4 bytes are enough: all three texts are then empty.
  if (size < 4) return 0;
  std::uint32_t seed;
  std::memcpy(&seed, data, 4);
  // The rest holds user ID, password and extra text, split at 0 bytes.
  std::string parts[3];
  int part = 0;
  // After the seed, "a", 0, "b", 0, "c" gives "a", "b" and "c"; a third 0 ends the loop. No part
  // can hold a 0, so c_str() passes each one whole.
  for (std::size_t i = 4; i < size && part < 3; ++i) {
    if (data[i] == 0) {
      ++part;
    } else {
      parts[part] += static_cast<char>(data[i]);
    }
  }
  // The password is left uncut, since only its digest is sealed.
  for (std::string* text : {&parts[0], &parts[2]}) {
    if (text->size() > static_cast<std::size_t>(kMaxFieldText)) text->resize(kMaxFieldText);
  }

  std::uint8_t passwordDigest[kMd5DigestSize];
  Md5DigestOfText(parts[1].c_str(), passwordDigest);
  std::uint8_t image[kFileSize];
  SealFormat1Credential(DeploymentBodyKey(), seed, parts[0].c_str(), passwordDigest,
                        parts[2].c_str(), image);
  test::CapturingPlatform platform(0);
  std::vector<std::uint8_t> file;
  // The sink is static while file is new in each run, so it must be set before the write.
  test::CapturingPlatform::sink = &file;
  if (WriteCredentialImage(platform, "memory", image, kFileSize) != Status::kOk) {
    __builtin_trap();
  }
  if (file.size() != static_cast<std::size_t>(kFileSize)) __builtin_trap();

  char userId[kFieldSize], extra[kFieldSize];
  std::uint8_t digest[kMd5DigestSize], expected[kMd5DigestSize];
  if (ParseCredentialFile(platform, DeploymentBodyKey(), file.data(), kFileSize,
                          {userId, sizeof userId, digest, extra, sizeof extra})
          .verdict != FileVerdict::kAccepted) {
    __builtin_trap();
  }
  // Hashed by length here, but as zero-terminated text above, so the two MD5 entry points must
  // agree too.
  Md5Digest(parts[1].data(), static_cast<std::uint32_t>(parts[1].size()), expected);
  if (parts[0] != userId || parts[2] != extra || std::memcmp(digest, expected, 16) != 0) {
    __builtin_trap();
  }
  return 0;
}
