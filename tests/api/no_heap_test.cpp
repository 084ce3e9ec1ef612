// No operation touches the heap: malloc and friends are counted around every
// call, on the main thread and on a new thread (whose per-thread filler
// state is first touched inside the call), through the shared library as a
// host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "api/loaded_api.h"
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

}  // namespace
}  // namespace credstore
