// Any 80-byte field and any capacity: DecodeField writes only inside the
// capacity, only when it returns a length, and terminates what it writes.
#include <cstring>
#include <vector>

#include "store/field_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace credstore;
  if (size < kFieldSize + 4) return 0;
  std::vector<std::uint8_t> field(data, data + kFieldSize);  // exactly 80 bytes
  std::int32_t capacity;
  std::memcpy(&capacity, data + kFieldSize, 4);
  if (capacity > 4096) capacity %= 4096;  // any value, bounded allocation
  std::vector<char> out(capacity > 0 ? static_cast<std::size_t>(capacity) : 1, '\x7F');
  const int n = DecodeField(field.data(), out.data(), capacity);
  if (n < 0) {
    for (char c : out) {
      if (c != '\x7F') __builtin_trap();
    }
    return 0;
  }
  if (n > kFieldSize / 2 || n >= capacity || out[static_cast<std::size_t>(n)] != 0)
    __builtin_trap();
  for (int i = 0; i < n; ++i) {
    if (out[static_cast<std::size_t>(i)] !=
        static_cast<char>(field[static_cast<std::size_t>(2 * i + 1)])) {
      __builtin_trap();
    }
  }
  return 0;
}
