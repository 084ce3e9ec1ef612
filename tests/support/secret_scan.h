// Test helper: looks for secrets in a copy of memory (a stack, a register
// dump), a window of 8 bytes at a time, so a partial copy is found too.
#ifndef CREDSTORE_TESTS_SUPPORT_SECRET_SCAN_H_
#define CREDSTORE_TESTS_SUPPORT_SECRET_SCAN_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "support/files.h"

namespace credstore::test {

// A secret of 8 bytes or more, and what to call it when found.
struct Secret {
  std::string what;
  Bytes bytes;
};

// The first secret found in `memory`, with the bytes that were; "" for none.
inline std::string Found(const Bytes& memory, const std::vector<Secret>& secrets) {
  for (const Secret& s : secrets) {
    for (std::size_t at = 0; at + 8 <= s.bytes.size(); at += 4) {
      const auto from = s.bytes.begin() + static_cast<std::ptrdiff_t>(at);
      if (std::search(memory.begin(), memory.end(), from, from + 8) != memory.end()) {
        return s.what + " (bytes " + std::to_string(at) + "-" + std::to_string(at + 7) + ")";
      }
    }
  }
  return "";
}

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_SECRET_SCAN_H_
