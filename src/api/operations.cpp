#include "api/operations.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "crypto/bytes.h"
#include "crypto/md5.h"
#include "store/format2_image.h"
#include "store/migration.h"

namespace credstore {

char credentialFilePath[kPathCapacity];

namespace {

// Whether the slot's path was found safe by the last walk of it.
PathVerdict slotVerdict;

std::atomic<int> saveFormat{1};
std::atomic<int> minimumFormat{1};
// The host's keys when it named a key file, or, on a build without a key,
// the installation's once found; wiped when replaced. Else the build's.
KeyRing hostRing;
// 0: hostRing holds nothing; 1: one thread is filling it; 2: it is in use.
std::atomic<int> hostRingState{0};
// The host named its key file: the installation's is not looked for.
std::atomic<bool> hostNamedKeyFile{false};

// The keys held for the process, the host's and the compiled-in key's
// stretched form, are wiped when the library is unloaded or the process
// exits normally (a static's destructor: dlclose, exit, FreeLibrary); a
// kill leaves them to the system, which clears the pages.
struct WipeKeysAtUnload {
  WipeKeysAtUnload() = default;
  WipeKeysAtUnload(const WipeKeysAtUnload&) = delete;
  WipeKeysAtUnload& operator=(const WipeKeysAtUnload&) = delete;
  ~WipeKeysAtUnload() {
    hostRingState.store(0, std::memory_order_relaxed);
    hostRing.Wipe();
    ForgetStretchedDeploymentKey();
  }
} wipeKeysAtUnload;

constexpr int kStrongFormat2 = 3;

// The local buffers of the reading operations; they start as empty texts,
// so a comparison never reads a buffer that the read did not fill.
constexpr std::int32_t kVerifyUserIdCapacity = 100;
constexpr std::int32_t kMatchUserIdCapacity = 50;
constexpr std::int32_t kMatchExtraCapacity = 100;

// True when `text` (null is empty) fits a field. Looks at no more than the
// bytes that decide it.
bool FitsField(const char* text) {
  if (text == nullptr) return true;
  for (std::int32_t i = 0; i <= kMaxFieldText; ++i) {
    if (text[i] == 0) return true;
  }
  return false;
}

// The length of `text` as far as a field's text could go: a guess at the
// stored text's, so its blocks are decrypted with the first.
std::int32_t ExpectedLength(const char* text) {
  std::int32_t n = 0;
  while (n <= kMaxFieldText && text[n] != 0) ++n;
  return n;
}

// Keeps the call's status for GetCredentialStatus and gives its result.
int KeepStatus(Status status) {
  StoreThreadStatus(static_cast<int>(status));
  return status == Status::kOk || status == Status::kOkTextTruncated ? 1 : 0;
}

// A verify's comparison of the user ID, with the platform's text
// comparison; the store's verify of the file's format checks the password.
class UserIdMatcher final : public CredentialMatcher {
 public:
  UserIdMatcher(Platform& platform, const char* userId) : platform_(platform), userId_(userId) {}
  bool Matches(const ReadResult& read) const override {
    return platform_.TextEquals(read.userId, userId_);
  }

 private:
  Platform& platform_;
  const char* userId_;
};

// A match's: the user ID byte for byte, the extra text with the platform's
// comparison.
class ExtraMatcher final : public CredentialMatcher {
 public:
  ExtraMatcher(Platform& platform, const char* userId, const char* extra)
      : platform_(platform), userId_(userId), extra_(extra) {}
  bool Matches(const ReadResult& read) const override {
    return std::strcmp(userId_, read.userId) == 0 && platform_.TextEquals(extra_, read.extra);
  }

 private:
  Platform& platform_;
  const char* userId_;
  const char* extra_;
};

// What every read of the host's asks of the store: format 2's key and the
// minimum format, as the settings stand.
ReadRequest HostReadRequest() {
  ReadRequest request;
  request.sealing = &KeyRingInUse();
  request.minimumFormat = minimumFormat.load(std::memory_order_relaxed);
  return request;
}

// Keeps a read's status and the format it found.
int KeepReadStatus(Status status, std::int32_t format) {
  StoreThreadFormat(format);
  return KeepStatus(status);
}

// A save in format 2: the verifier of the password's digest under a
// fresh salt, sealed under the key in use. Out of line, so format 1's
// saves do not carry its frame.
__attribute__((noinline)) Status SaveFormat2(Platform& platform, const char* userId,
                                             const char* password, const char* extra,
                                             const KdfParameters& kdf) {
  std::uint8_t digest[kMd5DigestSize];
  std::uint8_t image[kFile2Size];
  Md5DigestOfText(password, digest);
  Status status =
      SealFormat2Credential(platform, KeyRingInUse(), userId, digest, extra, kdf, image);
  if (status == Status::kOk) {
    status = WriteCredentialImage(platform, credentialFilePath, image, kFile2Size, &slotVerdict);
  }
  SecureWipe(digest, sizeof digest);
  SecureWipe(image, sizeof image);
  return status;
}

}  // namespace

int SetSaveFormat(int format) {
  if (format < 1 || format > kStrongFormat2) return KeepStatus(Status::kInvalidArgument);
  saveFormat.store(format, std::memory_order_relaxed);
  return KeepStatus(Status::kOk);
}

int SetMinimumFormat(int format) {
  if (format < 1 || format > 2) return KeepStatus(Status::kInvalidArgument);
  minimumFormat.store(format, std::memory_order_relaxed);
  return KeepStatus(Status::kOk);
}

int LastReadFormat() { return LoadThreadFormat(); }

bool SavesInFormat2() {
  return saveFormat.load(std::memory_order_relaxed) > 1 ||
         minimumFormat.load(std::memory_order_relaxed) > 1;
}

int SetKeyFileOn(Platform& platform, const char* path) {
  if (path == nullptr) {
    hostRingState.store(0, std::memory_order_release);
    hostNamedKeyFile.store(false, std::memory_order_relaxed);
    hostRing.Wipe();
    return KeepStatus(Status::kOk);
  }
  // Format 1 keeps the build's key where there is one: a key file's
  // letters serve format 1 only on a build without a key.
  KeyRing read;
  const Status status =
      KeyRingFromKeyFile(platform, path, BuildHasKey() ? &DeploymentBodyKey() : nullptr, &read);
  if (status == Status::kOk) {
    hostRingState.store(1, std::memory_order_release);
    hostRing.Adopt(&read);
    hostNamedKeyFile.store(true, std::memory_order_relaxed);
    hostRingState.store(2, std::memory_order_release);
  }
  return KeepStatus(status);
}

const KeyRing& KeyRingInUse() {
  return hostRingState.load(std::memory_order_acquire) == 2 ? hostRing : DeploymentKeyRing();
}

int PrepareHostKeys(Platform& platform, bool* keysRead) {
  *keysRead = false;
  if (BuildHasKey() || hostNamedKeyFile.load(std::memory_order_relaxed)) return 1;
  for (;;) {
    int state = hostRingState.load(std::memory_order_acquire);
    if (state == 2) return 1;
    if (state == 0 && hostRingState.compare_exchange_weak(state, 1, std::memory_order_acquire)) {
      // Looked for again at every call until found: a key installed while
      // the host runs is taken without a restart. Nothing is kept of a
      // refused file.
      *keysRead = true;
      KeyRing found;
      const Status status = InstalledKeyRing(platform, &found);
      if (status == Status::kOk) hostRing.Adopt(&found);
      hostRingState.store(status == Status::kOk ? 2 : 0, std::memory_order_release);
      if (status == Status::kOk) return 1;
      return KeepStatus(status);
    }
    std::this_thread::yield();
  }
}

const BodyKey& HostBodyKey() { return KeyRingInUse().body(); }

const char* StoreCredentialFilePath(const char* path) {
  if (path == nullptr) {
    KeepStatus(Status::kInvalidArgument);
    return nullptr;
  }
  std::int32_t n = 0;
  while (n < kPathCapacity && path[n] != 0) ++n;
  if (n == kPathCapacity) {
    KeepStatus(Status::kPathTooLong);
    return nullptr;
  }
  std::memcpy(credentialFilePath, path, static_cast<std::size_t>(n) + 1);
  slotVerdict.Forget();
  KeepStatus(Status::kOk);
  return credentialFilePath;
}

int DeleteCredentialFileOn(Platform& platform) {
  return KeepStatus(DeleteCredentialFileAt(platform, credentialFilePath, &slotVerdict));
}

int SaveCredentialOn(Platform& platform, const BodyKey& key, const char* userId,
                     const char* password, const char* extra) {
  // A text that does not fit would be stored empty while the host is told
  // the save worked; refuse it before anything is written.
  if (!FitsField(userId)) return KeepStatus(Status::kUserIdTooLong);
  if (!FitsField(extra)) return KeepStatus(Status::kExtraTooLong);
  if (SavesInFormat2()) {
    const bool strong = saveFormat.load(std::memory_order_relaxed) == kStrongFormat2;
    return KeepStatus(
        SaveFormat2(platform, userId, password, extra, strong ? kStrongKdf : kDefaultKdf));
  }
  if (IsNoBodyKey(key)) return KeepStatus(Status::kNoKey);
  std::uint8_t digest[kMd5DigestSize];
  std::uint8_t image[kFileSize];
  Md5DigestOfText(password, digest);
  SealFormat1Credential(key, static_cast<std::uint32_t>(platform.Now()), userId, digest,
                        extra != nullptr ? extra : "", image);
  const Status status =
      WriteCredentialImage(platform, credentialFilePath, image, kFileSize, &slotVerdict);
  SecureWipe(digest, sizeof digest);
  SecureWipe(image, sizeof image);
  return KeepStatus(status);
}

int VerifyCredentialOn(Platform& platform, const BodyKey& key, const char* userId,
                       const char* password, char* extraOut) {
  if (extraOut != nullptr) extraOut[0] = 0;
  if (userId == nullptr) return KeepStatus(Status::kInvalidArgument);
  char storedUserId[kVerifyUserIdCapacity] = "";
  std::uint8_t digest[kMd5DigestSize];
  Md5DigestOfText(password, digest);
  const UserIdMatcher matcher(platform, userId);
  // The stored digest stays in the store's verify, and the stored extra
  // text plays no part here, so it is not decoded at all.
  std::int32_t format = 0;
  const ReadResult read = {storedUserId, kVerifyUserIdCapacity, nullptr, nullptr, 0, nullptr,
                           &format};
  ReadRequest request = HostReadRequest();
  request.matcher = &matcher;
  request.passwordDigest = digest;
  request.expectedUserIdLength = ExpectedLength(userId);
  Status status =
      ReadCurrentCredential(platform, credentialFilePath, key, read, request, {}, &slotVerdict);
  // A stored user ID that does not fit (or decode) reads as the empty text.
  if (status == Status::kOkTextTruncated) status = Status::kOk;
  SecureWipe(storedUserId, sizeof storedUserId);
  SecureWipe(digest, sizeof digest);
  return KeepReadStatus(status, format);
}

int LoadCredentialOn(Platform& platform, const BodyKey& key, char* userIdOut,
                     std::int32_t userIdCapacity, char* extraOut, std::int32_t extraCapacity) {
  if (userIdOut == nullptr) return KeepStatus(Status::kInvalidArgument);
  // A host that prints the buffer after a read that did not fill it must
  // still find a terminated text.
  if (userIdCapacity >= 1) userIdOut[0] = 0;
  if (extraOut != nullptr && extraCapacity >= 1) extraOut[0] = 0;
  // The digest plays no part and is not decrypted; fields that do not
  // decode (a file under another key) are not handed out as texts.
  std::int32_t format = 0;
  const ReadResult read = {userIdOut,     userIdCapacity, nullptr, extraOut,
                           extraCapacity, nullptr,        &format};
  ReadRequest request = HostReadRequest();
  request.checkFields = true;
  const Status status =
      ReadCurrentCredential(platform, credentialFilePath, key, read, request, {}, &slotVerdict);
  return KeepReadStatus(status, format);
}

int MatchUserIdAndExtraOn(Platform& platform, const BodyKey& key, const char* userId,
                          const char* extra) {
  if (userId == nullptr || extra == nullptr) return KeepStatus(Status::kInvalidArgument);
  char storedUserId[kMatchUserIdCapacity] = "";
  char storedExtra[kMatchExtraCapacity] = "";
  const ExtraMatcher matcher(platform, userId, extra);
  // The password plays no part: its digest is not decrypted.
  std::int32_t format = 0;
  const ReadResult read = {storedUserId, kMatchUserIdCapacity, nullptr,
                           storedExtra,  kMatchExtraCapacity,  nullptr,
                           &format};
  ReadRequest request = HostReadRequest();
  request.matcher = &matcher;
  request.expectedUserIdLength = ExpectedLength(userId);
  request.expectedExtraLength = ExpectedLength(extra);
  Status status =
      ReadCurrentCredential(platform, credentialFilePath, key, read, request, {}, &slotVerdict);
  if (status == Status::kOkTextTruncated) status = Status::kOk;
  SecureWipe(storedUserId, sizeof storedUserId);
  SecureWipe(storedExtra, sizeof storedExtra);
  return KeepReadStatus(status, format);
}

int MigrateCredentialFileOn(Platform& platform, const BodyKey& key) {
  const int save = saveFormat.load(std::memory_order_relaxed);
  MigrationTarget target;
  if (SavesInFormat2()) target.kdf = save == kStrongFormat2 ? &kStrongKdf : &kDefaultKdf;
  target.sealing = &KeyRingInUse();
  target.minimumFormat = minimumFormat.load(std::memory_order_relaxed);
  return KeepStatus(MigrateCredential(platform, credentialFilePath, key, target, &slotVerdict));
}

}  // namespace credstore
