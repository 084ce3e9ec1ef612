// Key files: the bytes that make a ring (lines of text keys, checked
// against text_key.txt, and hex keys, or 32 raw bytes that are no such
// lines), and the rules a key file is read under.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include "credstore_installation.h"
#include "store/key_source.h"
#include "support/access.h"
#include "support/files.h"
#include "support/fixed_clock.h"
#include "support/hex.h"
#include "support/key_ring.h"
#include "support/test_key.h"
#include "test_vectors.h"

namespace credstore {
namespace {

using test::Bytes;

// The keys of a text key, against text_key.txt (hashlib and the reference
// Argon2 tool): its 1.2.0 form and its stretched form, whose identifier
// costs a guess one Argon2id of 64 MiB, made when first needed.
TEST(KeyFiles, BytesAndTextKeys) {
  const std::vector<std::string> vector = test::DataLines(k_text_key_txt);
  ASSERT_EQ(vector.size(), 5u);
  const std::string text(reinterpret_cast<const char*>(test::kTestKeyBytes), 12);
  const KeyBytes* stretched = nullptr;
  // The last: 32 bytes of text, a ring as any other, never a raw key.
  const std::string thirtyTwo = "# production key 1\n" + text + "\n";
  ASSERT_EQ(thirtyTwo.size(), 32u);
  for (const std::string& file :
       {text, text + "\n", text + "\r\n", "# the key\n\n" + text, thirtyTwo}) {
    const test::Ring ring = test::Ring::Of(file);
    ASSERT_TRUE(ring.parsed()) << file;
    ASSERT_EQ(ring->count(), 1);
    EXPECT_EQ(ring->key(0).text, 1);
    EXPECT_EQ(test::ToHex(ring->key(0).asGiven.bytes, 32), vector[0]);
    EXPECT_EQ(test::ToHex(ring->key(0).asGiven.id, 8), vector[1]);
    ASSERT_EQ(ring->KeyOfForm(0, kKeyStretched, &stretched), Status::kOk);
    EXPECT_EQ(test::ToHex(stretched->bytes, 32), vector[2]);
    EXPECT_EQ(test::ToHex(stretched->id, 8), vector[3]);
    // A text key keys format 1 too, as the build would with its letters.
    ASSERT_TRUE(ring->HasBody());
    EXPECT_EQ(std::memcmp(&ring->body(), &test::kTestKey, sizeof test::kTestKey), 0);
  }
  // The tests' build key: the same key the build made of the letters.
  const KeyRing& built = DeploymentKeyRing();
  ASSERT_EQ(built.count(), 1);
  EXPECT_EQ(test::ToHex(built.key(0).asGiven.bytes, 32), vector[0]);
  ASSERT_EQ(built.KeyOfForm(0, kKeyStretched, &stretched), Status::kOk);
  EXPECT_EQ(test::ToHex(stretched->id, 8), vector[3]);
  // On a build with a key, format 1 keeps the build's.
  const std::string other = "abcdefghijkl";
  const test::Ring kept = test::Ring::Of(reinterpret_cast<const std::uint8_t*>(other.data()),
                                         other.size(), &test::kTestKey);
  ASSERT_TRUE(kept.parsed());
  EXPECT_EQ(&kept->body(), &test::kTestKey);
  // A 32-byte key, raw or as hex, has no stretched form and keys no format 1.
  // 32 bytes that are no ring of lines are 1.2.0's raw key: bytes that
  // are no text, a text key's line then bytes that are none, and a lone
  // comment (a random key starts with '#' once in 256).
  std::uint8_t counting32[32];
  for (int i = 0; i < 32; ++i) counting32[i] = static_cast<std::uint8_t>(i);
  std::string lineThenBinary = text + "\n";
  lineThenBinary.resize(32, '\xff');
  const std::string comment = "#" + std::string(31, 'k');
  const test::Ring raw = test::Ring::Of(counting32, sizeof counting32);
  const test::Ring hex = test::Ring::Of(test::ToHex(counting32, 32) + "\n");
  const test::Ring rawLine = test::Ring::Of(lineThenBinary);
  const test::Ring rawComment = test::Ring::Of(comment);
  const struct {
    const test::Ring* ring;
    const std::uint8_t* bytes;
  } keys[] = {
      {&raw, counting32},
      {&hex, counting32},
      {&rawLine, reinterpret_cast<const std::uint8_t*>(lineThenBinary.data())},
      {&rawComment, reinterpret_cast<const std::uint8_t*>(comment.data())},
  };
  for (const auto& k : keys) {
    const test::Ring* ring = k.ring;
    ASSERT_TRUE(ring->parsed());
    ASSERT_EQ((*ring)->count(), 1);
    EXPECT_EQ((*ring)->key(0).text, 0);
    EXPECT_EQ(std::memcmp((*ring)->key(0).asGiven.bytes, k.bytes, 32), 0);
    EXPECT_EQ((*ring)->KeyOfForm(0, kKeyStretched, &stretched), Status::kOtherKey);
    EXPECT_FALSE((*ring)->HasBody());
    EXPECT_TRUE(IsNoBodyKey((*ring)->body()));
  }
}

// A ring: newest first, each key found by the identifier a file names,
// format 1's key the first text key; malformed files are no ring at all.
TEST(KeyFiles, RingsAndMalformedLines) {
  const std::string a(64, 'a'), b(64, 'b');
  const test::Ring ring =
      test::Ring::Of("# newest first\n" + a + "\nabcdefghijkl\n" + b + "\nzendopaxilum\n");
  ASSERT_TRUE(ring.parsed());
  ASSERT_EQ(ring->count(), 4);
  EXPECT_EQ(ring->key(0).asGiven.bytes[0], 0xaa);
  EXPECT_EQ(ring->key(2).asGiven.bytes[31], 0xbb);
  EXPECT_NE(std::memcmp(&ring->body(), &test::kTestKey, sizeof test::kTestKey), 0)
      << "format 1 takes the first text key, not the last";
  const KeyBytes* found = nullptr;
  std::int32_t index = -1;
  EXPECT_EQ(ring->Find(kKeyAsGiven, ring->key(2).asGiven.id, &found, &index), Status::kOk);
  EXPECT_EQ(index, 2);
  const std::uint8_t unknown[kKeyIdSize] = {1, 2, 3};
  EXPECT_EQ(ring->Find(kKeyAsGiven, unknown, &found, &index), Status::kOtherKey);
  EXPECT_EQ(KeyRing().Find(kKeyAsGiven, unknown, &found, &index), Status::kNoKey);

  std::string nine;
  for (int i = 0; i < kMaxRingKeys + 1; ++i) nine += std::string(63, 'c') + char('0' + i) + "\n";
  const struct {
    const char* why;
    std::string bytes;
  } bad[] = {
      {"empty", ""},
      {"only comments", "# nothing\n\n"},
      {"11 letters", "zendopaxilu"},
      {"a capital", "Zendopaxilum"},
      {"a space after the key", "zendopaxilum \n"},
      {"31 bytes", std::string(31, 'k')},
      {"33 bytes", std::string(33, 'k')},
      {"63 hex digits", std::string(63, 'a')},
      {"a non-hex digit", std::string(63, 'a') + "g"},
      {"a good line, then a bad one", a + "\nnot a key\n"},
      {"more keys than a ring holds", nine},
      {"a NUL in the line", std::string("zendopax\0lum", 12)},
  };
  for (const auto& c : bad) {
    const test::Ring r = test::Ring::Of(c.bytes);
    EXPECT_FALSE(r.parsed()) << c.why;
    EXPECT_EQ(r->count(), 0) << c.why;
  }
}

TEST(KeyFiles, ReadUnderTheCredentialFilesRules) {
  test::TempDir dir;
  const std::string path = dir.File("key");
  test::Ring ring;
  auto read = [&](const std::string& at) {
    return KeyRingFromKeyFile(SystemPlatform(), at.c_str(), nullptr, ring.get());
  };
  EXPECT_EQ(read(path), Status::kNoSuchFile);
  test::WriteAll(path, Bytes(32, 7));
  ASSERT_TRUE(test::MakeOwnerOnly(path));
  ASSERT_EQ(read(path), Status::kOk);
  EXPECT_EQ(ring->key(0).asGiven.bytes[31], 7);
  // Refused files change nothing: the ring read before stays.
  // Others may read it: the mode's bits, or Windows' DACL.
  ASSERT_TRUE(test::LetEveryoneRead(path));
  EXPECT_EQ(read(path), Status::kKeyFileRefused);
  EXPECT_EQ(ring->key(0).asGiven.bytes[31], 7);
  ASSERT_TRUE(test::MakeOwnerOnly(path));
  test::WriteAll(path, Bytes(20, 'a'));
  EXPECT_EQ(read(path), Status::kKeyFileRefused);
  // The largest ring a file holds, and one byte more.
  std::string big(kMaxKeyFileSize - 13, '#');
  big[big.size() - 1] = '\n';
  {
    const std::string text = big + "zendopaxilum\n";
    test::WriteAll(path, Bytes(text.begin(), text.end()));
  }
  EXPECT_EQ(read(path), Status::kOk);
  {
    const std::string text = "#" + big + "zendopaxilum\n";
    test::WriteAll(path, Bytes(text.begin(), text.end()));
  }
  EXPECT_EQ(read(path), Status::kKeyFileRefused);
  EXPECT_EQ(ring->count(), 1);
#ifndef _WIN32
  test::WriteAll(path, Bytes(32, 7));
  chmod(path.c_str(), 0640);
  // A group's read: refused on a user's file, and on root's for a group
  // the caller is not in (daemon's, 1).
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), 0, 1), 0);
  }
  EXPECT_EQ(read(path), Status::kKeyFileRefused) << "a group the caller is not in";
  chmod(path.c_str(), 0602);
  EXPECT_EQ(read(path), Status::kWritableByOthers);
  chmod(path.c_str(), 0620);
  EXPECT_EQ(read(path), Status::kWritableByOthers);
  chmod(path.c_str(), 0600);
  const std::string link = dir.File("link");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(read(link), Status::kOk);
  EXPECT_EQ(read(dir.path().string()), Status::kNotRegular);
  EXPECT_EQ(read("/proc/self/environ"), Status::kNotRegular);
#endif
}

// The installation's places in their order: a missing file passes to the
// next, a refused one stops the search (it is never passed over), none is
// NO_KEY. On POSIX the platform names systemd's folder first, when set.
TEST(KeyFiles, TheInstallationsPlacesInOrder) {
  test::TempDir dir;
  const std::string missing = dir.File("missing"), good = dir.File("good"), open = dir.File("open");
  test::WriteAll(good, Bytes(32, 3));
  ASSERT_TRUE(test::MakeOwnerOnly(good));
  test::WriteAll(open, Bytes(32, 4));
  ASSERT_TRUE(test::LetEveryoneRead(open));
  const struct {
    std::vector<std::string> places;
    Status status;
    std::string where;
  } cases[] = {
      {{}, Status::kNoKey, ""},
      {{missing}, Status::kNoKey, ""},
      {{missing, good}, Status::kOk, good},
      {{open, good}, Status::kKeyFileRefused, open},
  };
  for (const auto& c : cases) {
    test::FixedClockPlatform platform(0);
    platform.InstallKeyFilesAt(c.places);
    test::Ring ring;
    char where[kKeyPathCapacity] = "";
    EXPECT_EQ(InstalledKeyRing(platform, ring.get(), where), c.status) << c.places.size();
    EXPECT_EQ(std::string(where), c.where);
    EXPECT_EQ(ring->count(), c.status == Status::kOk ? 1 : 0);
  }
#ifndef _WIN32
  char path[kKeyPathCapacity];
  ASSERT_EQ(setenv("CREDENTIALS_DIRECTORY", "/run/credentials/app.service", 1), 0);
  ASSERT_TRUE(SystemPlatform().InstalledKeyFile(0, path, sizeof path));
  EXPECT_STREQ(path, "/run/credentials/app.service/credstore-key");
  ASSERT_TRUE(SystemPlatform().InstalledKeyFile(1, path, sizeof path));
  EXPECT_STREQ(path, CREDSTORE_INSTALLED_KEY_FILE);
  EXPECT_FALSE(SystemPlatform().InstalledKeyFile(2, path, sizeof path));
  EXPECT_FALSE(SystemPlatform().InstalledKeyFile(0, path, 10)) << "a path that does not fit";
  // The longest folder whose key path fits is taken: a slash, the folder's
  // name, "/credstore-key" and the terminator fill the capacity.
  const std::string longest = "/" + std::string(kKeyPathCapacity - 1 - 14 - 1, 'd');
  ASSERT_EQ(setenv("CREDENTIALS_DIRECTORY", longest.c_str(), 1), 0);
  ASSERT_TRUE(SystemPlatform().InstalledKeyFile(0, path, sizeof path));
  EXPECT_EQ(std::string(path), longest + "/credstore-key");
  // What systemd never sets is as if unset: the fixed path comes next, not
  // NO_KEY with a key installed.
  const std::string tooLong = longest + "d";
  for (const char* unset : {static_cast<const char*>(""), static_cast<const char*>(nullptr),
                            "run/credentials/app.service", tooLong.c_str()}) {
    if (unset != nullptr) {
      ASSERT_EQ(setenv("CREDENTIALS_DIRECTORY", unset, 1), 0);
    } else {
      ASSERT_EQ(unsetenv("CREDENTIALS_DIRECTORY"), 0);
    }
    ASSERT_TRUE(SystemPlatform().InstalledKeyFile(0, path, sizeof path))
        << (unset != nullptr ? unset : "unset");
    EXPECT_STREQ(path, CREDSTORE_INSTALLED_KEY_FILE);
    EXPECT_FALSE(SystemPlatform().InstalledKeyFile(1, path, sizeof path));
  }
  ASSERT_EQ(unsetenv("CREDENTIALS_DIRECTORY"), 0);
#endif
}

#ifndef _WIN32
// A file swapped in between the walk and the open is the one judged: the
// rules hold for what is read, never for what was looked at.
TEST(KeyFiles, ASwapBeforeTheOpenIsJudgedOnWhatIsRead) {
  test::TempDir dir;
  const std::string path = dir.File("key"), swapped = dir.File("swapped");
  class Swapping final : public test::FixedClockPlatform {
   public:
    Swapping(std::string from, std::string to)
        : FixedClockPlatform(0), from_(std::move(from)), to_(std::move(to)) {}
    using FixedClockPlatform::OpenForRead;
    FileStatus OpenForRead(const Folder& folder, const char* name, FileRole role,
                           FileHandle* file) override {
      if (!from_.empty()) std::rename(from_.c_str(), to_.c_str());
      from_.clear();
      return FixedClockPlatform::OpenForRead(folder, name, role, file);
    }

   private:
    std::string from_, to_;
  };
  const struct {
    const char* what;
    mode_t mode;
    uid_t owner;
    Status status;
  } cases[] = {
      {"one others may read", 0644, 0, Status::kKeyFileRefused},
      {"another user's", 0600, 65534, Status::kForeignOwner},
  };
  for (const auto& c : cases) {
    if (c.owner != 0 && geteuid() != 0) continue;  // only root can give a file away
    test::WriteAll(path, Bytes(32, 1));
    ASSERT_TRUE(test::MakeOwnerOnly(path));
    test::WriteAll(swapped, Bytes(32, 2));
    ASSERT_EQ(chmod(swapped.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(chown(swapped.c_str(), c.owner, c.owner), 0);
    }
    Swapping platform(swapped, path);
    test::Ring ring;
    EXPECT_EQ(KeyRingFromKeyFile(platform, path.c_str(), nullptr, ring.get()), c.status) << c.what;
    EXPECT_EQ(ring->count(), 0) << c.what;
  }
}
#endif

#ifndef _WIN32
// A root's file 0440 for a group, and systemd's credentials (root's, 0400,
// with an ACL entry for the service's user), read as `nobody`: the group
// rule and the ACL's entries decide.
TEST(KeyFiles, GroupsAndAclsReadAsAService) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make root's files and become nobody";
  test::TempDir dir;
  const std::string path = dir.File("credstore-key");
  // The ACL's bytes: version 2, then (tag, permissions, ID) entries.
  auto acl = [](std::vector<std::array<std::uint32_t, 3>> entries) {
    std::vector<std::uint8_t> out = {2, 0, 0, 0};
    for (const auto& e : entries) {
      for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(e[0] >> (8 * i)));
      for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(e[1] >> (8 * i)));
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(e[2] >> (8 * i)));
    }
    return out;
  };
  constexpr std::uint32_t kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 16,
                          kOther = 32, kAny = 0xffffffffu, kNobody = 65534;
  const struct {
    const char* what;
    gid_t group;
    mode_t mode;
    std::vector<std::uint8_t> acl;
    Status asNobody;
    uid_t owner = 0;
  } cases[] = {
      {"root's 0400: nobody cannot open it", 0, 0400, {}, Status::kPermissionDenied},
      {"root:nogroup 0440, nobody in the group", kNobody, 0440, {}, Status::kOk},
      {"root:root 0440, nobody not in the group", 0, 0440, {}, Status::kPermissionDenied},
      {"nobody's own 0640: the group is not root's choice",
       kNobody,
       0640,
       {},
       Status::kKeyFileRefused,
       kNobody},
      {"systemd's: root's 0400 and user:nobody:r", 0, 0440,
       acl({{kUserObj, 4, kAny},
            {kUser, 4, kNobody},
            {kGroupObj, 0, kAny},
            {kMask, 4, kAny},
            {kOther, 0, kAny}}),
       Status::kOk},
      {"an ACL entry for another user too", 0, 0440,
       acl({{kUserObj, 4, kAny},
            {kUser, 4, kNobody},
            {kUser, 4, 1},
            {kGroupObj, 0, kAny},
            {kMask, 4, kAny},
            {kOther, 0, kAny}}),
       Status::kKeyFileRefused},
      {"an ACL entry for a group nobody is not in", 0, 0440,
       acl({{kUserObj, 4, kAny},
            {kUser, 4, kNobody},
            {kGroupObj, 0, kAny},
            {kGroup, 4, 1},
            {kMask, 4, kAny},
            {kOther, 0, kAny}}),
       Status::kKeyFileRefused},
  };
  for (const auto& c : cases) {
    std::remove(path.c_str());
    test::WriteAll(path, Bytes(32, 9));
    ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    if (!c.acl.empty() &&
        setxattr(path.c_str(), "system.posix_acl_access", c.acl.data(), c.acl.size(), 0) != 0) {
      GTEST_SKIP() << "the file system takes no ACL here (" << std::strerror(errno) << ")";
    }
    const pid_t child = fork();
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
      KeyRing ring;
      _exit(KeyRingFromKeyFile(SystemPlatform(), path.c_str(), nullptr, &ring) == c.asNobody ? 0
                                                                                             : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
  }
}
#endif

}  // namespace
}  // namespace credstore
