// The credential file: a 32-byte header (magic text, digest of the body) and
// a 176-byte body, the CredentialRecord encrypted with Blowfish in ECB mode
// under the body key.
//
//   offset  size  content
//        0    16  "TALVEN FileP1.0" and a 0 byte
//       16    16  MD5 of the 176 body bytes as stored
//       32   176  the encrypted record
#ifndef CREDSTORE_STORE_CREDENTIAL_FILE_H_
#define CREDSTORE_STORE_CREDENTIAL_FILE_H_

#include <cstddef>
#include <cstdint>

#include "crypto/blowfish.h"
#include "crypto/md5.h"
#include "platform/platform.h"
#include "store/field_codec.h"

namespace credstore {

constexpr char kMagicText[] = "TALVEN FileP1.0";
constexpr std::int32_t kMagicFieldSize = 16;  // the magic text and its 0
constexpr std::int32_t kHeaderSize = 32;
constexpr std::int32_t kRecordSize = 176;
constexpr std::int32_t kFileSize = kHeaderSize + kRecordSize;
// A read takes the header and at most this many body bytes.
constexpr std::int32_t kMaxBodyRead = 400;
constexpr std::int32_t kMaxFileRead = kHeaderSize + kMaxBodyRead;
// A save puts the new image, whole and synced, in the file of this name
// beside the credential file before it rewrites the file in place.
constexpr char kJournalSuffix[] = "-journal";
constexpr std::size_t kJournalPathCapacity = 272;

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
// never computed at run time.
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
  // Both fields decode as texts the encoder could have written: a length of
  // 0 to 39 and a last byte of 0. A file that passes its digest check and
  // fails this one was most likely written under another key.
  bool fieldsDecode = false;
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

// Encrypts `record` and puts header and body in the file at `path`, all or
// nothing: the file is opened (or created owner-only) and locked with no
// sharing, the new image goes to the journal and is synced, folder entry
// included, then the file is rewritten in place and synced, and the journal
// removed. Returns 1 once the new credential is on the disk, else 0. Refuses,
// at once, a file that another handle holds, one not to be trusted, and one
// that is not Replaceable.
// Whenever the caller dies or a call fails, a read afterwards finds the old
// credential or the new one. A folder that takes no new file gets the
// rewrite without a journal.
int WriteCredentialFile(Platform& platform, const char* path, const BodyKey& key,
                        const CredentialRecord& record);

// Checks and decodes the first `size` bytes of a file (the bytes past 432
// play no part). On kAccepted: the stored digest is in `digestOut` (16
// bytes), the user ID is decoded into `userIdOut` and, unless `extraOut` is
// null, the extra text into `extraOut`, each only where it fits its capacity.
// On a refusal none of them is written. Runs the key schedule only for a file
// that passes the magic and digest checks. `platform` serves the text
// comparison. When `report` is given it is filled in as far as parsing got.
FileVerdict ParseCredentialFile(Platform& platform, const BodyKey& key, const std::uint8_t* file,
                                std::int32_t size, char* userIdOut, std::int32_t userIdCapacity,
                                std::uint8_t* digestOut, char* extraOut, std::int32_t extraCapacity,
                                FileReport* report = nullptr);

// Reads the first 432 bytes of the file at `path` (not the journal) into
// `file`; returns how many were read, or -1 when the file cannot be opened.
// A file not to be trusted is not read (0 bytes); `trust`, when given, says
// why.
std::int32_t ReadCredentialFileBytes(Platform& platform, const char* path,
                                     std::uint8_t (&file)[kMaxFileRead],
                                     FileTrust* trust = nullptr);

// Empties `extraOut` (when it is given and holds a byte), reads the header
// and at most 400 body bytes of the file at `path` without a lock (in one
// read of 432 bytes where the system hands them over at once), and
// parses them as ParseCredentialFile does. A file that is held or refused
// may be in the middle of a save: the journal's image is taken then, and
// when the journal has gone, the file once more. Returns 1 when an image was
// accepted, else 0; a missing or untrusted file gives 0 at once.
// `userIdOut` and `digestOut` are required.
int ReadCredentialFile(Platform& platform, const char* path, const BodyKey& key, char* userIdOut,
                       std::int32_t userIdCapacity, std::uint8_t* digestOut, char* extraOut,
                       std::int32_t extraCapacity);

// True when a save may replace a file whose first `size` bytes are at
// `file`: one shorter than the magic field, or one that starts with it
// (damaged or not). Anything else is somebody's other file.
bool Replaceable(const std::uint8_t* file, std::int32_t size);

// Deletes the file at `path` and any journal beside it. Returns 1 when the
// file was deleted, 0 when there was none or another handle holds it.
int DeleteCredentialFileAt(Platform& platform, const char* path);

}  // namespace credstore

#endif  // CREDSTORE_STORE_CREDENTIAL_FILE_H_
