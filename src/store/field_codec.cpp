#include "store/field_codec.h"

#include <cstring>

#include "platform/platform.h"

namespace credstore {

namespace {

// A length byte up to here keeps every copied position inside the field.
constexpr int kMaxDecodableLength = kFieldSize / 2;

}  // namespace

// The state is the platform's per-thread word.
void FillerRandom::Seed(std::uint32_t seed) { StoreThreadWord(seed); }

std::uint32_t FillerRandom::Next() {
  const std::uint32_t state = LoadThreadWord() * 214013u + 2531011u;
  StoreThreadWord(state);
  return (state >> 16) & 0x7FFFu;
}

std::uint8_t FillerRandom::NextFillerByte() {
  const std::uint32_t a = Next();
  const std::uint32_t b = Next();
  return static_cast<std::uint8_t>(a * b);
}

int EncodeField(const char* text, std::uint8_t* field, std::int32_t size) {
  const std::size_t n = text != nullptr ? std::strlen(text) : 0;
  if (size < 2 || static_cast<std::int64_t>(size) < 2 * static_cast<std::int64_t>(n) + 2) {
    return -1;
  }
  field[0] = static_cast<std::uint8_t>(n);
  std::int32_t at = 1;
  for (std::size_t i = 0; i < n; ++i) {
    field[at++] = static_cast<std::uint8_t>(text[i]);
    field[at++] = FillerRandom::NextFillerByte();
  }
  for (; at <= size - 2; ++at) field[at] = FillerRandom::NextFillerByte();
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
