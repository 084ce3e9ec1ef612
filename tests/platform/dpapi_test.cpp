// Windows: key files protected by DPAPI, read as the plain file they
// protect, and the installation's key under the system's ProgramData.
#include <windows.h>
// After windows.h, which they need.
#include <dpapi.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "store/key_source.h"
#include "support/access.h"
#include "support/files.h"
#include "support/hex.h"
#include "tool/run_tool.h"

namespace credstore {
namespace {

using test::Bytes;

// A ring of two keys: a text key and a 32-byte one.
const std::string kRingText =
    "# newest first\r\nquietmoonfox\n"
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n";

// `plain` protected by the system in the scope asked for; empty when the
// system refuses.
Bytes Protect(const std::string& plain, bool machine) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{0, nullptr};
  const DWORD flags = CRYPTPROTECT_UI_FORBIDDEN | (machine ? CRYPTPROTECT_LOCAL_MACHINE : 0);
  if (::CryptProtectData(&in, L"credstore key", nullptr, nullptr, nullptr, flags, &out) == FALSE) {
    return {};
  }
  Bytes blob(out.pbData, out.pbData + out.cbData);
  ::LocalFree(out.pbData);
  return blob;
}

// The identifiers of a ring's keys in its order, as hex.
std::string Ids(const KeyRing& ring) {
  std::string ids;
  for (std::int32_t i = 0; i < ring.count(); ++i) {
    ids += test::ToHex(ring.key(i).asGiven.id, kKeyIdSize) + (ring.key(i).text ? "t " : "b ");
  }
  return ids;
}

class Dpapi : public ::testing::Test {
 protected:
  Status Read(const Bytes& bytes, KeyRing* ring) {
    const std::string path = dir_.File("key");
    test::WriteAll(path, bytes);
    EXPECT_TRUE(test::MakeOwnerOnly(path));
    return KeyRingFromKeyFile(SystemPlatform(), path.c_str(), nullptr, ring);
  }
  test::TempDir dir_;
};

// Either scope opens to the same ring as the plain file; the body key of a
// public build's ring comes with it.
TEST_F(Dpapi, ABlobOfEitherScopeReadsAsThePlainFile) {
  KeyRing plain;
  ASSERT_EQ(Read(Bytes(kRingText.begin(), kRingText.end()), &plain), Status::kOk);
  ASSERT_EQ(plain.count(), 2);
  for (const bool machine : {false, true}) {
    const Bytes blob = Protect(kRingText, machine);
    if (blob.empty()) {
      GTEST_SKIP() << "the system's CryptProtectData refuses the " << (machine ? "machine" : "user")
                   << " scope";
    }
    KeyRing ring;
    ASSERT_EQ(Read(blob, &ring), Status::kOk) << "machine " << machine;
    EXPECT_EQ(Ids(ring), Ids(plain));
    ASSERT_TRUE(ring.HasBody());
    EXPECT_EQ(std::memcmp(&ring.body(), &plain.body(), sizeof(BodyKey)), 0);
  }
}

// A blob the system cannot open is refused, never taken as the key file's
// own bytes; so is one that opens to more than a key file holds, or to
// nothing.
TEST_F(Dpapi, ABlobThatDoesNotOpenIsRefused) {
  Bytes blob = Protect(kRingText, false);
  if (blob.empty()) GTEST_SKIP() << "the system's CryptProtectData refuses the user scope";
  Bytes flipped = blob;
  flipped[flipped.size() - 5] ^= 0x01;
  KeyRing ring;
  EXPECT_EQ(Read(flipped, &ring), Status::kKeyFileRefused);
  EXPECT_EQ(ring.count(), 0);

  Platform& platform = SystemPlatform();
  std::uint8_t out[kMaxKeyFileSize];
  const auto n = static_cast<std::int32_t>(blob.size());
  EXPECT_EQ(platform.Unprotect(blob.data(), n, out, sizeof out),
            static_cast<std::int32_t>(kRingText.size()));
  EXPECT_EQ(std::memcmp(out, kRingText.data(), kRingText.size()), 0);
  EXPECT_EQ(platform.Unprotect(blob.data(), n, out, static_cast<std::int32_t>(kRingText.size())),
            static_cast<std::int32_t>(kRingText.size()))
      << "exactly the capacity fits";
  EXPECT_EQ(
      platform.Unprotect(blob.data(), n, out, static_cast<std::int32_t>(kRingText.size()) - 1), -1);
  const Bytes empty = Protect("", false);
  ASSERT_FALSE(empty.empty());
  EXPECT_EQ(
      platform.Unprotect(empty.data(), static_cast<std::int32_t>(empty.size()), out, sizeof out),
      -1);
  // The plain file's bytes are no blob: 0, and they are the key file.
  EXPECT_EQ(platform.Unprotect(reinterpret_cast<const std::uint8_t*>(kRingText.data()),
                               static_cast<std::int32_t>(kRingText.size()), out, sizeof out),
            0);
  // A blob's first 20 bytes alone, the rest cut off.
  EXPECT_EQ(platform.Unprotect(blob.data(), 20, out, sizeof out), -1);
}

std::string ProgramData() {
  char folder[MAX_PATH];
  EXPECT_TRUE(SUCCEEDED(
      ::SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)));
  return folder;
}

// The system's ProgramData, whatever the environment says it is.
TEST(InstalledKey, IsCredstoreKeyUnderTheSystemsProgramData) {
  Platform& platform = SystemPlatform();
  const std::string want = ProgramData() + "\\credstore\\key";
  char saved[MAX_PATH] = "";
  const DWORD had = ::GetEnvironmentVariableA("ProgramData", saved, sizeof saved);
  ASSERT_NE(::SetEnvironmentVariableA("ProgramData", "C:\\elsewhere"), FALSE);
  char path[kKeyPathCapacity];
  const bool named = platform.InstalledKeyFile(0, path, sizeof path);
  ::SetEnvironmentVariableA("ProgramData", had > 0 ? saved : nullptr);
  ASSERT_TRUE(named);
  EXPECT_EQ(std::string(path), want);
  EXPECT_FALSE(platform.InstalledKeyFile(1, path, sizeof path));
  EXPECT_FALSE(platform.InstalledKeyFile(0, path, static_cast<std::int32_t>(want.size())))
      << "no room for the terminator";
  EXPECT_TRUE(platform.InstalledKeyFile(0, path, static_cast<std::int32_t>(want.size()) + 1));
}

// Removes the installation's key and its folder when the test ends.
struct Uninstall {
  std::filesystem::path folder;
  ~Uninstall() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// What a public build calls: a protected key at the installation's place
// (this prefix's ProgramData, a throw-away one) is the ring, whether the
// test put it there or the tool's key protect did, folder and all.
TEST(InstalledKey, AProtectedKeyThereIsTheInstallationsRing) {
  const Bytes blob = Protect(kRingText, true);
  if (blob.empty()) GTEST_SKIP() << "the system's CryptProtectData refuses the machine scope";
  const std::filesystem::path folder = std::filesystem::path(ProgramData()) / "credstore";
  const std::filesystem::path key = folder / "key";
  if (std::filesystem::exists(folder)) GTEST_SKIP() << folder.string() << " is there already";
  const Uninstall uninstall{folder};
  KeyRing plain;
  ASSERT_TRUE(KeyRingFromFileBytes(reinterpret_cast<const std::uint8_t*>(kRingText.data()),
                                   kRingText.size(), nullptr, &plain));
  EXPECT_EQ(InstalledKeyRing(SystemPlatform(), &plain), Status::kNoKey);
  ASSERT_TRUE(KeyRingFromFileBytes(reinterpret_cast<const std::uint8_t*>(kRingText.data()),
                                   kRingText.size(), nullptr, &plain));

  std::filesystem::create_directories(folder);
  test::WriteAll(key.string(), blob);
  ASSERT_TRUE(test::MakeOwnerOnly(key.string()));
  KeyRing ring;
  char where[kKeyPathCapacity] = "";
  ASSERT_EQ(InstalledKeyRing(SystemPlatform(), &ring, where), Status::kOk);
  EXPECT_EQ(std::string(where), key.string());
  EXPECT_EQ(Ids(ring), Ids(plain));
  std::filesystem::remove_all(folder);

  test::TempDir dir;
  const std::string keyFile = dir.File("ring.key");
  test::WriteAll(keyFile, Bytes(kRingText.begin(), kRingText.end()));
  ASSERT_TRUE(test::MakeOwnerOnly(keyFile));
  const test::Outcome protect = test::Tool({"key", "protect", "--machine", keyFile});
  ASSERT_EQ(protect.status, 0) << protect.err;
  EXPECT_NE(protect.out.find(key.string() + ": 2 keys of"), std::string::npos) << protect.out;
  KeyRing installed;
  ASSERT_EQ(InstalledKeyRing(SystemPlatform(), &installed, where), Status::kOk);
  EXPECT_EQ(Ids(installed), Ids(plain));
  const Bytes written = test::ReadAll(key.string());
  EXPECT_EQ(std::search(written.begin(), written.end(), kRingText.begin(), kRingText.end()),
            written.end());
  const test::Outcome shown = test::Tool({"key"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("key file: " + key.string()), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find(test::ToHex(plain.key(1).asGiven.id, kKeyIdSize)), std::string::npos);
  std::filesystem::remove_all(folder);
  const test::Outcome none = test::Tool({"key"});
  EXPECT_EQ(none.status, 3);
  EXPECT_NE(none.err.find("no key installed"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace credstore
