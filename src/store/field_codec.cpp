#include "store/field_codec.h"

#include <cstring>

#include "platform/platform.h"

namespace credstore {

namespace {

// The generator on a copy of the thread's state: an encoder loads it once
// and stores it back once, rather than on each of its 156 draws.
class Filler {
 public:
  Filler() : state_(LoadThreadWord()) {}
  ~Filler() { StoreThreadWord(state_); }
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;

  std::uint32_t Next() {
    state_ = state_ * 214013u + 2531011u;
    return (state_ >> 16) & 0x7FFFu;
  }
  std::uint8_t NextByte() {
    const std::uint32_t a = Next();
    const std::uint32_t b = Next();
    return static_cast<std::uint8_t>(a * b);
  }

 private:
  std::uint32_t state_;
};

}  // namespace

// The state is the platform's per-thread word.
void FillerRandom::Seed(std::uint32_t seed) { StoreThreadWord(seed); }

std::uint8_t FillerRandom::NextFillerByte() { return Filler().NextByte(); }

int EncodeField(const char* text, std::uint8_t* field, std::int32_t size) {
  const std::size_t n = text != nullptr ? std::strlen(text) : 0;
  if (size < 2 || static_cast<std::int64_t>(size) < 2 * static_cast<std::int64_t>(n) + 2) {
    return -1;
  }
  Filler filler;
  field[0] = static_cast<std::uint8_t>(n);
  std::int32_t at = 1;
  for (std::size_t i = 0; i < n; ++i) {
    field[at++] = static_cast<std::uint8_t>(text[i]);
    field[at++] = filler.NextByte();
  }
  for (; at <= size - 2; ++at) field[at] = filler.NextByte();
  field[size - 1] = 0;
  return size;
}

int DecodeField(const std::uint8_t* field, char* out, std::int32_t capacity) {
  int n = static_cast<std::int8_t>(field[0]);
  if (n < 0) n = 0;
  if (n > kMaxDecodableLength || capacity < n + 1) return -1;
  for (int i = 0; i < n; ++i) out[i] = static_cast<char>(field[2 * i + 1]);
  out[n] = 0;
  return n;
}

}  // namespace credstore
