// A public build's first call reads the installation's key file inside the
// export: the key's bytes, its text and the schedule made of it must not
// stay in the dead stack once the call returns. Against a public copy of
// the library compiled as a release build compiles it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "credstore/credstore.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/key_ring.h"
#include "support/secret_scan.h"
#include "support/stack_scan.h"
#include "support/test_key.h"

namespace credstore {
namespace {

using test::Bytes;

char userIdOut[40], extraOut[40];
const struct {
  const char* name;
  int (*call)();
} kCalls[] = {
    {"SaveCredential", [] { return SaveCredential("alice", "pw", "team blue"); }},
    {"VerifyCredential", [] { return VerifyCredential("alice", "pw", nullptr); }},
    {"LoadCredential", [] { return LoadCredential(userIdOut, 40, extraOut, 40); }},
    {"MatchUserIdAndExtra", [] { return MatchUserIdAndExtra("alice", "team blue"); }},
};

TEST(PublicBuildScrub, TheFirstCallLeavesNoKeyInTheStack) {
  std::thread([] {
    test::TempDir dir;
    Bytes sealing(32);
    for (int i = 0; i < 32; ++i) sealing[i] = static_cast<std::uint8_t>(0x5a ^ (i * 7));
    const std::string hex = test::ToHex(sealing.data(), sealing.size());
    const std::string text = hex + "\nzendopaxilum\n";
    const std::string credentials = dir.File("credentials");
    ASSERT_EQ(mkdir(credentials.c_str(), 0700), 0);
    const std::string key = credentials + "/credstore-key";
    test::WriteAll(key, Bytes(text.begin(), text.end()));
    ASSERT_EQ(chmod(key.c_str(), 0400), 0);
    ASSERT_EQ(setenv("CREDENTIALS_DIRECTORY", credentials.c_str(), 1), 0);
    const std::string path = dir.File("cred.bin");
    ASSERT_NE(SetCredentialFilePath(path.c_str()), nullptr);
    ASSERT_EQ(SaveCredential("alice", "pw", "team blue"), 1);

    const test::Ring ring = test::Ring::Of(text);
    ASSERT_TRUE(ring.parsed());
    const auto* schedule = reinterpret_cast<const std::uint8_t*>(&test::kTestKey);
    const std::vector<test::Secret> secrets = {
        {"the 32-byte key", sealing},
        {"the key file's text", Bytes(text.begin(), text.end())},
        {"the text key's format-2 key",
         Bytes(ring->key(1).asGiven.bytes, ring->key(1).asGiven.bytes + 32)},
        {"format 1's key schedule", Bytes(schedule, schedule + sizeof test::kTestKey)},
    };
    Bytes stack(test::kScanned);
    for (const auto& c : kCalls) {
      SCOPED_TRACE(c.name);
      // Forgotten, so this call reads the installation's key again.
      ASSERT_EQ(SetCredentialKeyFile(nullptr), 1);
      test::WipeBelow();
      const int result = c.call();
      test::StackBelow(stack.data());
      ASSERT_EQ(result, 1) << GetCredentialStatus();
      EXPECT_EQ(test::Found(stack, secrets), "") << "left in dead stack after " << c.name;
    }
  }).join();
}

}  // namespace
}  // namespace credstore
