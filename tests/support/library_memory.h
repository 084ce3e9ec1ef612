// Test helper: whether the loaded library's writable memory holds some
// bytes (POSIX: from /proc/self/maps), for the tests that a library keeps
// no copy of a secret.
#ifndef CREDSTORE_TESTS_SUPPORT_LIBRARY_MEMORY_H_
#define CREDSTORE_TESTS_SUPPORT_LIBRARY_MEMORY_H_

#ifndef _WIN32
#include <cstdio>
#include <cstring>

#include "support/files.h"

namespace credstore::test {

// Whether [begin, end) holds `needle`. Not instrumented: the library's
// globals carry the address sanitizer's red zones, which a scan crosses.
#if defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
inline bool
Holds(const unsigned char* begin, const unsigned char* end, const Bytes& needle) {
  const unsigned char* first = needle.data();
  const std::size_t n = needle.size();
  for (const unsigned char* p = begin; p + n <= end; ++p) {
    std::size_t i = 0;
    while (i < n && p[i] == first[i]) ++i;
    if (i == n) return true;
  }
  return false;
}

// Whether the library's writable memory (its data, and the zero-filled
// mapping right after it that holds its bss) holds `needle`.
inline bool InLibraryMemory(const Bytes& needle) {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return false;
  bool found = false;
  unsigned long libraryEnd = 0;
  char line[1024];
  while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long start = 0, end = 0;
    char perms[5] = "";
    if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    const bool library = std::strstr(line, "libcredstore") != nullptr;
    const bool bss = start == libraryEnd && std::strchr(line, '/') == nullptr;
    if (library) libraryEnd = end;
    if (std::strcmp(perms, "rw-p") != 0 || (!library && !bss)) continue;
    const auto* begin = reinterpret_cast<const unsigned char*>(start);
    const auto* stop = reinterpret_cast<const unsigned char*>(end);
    found = Holds(begin, stop, needle);
  }
  std::fclose(maps);
  return found;
}

}  // namespace credstore::test
#endif

#endif  // CREDSTORE_TESTS_SUPPORT_LIBRARY_MEMORY_H_
