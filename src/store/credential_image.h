// The credential file's format: a 32-byte header (magic text, digest of the body) and
// a 176-byte body, the CredentialRecord encrypted with Blowfish in ECB mode
// under the body key.
//
//   offset  size  content
//        0    16  "TALVEN FileP1.0" and a 0 byte
//       16    16  MD5 of the 176 body bytes as stored
//       32   176  the encrypted record
#ifndef CREDSTORE_STORE_CREDENTIAL_IMAGE_H_
#define CREDSTORE_STORE_CREDENTIAL_IMAGE_H_

#include <cstddef>
#include <cstdint>

#include "crypto/blowfish.h"
#include "crypto/md5.h"
#include "platform/platform.h"
#include "store/field_codec.h"
#include "store/status.h"

namespace credstore {

constexpr char kMagicText[] = "TALVEN FileP1.0";
constexpr std::int32_t kMagicFieldSize = 16;  // the magic text and its 0
constexpr std::int32_t kHeaderSize = 32;
constexpr std::int32_t kRecordSize = 176;
constexpr std::int32_t kFileSize = kHeaderSize + kRecordSize;
// A read takes the header and at most this many body bytes.
constexpr std::int32_t kMaxBodyRead = 400;
constexpr std::int32_t kMaxFileRead = kHeaderSize + kMaxBodyRead;

// The plaintext of the body.
struct CredentialRecord {
  std::uint8_t userIdField[kFieldSize];
  std::uint8_t passwordDigest[kMd5DigestSize];
  std::uint8_t extraField[kFieldSize];
};
static_assert(sizeof(CredentialRecord) == kRecordSize, "record layout");

struct CredentialFileHeader {
  char magic[16];
  std::uint8_t bodyDigest[kMd5DigestSize];
};
static_assert(sizeof(CredentialFileHeader) == kHeaderSize, "header layout");

// The body key, as the Blowfish schedule it makes: the store never needs
// the key's letters, only this.
using BodyKey = BlowfishKeySchedule;

// The schedule of the key this build was configured with
// (CREDSTORE_BODY_KEY), made by the compiler: read-only data of the binary,
// never computed at run time. A public build has none: KeyRing::NoBodyKey(),
// which reads refuse format 1 with (kNoKey).
const BodyKey& DeploymentBodyKey();

// Why a file is accepted or refused. Every refusal reaches the host as 0.
enum class FileVerdict {
  kAccepted,
  kShortHeader,     // fewer than 32 bytes
  kBadMagic,        // the header's text is not the magic text
  kNoBody,          // nothing after the header
  kDigestMismatch,  // the body's MD5 differs from the header's
};

// What the parser saw, for diagnostics. Holds no secret: lengths only.
struct FileReport {
  std::int32_t bytesParsed = 0;      // header and body bytes looked at (at most 432)
  std::int32_t bodyLength = 0;       // body bytes read after the header (at most 400)
  std::int32_t magicDiffersAt = -1;  // first header byte that differs from the magic field
  bool headerHasTerminator = false;  // a 0 byte among the 32 header bytes
  bool digestMatches = false;
  std::int32_t userIdLength = 0;  // the fields' length bytes, read as signed
  std::int32_t extraLength = 0;
  // Both fields decode as texts a file could hold (see FieldDecodes). A
  // file that passes its digest check and fails this one was most likely
  // written under another key.
  bool fieldsDecode = false;
  // Format 2's header, once the file passed its digest check.
  std::int32_t format = 0;  // 1 or 2, from the magic field; 0 for neither
  std::int32_t version = 0;
  std::int32_t kdfId = 0;
  std::uint32_t passes = 0;
  std::uint32_t memoryKiB = 0;
  std::uint32_t lanes = 0;
  std::uint8_t keyId[8] = {};
  bool keyIdMatches = false;   // a key of the ring the read was given is the file's
  std::int32_t keyIndex = -1;  // which (0: the newest), once it matched
  std::int32_t keyForm = 0;    // how the file's key was made from its source (byte 34)
};

// Zeroes `record`, then encodes the user ID and the extra text (in that
// order, drawing filler from this thread's FillerRandom) and puts the MD5 of
// the password's bytes between them. Null texts count as empty. A text that
// does not fit leaves its field zero, the empty text.
void BuildCredentialRecord(const char* userId, const char* password, const char* extra,
                           CredentialRecord* record);

// Builds the record from a password's digest rather than the password (a
// file moved to another key keeps its digest): as BuildCredentialRecord.
void BuildCredentialRecordWithDigest(const char* userId, const std::uint8_t* passwordDigest,
                                     const char* extra, CredentialRecord* record);

// The key's fingerprint: 8 hex digits (and a 0) that tell two keys apart,
// the start of the MD5 of a fixed label and the key's schedule, which
// reveals nothing the library does not hold already.
void BodyKeyFingerprint(const BodyKey& key, char (&hex)[9]);

// Encrypts `record` under `key` and puts it, with the header, in the 208
// bytes at `image`.
void SealCredentialImage(const BodyKey& key, const CredentialRecord& record, std::uint8_t* image);

// Format 1's image of a credential, as every writer of one makes it: this
// thread's filler seeded with `seed`, the record built of the texts and
// the password's digest, sealed under `key` into the 208 bytes at
// `image`, and the record wiped.
void SealFormat1Credential(const BodyKey& key, std::uint32_t seed, const char* userId,
                           const std::uint8_t* passwordDigest, const char* extra,
                           std::uint8_t* image);

// The checks that need no key, on the first `size` bytes of a file: the
// header's magic text, a body, and the body's digest.
FileVerdict CheckCredentialImage(Platform& platform, const std::uint8_t* file, std::int32_t size);

// Reads keep the last format-1 image whose digest checked (its bytes as on
// the disk) so that the same bytes read again need no MD5 of the body; a
// delete forgets it.
void ForgetAcceptedImage();

struct ReadResult;
class KeyRing;
struct KdfCaps;
struct KdfParameters;

// What a caller compares the credential it reads with (a verify's user ID,
// a match's user ID and extra text). The parse asks it while the record is
// still decrypted, so a mismatch can be told from a file under another key
// without a second read.
class CredentialMatcher {
 public:
  // True when the texts just decoded into `read` are the ones looked for.
  virtual bool Matches(const ReadResult& read) const = 0;

 protected:
  ~CredentialMatcher() = default;
};

// What a read is asked beside decoding: the rules it applies and what it
// compares.
struct ReadRequest {
  // Refuse fields that do not decode (ParsedCredential::fieldsDecode):
  // nothing is then written to the texts, and the read is OTHER_KEY. A
  // block or two more to decrypt.
  bool checkFields = false;
  // Compared with what was read; on a mismatch the fields are checked too
  // (NO_MATCH, or OTHER_KEY when they do not decode).
  const CredentialMatcher* matcher = nullptr;
  // A verify's: the MD5 digest of the password given (16 bytes), checked
  // as the file's format keeps it: against the stored digest (format 1),
  // or through the file's Argon2id against its verifier (format 2). A
  // mismatch counts as the matcher's does.
  const std::uint8_t* passwordDigest = nullptr;
  // The lengths of the texts the caller expects to read (0: no guess),
  // whose blocks are decrypted with the first ones.
  std::int32_t expectedUserIdLength = 0;
  std::int32_t expectedExtraLength = 0;
  // Format 2's keys; a format-2 file read without a ring is NO_KEY, one
  // under none of its keys OTHER_KEY.
  const KeyRing* sealing = nullptr;
  // A format older than this is refused (kFormatRefused) once accepted.
  std::int32_t minimumFormat = 1;
  // The Argon2id parameters a format-2 file may ask for (kKdfParametersRefused
  // outside them, judged from the header); null for the library's own.
  const KdfCaps* kdfCaps = nullptr;
};

// Where a read puts what it decodes. `userId` is required; `digest` (16
// bytes) and `extra` may be null, and their bytes are then not even
// decrypted.
struct ReadResult {
  char* userId;
  std::int32_t userIdCapacity;
  // The stored digest (format 1); format 2 keeps none, and writes zeros.
  std::uint8_t* digest;
  char* extra;
  std::int32_t extraCapacity;
  // Format 2: the stored verifier (32 bytes), when not null.
  std::uint8_t* verifier = nullptr;
  // Receives the format of the copy taken (1 or 2), when not null.
  std::int32_t* format = nullptr;
  // Receives the copy's Argon2id parameters (zeros for format 1), when not
  // null.
  KdfParameters* kdf = nullptr;
};

// What a parse found.
struct ParsedCredential {
  FileVerdict verdict = FileVerdict::kShortHeader;
  // On kAccepted: whether each text fitted its buffer (one that did not is
  // left as it was); whether the matcher and the password, if any, matched; and, when the
  // fields were checked (checkFields, a mismatch, or a report), whether the
  // user ID's field (and the extra text's, when it was asked for) is one an
  // encoder could have written; else true.
  bool userIdFits = false;
  bool extraFits = false;
  bool matched = true;
  bool fieldsDecode = false;
  std::int32_t format = 0;
  // Accepted, but not to be read: the format is refused, a format-2 file
  // names a version, parameters or key this read does not take, or its
  // body is not proven. Nothing was written to the buffers.
  Status refused = Status::kOk;
};

// Checks and decodes the first `size` bytes of a file (the bytes past 432
// play no part), as `request` asks. On kAccepted the stored digest is in
// `out.digest` and the texts are decoded into the buffers, each only where
// it fits. On a refusal nothing is written. Runs the key schedule only for
// a file that passes the magic and digest checks. `platform` serves the
// text comparison. When `report` is given it is filled in as far as
// parsing got.
ParsedCredential ParseCredentialFile(Platform& platform, const BodyKey& key,
                                     const std::uint8_t* file, std::int32_t size,
                                     const ReadResult& out, const ReadRequest& request = {},
                                     FileReport* report = nullptr);

// True when a save may replace a file whose first `size` bytes are at
// `file`: one shorter than the magic field, or one that starts with either
// format's (damaged or not). Anything else is somebody's other file.
bool Replaceable(const std::uint8_t* file, std::int32_t size);

// True when the `size` bytes at `file` could be the start of an image a
// save wrote, cut short: no longer than the larger image (224 bytes), and
// as far as they go, either format's magic field, or the magic field up to
// some byte and zeros after (the size reached the disk, the bytes did not,
// or stale bytes of an earlier image show through).
bool PrefixOfImage(const std::uint8_t* file, std::int32_t size);

// How many bytes a whole image of the format the first `size` bytes name
// has: 224 for format 2's magic field, else 208.
std::int32_t ImageSizeOf(const std::uint8_t* file, std::int32_t size);

}  // namespace credstore

#endif  // CREDSTORE_STORE_CREDENTIAL_IMAGE_H_
