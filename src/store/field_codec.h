// Texts in fixed-size fields: the length in the first byte, the text's bytes
// at odd positions, filler from FillerRandom between and after them, and a
// final 0 byte.
#ifndef CREDSTORE_STORE_FIELD_CODEC_H_
#define CREDSTORE_STORE_FIELD_CODEC_H_

#include <cstdint>

namespace credstore {

// Both fields of a record are this size; it holds texts of up to 39 bytes.
constexpr std::int32_t kFieldSize = 80;
constexpr std::int32_t kMaxFieldText = (kFieldSize - 2) / 2;
// The largest length byte the decoder takes (40 reaches the field's last
// byte); larger ones would run past the field and are refused.
constexpr int kMaxDecodableLength = kFieldSize / 2;

// The filler generator: a linear congruential generator whose state is kept
// per thread. A thread that never seeded it starts from state 1. It shares
// nothing with any other generator of the host or the runtime.
class FillerRandom {
 public:
  static void Seed(std::uint32_t seed);
  // Advances the state twice: the low byte of the product of the two
  // values it gives (bits 16 to 30 of each state).
  static std::uint8_t NextFillerByte();
};

// Encodes `text` (null counts as empty) into the `size` bytes at `field`.
// Returns `size`, or -1 with nothing written when size < 2n + 2 (so always
// when size < 2).
int EncodeField(const char* text, std::uint8_t* field, std::int32_t size);

// Decodes the 80-byte `field` into `out`. The first byte is the length n, read
// as signed: 128 to 255 mean the empty text. Returns n with the text and its
// terminator in `out`, or -1 with `out` untouched when capacity < n + 1. A
// length above 40 never comes from the encoder and would run past the field:
// it is refused with -1, `out` untouched, and nothing outside the field is
// read. Filler bytes are never looked at.
int DecodeField(const std::uint8_t* field, char* out, std::int32_t capacity);

}  // namespace credstore

#endif  // CREDSTORE_STORE_FIELD_CODEC_H_
