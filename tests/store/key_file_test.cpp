// Key files: the bytes that make a key (32 raw bytes, or a text key of 12
// letters against text_key.txt), and the rules a key file is read under.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "store/key_source.h"
#include "support/access.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/test_key.h"
#include "test_vectors.h"

namespace credstore {
namespace {

using test::Bytes;

// The keys of a text key, against text_key.txt (hashlib and the reference
// Argon2 tool): its 1.2.0 form and its stretched form, whose identifier
// costs a guess one Argon2id of 64 MiB.
TEST(KeyFiles, BytesAndTextKeys) {
  const std::vector<std::string> vector = test::DataLines(k_text_key_txt);
  ASSERT_EQ(vector.size(), 5u);
  SealingKey key;
  const std::string text(reinterpret_cast<const char*>(test::kTestKeyBytes), 12);
  for (const std::string& file : {text, text + "\n"}) {
    ASSERT_TRUE(SealingKeyFromFileBytes(reinterpret_cast<const std::uint8_t*>(file.data()),
                                        file.size(), &key));
    EXPECT_EQ(key.text, 1);
    EXPECT_EQ(test::ToHex(key.asGiven.bytes, 32), vector[0]);
    EXPECT_EQ(test::ToHex(key.asGiven.id, 8), vector[1]);
    EXPECT_EQ(test::ToHex(key.stretched.bytes, 32), vector[2]);
    EXPECT_EQ(test::ToHex(key.stretched.id, 8), vector[3]);
  }
  // The tests' build key: the same key the build made of the letters, and
  // the same stretched form, made when first needed.
  const SealingKey& built = DeploymentSealingKey();
  EXPECT_EQ(test::ToHex(built.asGiven.bytes, 32), vector[0]);
  EXPECT_EQ(test::ToHex(built.asGiven.id, 8), vector[1]);
  const KeyBytes* stretched = nullptr;
  ASSERT_EQ(KeyOfForm(built, kKeyStretched, &stretched), Status::kOk);
  EXPECT_EQ(test::ToHex(stretched->bytes, 32), vector[2]);
  EXPECT_EQ(test::ToHex(stretched->id, 8), vector[3]);
  // A 32-byte key has no stretched form.
  std::uint8_t counting32[32];
  for (int i = 0; i < 32; ++i) counting32[i] = static_cast<std::uint8_t>(i);
  SealingKey counting;
  ASSERT_TRUE(SealingKeyFromFileBytes(counting32, sizeof counting32, &counting));
  EXPECT_EQ(counting.text, 0);
  EXPECT_EQ(KeyOfForm(counting, kKeyStretched, &stretched), Status::kOtherKey);
  for (const std::string& bad :
       {std::string(), std::string("zendopaxilu"), text + "\n\n", std::string("Zendopaxilum"),
        std::string(31, 'k'), std::string(33, 'k'), text + "\r\n"}) {
    EXPECT_FALSE(SealingKeyFromFileBytes(reinterpret_cast<const std::uint8_t*>(bad.data()),
                                         bad.size(), &key))
        << bad.size();
  }
}

TEST(KeyFiles, ReadUnderTheCredentialFilesRules) {
  test::TempDir dir;
  const std::string path = dir.File("key");
  SealingKey key;
  EXPECT_EQ(SealingKeyFromKeyFile(SystemPlatform(), path.c_str(), &key), Status::kNoSuchFile);
  test::WriteAll(path, Bytes(32, 7));
  ASSERT_TRUE(test::MakeOwnerOnly(path));
  ASSERT_EQ(SealingKeyFromKeyFile(SystemPlatform(), path.c_str(), &key), Status::kOk);
  EXPECT_EQ(key.asGiven.bytes[31], 7);
  // Others may read it: the mode's bits, or Windows' DACL.
  ASSERT_TRUE(test::LetEveryoneRead(path));
  EXPECT_EQ(SealingKeyFromKeyFile(SystemPlatform(), path.c_str(), &key), Status::kKeyFileRefused);
  ASSERT_TRUE(test::MakeOwnerOnly(path));
  test::WriteAll(path, Bytes(65, 'a'));
  EXPECT_EQ(SealingKeyFromKeyFile(SystemPlatform(), path.c_str(), &key), Status::kKeyFileRefused);
  test::WriteAll(path, Bytes(20, 'a'));
  EXPECT_EQ(SealingKeyFromKeyFile(SystemPlatform(), path.c_str(), &key), Status::kKeyFileRefused);
#ifndef _WIN32
  test::WriteAll(path, Bytes(32, 7));
  chmod(path.c_str(), 0640);
  EXPECT_EQ(SealingKeyFromKeyFile(SystemPlatform(), path.c_str(), &key), Status::kKeyFileRefused);
  chmod(path.c_str(), 0602);
  EXPECT_EQ(SealingKeyFromKeyFile(SystemPlatform(), path.c_str(), &key), Status::kWritableByOthers);
  chmod(path.c_str(), 0600);
  const std::string link = dir.File("link");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(SealingKeyFromKeyFile(SystemPlatform(), link.c_str(), &key), Status::kOk);
  EXPECT_EQ(SealingKeyFromKeyFile(SystemPlatform(), dir.path().string().c_str(), &key),
            Status::kNotRegular);
#endif
}

}  // namespace
}  // namespace credstore
