#include "api/operations.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/md5.h"

namespace credstore {

char credentialFilePath[kPathCapacity];

namespace {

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

}  // namespace

const char* StoreCredentialFilePath(const char* path) {
  if (path == nullptr) return nullptr;
  std::int32_t n = 0;
  while (n < kPathCapacity && path[n] != 0) ++n;
  if (n == kPathCapacity) return nullptr;
  std::memcpy(credentialFilePath, path, static_cast<std::size_t>(n) + 1);
  return credentialFilePath;
}

int DeleteCredentialFileOn(Platform& platform) {
  return DeleteCredentialFileAt(platform, credentialFilePath);
}

int SaveCredentialOn(Platform& platform, const BodyKey& key, const char* userId,
                     const char* password, const char* extra) {
  // A text that does not fit would be stored empty while the host is told
  // the save worked; refuse it before anything is written.
  if (!FitsField(userId) || !FitsField(extra)) return 0;
  FillerRandom::Seed(static_cast<std::uint32_t>(platform.Now()));
  CredentialRecord record;
  BuildCredentialRecord(userId, password, extra != nullptr ? extra : "", &record);
  const int result = WriteCredentialFile(platform, credentialFilePath, key, record);
  SecureWipe(&record, sizeof record);
  return result;
}

int VerifyCredentialOn(Platform& platform, const BodyKey& key, const char* userId,
                       const char* password, char* extraOut) {
  if (extraOut != nullptr) extraOut[0] = 0;
  if (userId == nullptr) return 0;
  char storedUserId[kVerifyUserIdCapacity] = "";
  std::uint8_t storedDigest[kMd5DigestSize];
  std::uint8_t digest[kMd5DigestSize];
  int result = 0;
  // The stored extra text plays no part here, so it is not decoded at all.
  if (ReadCredentialFile(platform, credentialFilePath, key, storedUserId, kVerifyUserIdCapacity,
                         storedDigest, nullptr, 0) == 1 &&
      platform.TextEquals(storedUserId, userId)) {
    Md5DigestOfText(password, digest);
    result = ConstantTimeEqual(digest, storedDigest, kMd5DigestSize) ? 1 : 0;
  }
  SecureWipe(storedUserId, sizeof storedUserId);
  SecureWipe(storedDigest, sizeof storedDigest);
  SecureWipe(digest, sizeof digest);
  return result;
}

int LoadCredentialOn(Platform& platform, const BodyKey& key, char* userIdOut,
                     std::int32_t userIdCapacity, char* extraOut, std::int32_t extraCapacity) {
  if (userIdOut == nullptr) return 0;
  // A host that prints the buffer after a read that did not fill it must
  // still find a terminated text.
  if (userIdCapacity >= 1) userIdOut[0] = 0;
  std::uint8_t storedDigest[kMd5DigestSize];
  const int result = ReadCredentialFile(platform, credentialFilePath, key, userIdOut,
                                        userIdCapacity, storedDigest, extraOut, extraCapacity);
  SecureWipe(storedDigest, sizeof storedDigest);
  return result;
}

int MatchUserIdAndExtraOn(Platform& platform, const BodyKey& key, const char* userId,
                          const char* extra) {
  if (userId == nullptr || extra == nullptr) return 0;
  char storedUserId[kMatchUserIdCapacity] = "";
  char storedExtra[kMatchExtraCapacity] = "";
  std::uint8_t storedDigest[kMd5DigestSize];
  const int result =
      ReadCredentialFile(platform, credentialFilePath, key, storedUserId, kMatchUserIdCapacity,
                         storedDigest, storedExtra, kMatchExtraCapacity) == 1 &&
              std::strcmp(userId, storedUserId) == 0 && platform.TextEquals(extra, storedExtra)
          ? 1
          : 0;
  SecureWipe(storedUserId, sizeof storedUserId);
  SecureWipe(storedExtra, sizeof storedExtra);
  SecureWipe(storedDigest, sizeof storedDigest);
  return result;
}

}  // namespace credstore
