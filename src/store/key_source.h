// Format 2's sealing keys and where they come from: the compiled-in key,
// or a key file (key_file.cpp). The store is handed a SealingKey and never
// learns which it was.
#ifndef CREDSTORE_STORE_KEY_SOURCE_H_
#define CREDSTORE_STORE_KEY_SOURCE_H_

#include <cstddef>
#include <cstdint>

#include "crypto/sodium.h"
#include "platform/platform.h"
#include "store/status.h"

namespace credstore {

constexpr std::size_t kKeyIdSize = 8;

// One key, with the identifier a format-2 file names it by: the first 8
// bytes of BLAKE2b-128 keyed with the key over a fixed label. It tells two
// keys apart; a guess at the key is tested against it at the cost of
// making the key (docs/format-2.md, "Keys").
struct KeyBytes {
  std::uint8_t bytes[kSealingKeySize];
  std::uint8_t id[kKeyIdSize];
};

// How a file's sealing key was made from its source, in the file's byte 34.
// A text key of 12 letters has 26^12 (2^56) values: as SHA-256 of a label
// and the letters alone (version 1.2.0's files, form 0) a guess costs one
// SHA-256 and one BLAKE2b; stretched with Argon2id at fixed parameters
// (form 1, what saves write now) it costs one Argon2id of 64 MiB.
constexpr std::uint8_t kKeyAsGiven = 0;
constexpr std::uint8_t kKeyStretched = 1;

// The stretch of a text key: Argon2id version 1.3 of the 32 bytes of
// SHA-256("credstore sealing key 2:" letters), with this salt, 3 passes
// over 64 MiB, one lane, 32 bytes out. Fixed by the format: the same key
// must come out of every build and every version.
constexpr char kTextKeySalt[] = "credstore text 2";
constexpr std::uint32_t kTextKeyPasses = 3;
constexpr std::uint32_t kTextKeyMemoryKiB = 64 * 1024;

// A key source's key. A 32-byte key seals and opens form-0 files only. A
// text key seals in form 1 and opens both forms, so 1.2.0's files still
// open: `asGiven` is then its 1.2.0 form.
struct SealingKey {
  KeyBytes asGiven;
  KeyBytes stretched;  // a text key's form 1, once `stretchedReady`
  std::uint8_t text;   // 1: made of 12 letters
  std::uint8_t stretchedReady;
};

// Fills in `key->id` from `key->bytes`.
void IdentifyKey(KeyBytes* key);

// The key this build was configured with (CREDSTORE_BODY_KEY), a text key:
// its 1.2.0 form made at build time (SHA-256 of a label and the key, so
// the key's letters are in the binary for neither format), its stretched
// form on first use (KeyOfForm), never on a format-1 path.
const SealingKey& DeploymentSealingKey();

// The key a file of `form` is sealed under, in `*out`: kOk; kOtherKey when
// `key` seals no such file (a 32-byte key and form 1); kKdfParametersRefused
// when the stretch of the compiled-in key finds no memory (it is tried
// again next time).
Status KeyOfForm(const SealingKey& key, std::uint8_t form, const KeyBytes** out);

// The form saves with `key` write: form 1 for a text key, 0 for others.
inline std::uint8_t SaveFormOf(const SealingKey& key) {
  return key.text != 0 ? kKeyStretched : kKeyAsGiven;
}

// Wipes the compiled-in key's stretched form (made again when next
// needed): at unload, and for tests.
void ForgetStretchedDeploymentKey();

// A key file's bytes as a key: exactly 32 bytes are the key itself; 12
// lowercase letters (a text key, as CREDSTORE_BODY_KEY takes), with or
// without a newline, give the key the build would make of them, stretched
// here (an Argon2id of 64 MiB). False for anything else, or when the
// stretch finds no memory (`*noMemory` then true, when given), with `key`
// wiped.
bool SealingKeyFromFileBytes(const std::uint8_t* bytes, std::size_t size, SealingKey* key,
                             bool* noMemory = nullptr);

// The largest key file read.
constexpr std::int32_t kMaxKeyFileSize = 64;

// Reads a key file at `path` into `bytes` (kMaxKeyFileSize), its size in
// *size, under the credential file's rules (the walk, the owner and
// mode), and refuses one group or others may read or one too long to be
// a key (kKeyFileRefused). A missing file is kNoSuchFile.
Status ReadKeyFile(Platform& platform, const char* path, std::uint8_t* bytes, std::int32_t* size);

// The key in the key file at `path` (ReadKeyFile, then
// SealingKeyFromFileBytes): kOk, kKeyFileRefused for bytes that are no
// key, kKdfParametersRefused when a text key's stretch finds no memory, or
// why the file cannot be read.
Status SealingKeyFromKeyFile(Platform& platform, const char* path, SealingKey* key);

}  // namespace credstore

#endif  // CREDSTORE_STORE_KEY_SOURCE_H_
