// The keys and where they come from: the compiled-in key, a key file the
// host names, or the installation's key file (key_file.cpp). The store is
// handed a KeyRing and never learns which it was.
#ifndef CREDSTORE_STORE_KEY_SOURCE_H_
#define CREDSTORE_STORE_KEY_SOURCE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "crypto/sodium.h"
#include "platform/platform.h"
#include "store/credential_image.h"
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

// One key. A 32-byte key seals and opens form-0 files only. A text key
// seals in form 1 and opens both forms, so 1.2.0's files still open:
// `asGiven` is then its 1.2.0 form, and `stretched` its form 1 once made.
struct SealingKey {
  KeyBytes asGiven;
  KeyBytes stretched;  // a text key's form 1, once its ring has made it
  std::uint8_t text;   // 1: made of 12 letters
};

// The longest key file path taken, terminator included.
constexpr std::int32_t kKeyPathCapacity = 1024;

// The most keys a ring holds.
constexpr std::int32_t kMaxRingKeys = 8;

// The keys a process (or one command of the tool) reads and writes with:
// format 2's keys, newest first (saves seal under the first; a read picks
// the one its file names), and format 1's body key, which has no
// identifier to choose by: the build's, or on a build without one the
// schedule of the ring's first text key. A text key's stretched form is
// made the first time a file or a save needs it, never on a format-1
// path. Not copied: Adopt moves one ring's keys into another.
class KeyRing {
 public:
  KeyRing() noexcept;
  KeyRing(const KeyRing&) = delete;
  KeyRing& operator=(const KeyRing&) = delete;
  ~KeyRing() { Wipe(); }

  std::int32_t count() const { return count_; }
  const SealingKey& key(std::int32_t index) const { return keys_[index]; }
  // Format 1's key, or NoBodyKey() when the ring has none.
  const BodyKey& body() const { return body_ != nullptr ? *body_ : NoBodyKey(); }
  bool HasBody() const { return body_ != nullptr; }

  // Appends a key (false when the ring is full).
  bool Add(const SealingKey& key);
  // Format 1's key: the build's (kept where it is), or a schedule of its
  // own made from a text key's letters.
  void UseBuildBody(const BodyKey* build) { body_ = build; }
  void MakeBody(const std::uint8_t* letters, std::size_t length);
  // Takes `other`'s keys, wiping its own first and then `other`.
  void Adopt(KeyRing* other);
  void Wipe();
  // Wipes the text keys' stretched forms, made again when next needed.
  void ForgetStretched();
  // Takes the stretched form `old` has made of any text key this ring
  // holds too, so a key file read again costs no second stretch.
  void KeepStretchedFrom(const KeyRing& old);

  // The bytes of key `index` in `form`: kOk; kOtherKey when that key seals
  // no such file (a 32-byte key and form 1); kKdfParametersRefused when a
  // text key's stretch finds no memory (tried again next time).
  Status KeyOfForm(std::int32_t index, std::uint8_t form, const KeyBytes** out) const;
  // The key a file of `form` names by `id`, and its index: kOk, kNoKey for
  // an empty ring, kOtherKey for none of the ring's, kKdfParametersRefused
  // as KeyOfForm.
  Status Find(std::uint8_t form, const std::uint8_t* id, const KeyBytes** out,
              std::int32_t* index) const;

  // A ring with no key at all.
  static const BodyKey& NoBodyKey();

 private:
  // Mutable: a text key's stretched form is made on first need.
  mutable SealingKey keys_[kMaxRingKeys];
  std::int32_t count_ = 0;
  const BodyKey* body_ = nullptr;
  BodyKey ownBody_;
  // Per key: 0 not stretched, 1 being stretched by one thread, 2 made.
  mutable std::atomic<int> stretch_[kMaxRingKeys];
};

// True when `key` is NoBodyKey(): the process has no key for format 1.
inline bool IsNoBodyKey(const BodyKey& key) { return &key == &KeyRing::NoBodyKey(); }

// Fills in `key->id` from `key->bytes`.
void IdentifyKey(KeyBytes* key);

// Whether this build carries a key (CREDSTORE_BODY_KEY): a public build
// takes its keys from the installation at run time.
bool BuildHasKey();

// A ring of this build's key: its body key and, for format 2, its text
// key, whose 1.2.0 form was made at build time (SHA-256 of a label and
// the key, so the key's letters are in the binary for neither format).
// Empty on a public build. Made on first use.
const KeyRing& DeploymentKeyRing();

// Wipes the build ring's stretched form (made again when next needed): at
// unload, and for tests.
void ForgetStretchedDeploymentKey();

// The form saves with `key` write: form 1 for a text key, 0 for others.
inline std::uint8_t SaveFormOf(const SealingKey& key) {
  return key.text != 0 ? kKeyStretched : kKeyAsGiven;
}

// The largest key file read: a ring written out, or one protected by the
// system (Windows DPAPI).
constexpr std::int32_t kMaxKeyFileSize = 2048;

// A key file's bytes as a ring, in `ring` (emptied first): lines, newest
// key first, each 12 lowercase letters (a text key, as CREDSTORE_BODY_KEY
// takes) or 64 hex digits (a 32-byte key), with blank lines and lines
// starting with '#' skipped and "\r\n" taken as "\n"; or, when they are
// no such lines, exactly 32 bytes are one key itself (1.2.0's raw key
// file). So 32 bytes of text are always the ring they spell. The first
// text key gives format 1's key on a build without one (`buildBody`
// null), else format 1 keeps `buildBody`. False for anything else: a line
// that is neither, more than kMaxRingKeys keys, or none; `ring` is then
// empty. Bytes DPAPI opened (ReadKeyFile) are read by the same rule.
bool KeyRingFromFileBytes(const std::uint8_t* bytes, std::size_t size, const BodyKey* buildBody,
                          KeyRing* ring);

// Reads a key file at `path` into `bytes` (kMaxKeyFileSize), its size in
// *size, under the credential file's rules (the walk, the owner and
// mode), unprotected by the system when it is a protected blob (DPAPI),
// and refuses one others may read (kKeyFileRefused) or another user may
// have put there (Windows: kForeignOwner, kUnsafeFolder; the platform's
// rules, Platform::TrustKeyFile), one too long to be a key ring, or a
// protected one the system cannot open. A missing file is kNoSuchFile.
Status ReadKeyFile(Platform& platform, const char* path, std::uint8_t* bytes, std::int32_t* size);

// The ring in the key file at `path` (ReadKeyFile, then
// KeyRingFromFileBytes): kOk, kKeyFileRefused for bytes that are no ring,
// or why the file cannot be read; `ring` unchanged unless kOk.
Status KeyRingFromKeyFile(Platform& platform, const char* path, const BodyKey* buildBody,
                          KeyRing* ring);

// The installation's ring, for a build without a key: the first key file
// the platform names (Platform::InstalledKeyFile) that exists. kOk;
// kNoKey when none exists; or the refusal of the first that does (a
// refused file is never passed over for the next). `where` receives the
// path taken or refused (kKeyPathCapacity) when not null.
Status InstalledKeyRing(Platform& platform, KeyRing* ring, char* where = nullptr);

}  // namespace credstore

#endif  // CREDSTORE_STORE_KEY_SOURCE_H_
