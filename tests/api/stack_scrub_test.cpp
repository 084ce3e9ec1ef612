// After each public call returns, the stack it ran on holds no copy of the
// password, its digest or the decrypted record (the key schedule is a
// constant of the build, in read-only data). Built
// against a copy of the library compiled as the release build compiles it, where the
// compiler keeps temporaries that no wipe in the source reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "credstore/credstore.h"
#include "crypto/blowfish.h"
#include "crypto/md5.h"
#include "store/credential_store.h"
#include "support/files.h"
#include "support/test_key.h"

namespace credstore {
namespace {

using test::Bytes;

constexpr std::size_t kScanned = 48 * 1024;
const char kPassword[] = "correct horse battery staple";

// Copies the bytes below this function's frame, the stack the last call
// used, into `out` (kScanned bytes, allocated beforehand). Optimised like
// the rest of this file, it keeps nothing of its own down there.
__attribute__((noinline)) void StackBelow(unsigned char* out) {
  const auto* top = static_cast<const volatile unsigned char*>(__builtin_frame_address(0));
  const auto size = static_cast<std::ptrdiff_t>(kScanned);
  for (std::ptrdiff_t i = 0; i < size; ++i) out[i] = top[i - size];
}

// Zeroes the stack below, so nothing the test itself left there counts.
__attribute__((noinline)) void WipeBelow() {
  static void* (*volatile wipe)(void*, int, std::size_t) = std::memset;
  unsigned char area[kScanned];
  wipe(area, 0, sizeof area);
}

// Leaves a copy of `d` in its frame, as the compiler's temporaries do.
__attribute__((noinline)) void Leak(const std::uint8_t* d) {
  volatile std::uint8_t copy[16];
  for (int i = 0; i < 16; ++i) copy[i] = d[i];
  (void)copy[0];
}

// Secrets of 8 bytes or more, each looked for in windows of 8.
struct Secret {
  std::string what;
  Bytes bytes;
};

std::string Found(const Bytes& stack, const std::vector<Secret>& secrets) {
  for (const Secret& s : secrets) {
    for (std::size_t at = 0; at + 8 <= s.bytes.size(); at += 4) {
      if (std::search(stack.begin(), stack.end(), s.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      s.bytes.begin() + static_cast<std::ptrdiff_t>(at) + 8) != stack.end()) {
        return s.what + " (bytes " + std::to_string(at) + "-" + std::to_string(at + 7) + ")";
      }
    }
  }
  return "";
}

// Runs on a thread of its own, whose whole stack is mapped.
TEST(StackScrub, NoSecretSurvivesAPublicCall) {
  std::thread([] {
    test::TempDir dir;
    const std::string path = dir.File("cred.bin");
    ASSERT_NE(SetCredentialFilePath(path.c_str()), nullptr);
    ASSERT_EQ(SaveCredential("alice", kPassword, "team blue"), 1);

    // What an attacker would look for in the stack, worked out on the heap.
    const auto secretsOfTheFile = [&] {
      std::vector<Secret> secrets;
      secrets.push_back({"the password", Bytes(kPassword, kPassword + sizeof kPassword - 1)});
      Bytes digest(16);
      Md5Digest(kPassword, sizeof kPassword - 1, digest.data());
      secrets.push_back({"the password's digest", digest});
      const Bytes file = test::ReadAll(path);
      Bytes record(kRecordSize);
      test::kTestKey.DecryptBuffer(file.data() + kHeaderSize, record.data(), kRecordSize);
      secrets.push_back({"the decrypted record", record});
      return secrets;
    };

    static char userId[40], extra[40];
    const struct {
      const char* name;
      int (*call)();
    } kCalls[] = {
        {"SaveCredential", [] { return SaveCredential("alice", kPassword, "team blue"); }},
        {"VerifyCredential", [] { return VerifyCredential("alice", kPassword, nullptr); }},
        {"LoadCredential", [] { return LoadCredential(userId, 40, extra, 40); }},
        {"MatchUserIdAndExtra", [] { return MatchUserIdAndExtra("alice", "team blue"); }},
        {"DeleteCredentialFile", [] { return DeleteCredentialFile(); }},
    };
    Bytes stack(kScanned);
    {
      // The scan finds what a returned call left behind.
      const std::vector<Secret> secrets = secretsOfTheFile();
      WipeBelow();
      Leak(secrets[1].bytes.data());
      StackBelow(stack.data());
      ASSERT_EQ(Found(stack, secrets), "the password's digest (bytes 0-7)");
    }
    for (const auto& c : kCalls) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(SaveCredential("alice", kPassword, "team blue"), 1);
      // The file the call reads, or (for the save) the one it writes within
      // the same second, gives the record to look for.
      const std::vector<Secret> secrets = secretsOfTheFile();
      WipeBelow();
      const int result = c.call();
      StackBelow(stack.data());
      ASSERT_EQ(result, 1);
      EXPECT_EQ(Found(stack, secrets), "") << "left in dead stack after " << c.name;
    }
  }).join();
}

}  // namespace
}  // namespace credstore
