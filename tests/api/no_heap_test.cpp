// No operation touches the heap: malloc and friends are counted around every
// call, on the main thread and on a new thread (whose per-thread filler
// state is first touched inside the call), through the shared library as a
// host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "api/loaded_api.h"
#include "support/access.h"
#include "support/files.h"

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
void Count() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}
}  // namespace

// This program's allocator entry points count and pass on to glibc's.
extern "C" void* malloc(std::size_t n) {
  Count();
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
  Count();
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
  Count();
  return __libc_realloc(p, n);
}
extern "C" void* memalign(std::size_t alignment, std::size_t n) {
  Count();
  return __libc_memalign(alignment, n);
}
extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  Count();
  *out = __libc_memalign(alignment, n);
  return *out != nullptr ? 0 : 12;
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t n) {
  Count();
  return __libc_memalign(alignment, n);
}

namespace credstore {
namespace {

using test::Api;

// Runs every operation once, counting the allocations they make.
long AllocationsOfEveryOperation(const std::string& path) {
  char userId[64], extra[64];
  allocations = 0;
  counting = true;
  Api().SetCredentialFilePath(path.c_str());
  Api().SaveCredential("alice", "pw", "extra");
  Api().VerifyCredential("alice", "pw", extra);
  Api().LoadCredential(userId, 64, extra, 64);
  Api().MatchUserIdAndExtra("alice", "extra");
  Api().VerifyCredential("alice", "wrong", nullptr);
  Api().DeleteCredentialFile();
  Api().LoadCredential(userId, 64, extra, 64);  // a failing read
  counting = false;
  return allocations;
}

TEST(NoHeap, NoOperationAllocates) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  Api();  // loading the library may allocate; the calls may not
  EXPECT_EQ(AllocationsOfEveryOperation(path), 0);
  long onNewThread = -1;
  std::thread([&] { onNewThread = AllocationsOfEveryOperation(path); }).join();
  EXPECT_EQ(onNewThread, 0);

  // The counter does count: an allocation made while counting shows up.
  allocations = 0;
  counting = true;
  void* p = std::malloc(16);
  counting = false;
  std::free(p);
  EXPECT_EQ(allocations, 1);
}

// Format 2 allocates Argon2id's memory and the little libsodium takes
// beside it; a file whose parameters are past the caps is refused from its
// header, before any of that. The counter sees libsodium's allocations, so
// none counted means Argon2id was never asked.
TEST(NoHeap, AFormat2FilePastTheCapsIsRefusedBeforeAnyAllocation) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  ASSERT_EQ(Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_2), 1);
  Api().SetCredentialFilePath(path.c_str());
  ASSERT_EQ(Api().SaveCredential("alice", "pw", "extra"), 1);
  ASSERT_EQ(Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_1), 1);
  test::Bytes file = test::ReadAll(path);
  ASSERT_EQ(file.size(), 224u);

  allocations = 0;
  counting = true;
  const int verified = Api().VerifyCredential("alice", "pw", nullptr);
  counting = false;
  EXPECT_EQ(verified, 1);
  // Argon2id's memory is a mapping, not counted here; beside it libsodium
  // takes three heap blocks (docs/format-2.md, "What is wiped"), and the
  // library none.
  EXPECT_EQ(allocations, 3) << "a verify within the caps runs Argon2id";

  // 4 TiB of memory, then 2^32 - 1 passes at the default memory, with the
  // unkeyed digest made good (the tag fails, but only after the caps).
  for (const int at : {40, 36}) {
    test::Bytes crafted = file;
    for (int i = 0; i < 4; ++i) crafted[at + i] = 0xFF;
    crypto_shorthash_siphashx24(crafted.data() + 16, crafted.data() + 32, 192, crafted.data());
    test::WriteAll(path, crafted);
    allocations = 0;
    counting = true;
    const int result = Api().VerifyCredential("alice", "pw", nullptr);
    const int status = Api().GetCredentialStatus();
    counting = false;
    EXPECT_EQ(result, 0) << at;
    EXPECT_EQ(status, CREDSTORE_STATUS_KDF_PARAMETERS_REFUSED) << at;
    EXPECT_EQ(allocations, 0) << at;
  }
}

// A policy's range is a cap like the library's: a file past the policy's
// ceiling (or under its floor) is refused from the header with no
// allocation at all, by a verify that would upgrade too.
TEST(NoHeap, AFileOutsideThePolicysRangeTakesNoMemory) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  Api().SetCredentialFilePath(path.c_str());
  CredentialPolicy p = {};
  p.size = sizeof p;
  p.saveFormat = CREDSTORE_FORMAT_2;
  p.savePasses = 3;
  p.saveMemoryKiB = 24576;
  p.minimumFormat = 1;
  ASSERT_EQ(Api().SetCredentialPolicy(&p), 1);
  ASSERT_EQ(Api().SaveCredential("alice", "pw", "extra"), 1);
  CredentialPolicy ceiling = p, floor = p;
  ceiling.savePasses = ceiling.saveMemoryKiB = 0;
  ceiling.readMaxMemoryKiB = 20480;
  floor.savePasses = 4;
  floor.readMinPasses = 4;
  for (CredentialPolicy* range : {&ceiling, &floor}) {
    for (const int upgrade : {0, 1}) {
      range->upgradeOnVerify = upgrade;
      ASSERT_EQ(Api().SetCredentialPolicy(range), 1);
      allocations = 0;
      counting = true;
      const int result = Api().VerifyCredential("alice", "pw", nullptr);
      const int status = Api().GetCredentialStatus();
      counting = false;
      EXPECT_EQ(result, 0);
      EXPECT_EQ(status, CREDSTORE_STATUS_KDF_PARAMETERS_REFUSED);
      EXPECT_EQ(allocations, 0) << "the file's memory was asked for";
    }
  }
  p = {};
  p.size = sizeof p;
  p.saveFormat = CREDSTORE_FORMAT_1;
  p.minimumFormat = 1;
  ASSERT_EQ(Api().SetCredentialPolicy(&p), 1);
}

// A key file named again keeps its text key's stretch (a PAM module names
// its key file at each login): a load of a file sealed under that key then
// runs no Argon2id, so libsodium takes no memory.
TEST(NoHeap, AKeyFileNamedAgainIsNotStretchedAgain) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin"), keys = dir.File("ring.key");
  test::WriteAll(keys,
                 test::Bytes{'q', 'u', 'i', 'e', 't', 'm', 'o', 'o', 'n', 'f', 'o', 'x', '\n'});
  ASSERT_TRUE(test::MakeOwnerOnly(keys));
  ASSERT_EQ(Api().SetCredentialKeyFile(keys.c_str()), 1);
  ASSERT_EQ(Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_2), 1);
  Api().SetCredentialFilePath(path.c_str());
  ASSERT_EQ(Api().SaveCredential("alice", "pw", "extra"), 1);
  ASSERT_EQ(Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_1), 1);
  char userId[64], extra[64];
  for (int named = 2; named <= 3; ++named) {
    ASSERT_EQ(Api().SetCredentialKeyFile(keys.c_str()), 1);
    allocations = 0;
    counting = true;
    const int loaded = Api().LoadCredential(userId, 64, extra, 64);
    counting = false;
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(allocations, 0) << "stretched again when named the " << named << "th time";
  }
  ASSERT_EQ(Api().SetCredentialKeyFile(nullptr), 1);
}

}  // namespace
}  // namespace credstore
