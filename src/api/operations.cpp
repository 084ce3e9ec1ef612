#include "api/operations.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/md5.h"

namespace credstore {

char credentialFilePath[kPathCapacity];

namespace {

// Whether the slot's path was found safe by the last walk of it.
PathVerdict slotVerdict;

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

// Keeps the call's status for GetCredentialStatus and gives its result.
int Finish(Status status) {
  StoreThreadStatus(static_cast<int>(status));
  return status == Status::kOk || status == Status::kOkTextTruncated ? 1 : 0;
}

// Why a credential that was read did not match: a plain mismatch, or
// fields no encoder wrote (another key). Only a mismatch pays for the look
// at the fields, with a second read that checks them: the first stays lean.
Status Mismatch(Platform& platform, const BodyKey& key, bool extra) {
  char userId[kFieldSize], extraText[kFieldSize];
  std::uint8_t digest[kMd5DigestSize];
  CurrentCredential state;
  ReadDetail detail;
  detail.state = &state;
  const Status status = ReadCurrentCredential(
      platform, credentialFilePath, key,
      {userId, kFieldSize, digest, extra ? extraText : nullptr, kFieldSize, /*checkFields=*/true},
      detail, &slotVerdict);
  SecureWipe(userId, sizeof userId);
  SecureWipe(extraText, sizeof extraText);
  SecureWipe(digest, sizeof digest);
  if (status != Status::kOk && status != Status::kOkTextTruncated) return Status::kNoMatch;
  return state.parsed.fieldsDecode ? Status::kNoMatch : Status::kOtherKey;
}

}  // namespace

const char* StoreCredentialFilePath(const char* path) {
  if (path == nullptr) {
    Finish(Status::kInvalidArgument);
    return nullptr;
  }
  std::int32_t n = 0;
  while (n < kPathCapacity && path[n] != 0) ++n;
  if (n == kPathCapacity) {
    Finish(Status::kPathTooLong);
    return nullptr;
  }
  std::memcpy(credentialFilePath, path, static_cast<std::size_t>(n) + 1);
  slotVerdict.Set(false);
  Finish(Status::kOk);
  return credentialFilePath;
}

int DeleteCredentialFileOn(Platform& platform) {
  return Finish(DeleteCredentialFileAt(platform, credentialFilePath, &slotVerdict));
}

int SaveCredentialOn(Platform& platform, const BodyKey& key, const char* userId,
                     const char* password, const char* extra) {
  // A text that does not fit would be stored empty while the host is told
  // the save worked; refuse it before anything is written.
  if (!FitsField(userId)) return Finish(Status::kUserIdTooLong);
  if (!FitsField(extra)) return Finish(Status::kExtraTooLong);
  FillerRandom::Seed(static_cast<std::uint32_t>(platform.Now()));
  CredentialRecord record;
  BuildCredentialRecord(userId, password, extra != nullptr ? extra : "", &record);
  const Status status =
      WriteCredentialFile(platform, credentialFilePath, key, record, &slotVerdict);
  SecureWipe(&record, sizeof record);
  return Finish(status);
}

int VerifyCredentialOn(Platform& platform, const BodyKey& key, const char* userId,
                       const char* password, char* extraOut) {
  if (extraOut != nullptr) extraOut[0] = 0;
  if (userId == nullptr) return Finish(Status::kInvalidArgument);
  char storedUserId[kVerifyUserIdCapacity] = "";
  std::uint8_t storedDigest[kMd5DigestSize];
  std::uint8_t digest[kMd5DigestSize];
  // The stored extra text plays no part here, so it is not decoded at all.
  Status status = ReadCurrentCredential(
      platform, credentialFilePath, key,
      {storedUserId, kVerifyUserIdCapacity, storedDigest, nullptr, 0}, {}, &slotVerdict);
  // A stored user ID that does not fit (or decode) reads as the empty text.
  if (status == Status::kOkTextTruncated) status = Status::kOk;
  if (status == Status::kOk) {
    bool same = false;
    if (platform.TextEquals(storedUserId, userId)) {
      Md5DigestOfText(password, digest);
      same = ConstantTimeEqual(digest, storedDigest, kMd5DigestSize);
    }
    if (!same) status = Mismatch(platform, key, /*extra=*/false);
  }
  SecureWipe(storedUserId, sizeof storedUserId);
  SecureWipe(storedDigest, sizeof storedDigest);
  SecureWipe(digest, sizeof digest);
  return Finish(status);
}

int LoadCredentialOn(Platform& platform, const BodyKey& key, char* userIdOut,
                     std::int32_t userIdCapacity, char* extraOut, std::int32_t extraCapacity) {
  if (userIdOut == nullptr) return Finish(Status::kInvalidArgument);
  // A host that prints the buffer after a read that did not fill it must
  // still find a terminated text.
  if (userIdCapacity >= 1) userIdOut[0] = 0;
  std::uint8_t storedDigest[kMd5DigestSize];
  const Status status = ReadCurrentCredential(
      platform, credentialFilePath, key,
      {userIdOut, userIdCapacity, storedDigest, extraOut, extraCapacity}, {}, &slotVerdict);
  SecureWipe(storedDigest, sizeof storedDigest);
  return Finish(status);
}

int MatchUserIdAndExtraOn(Platform& platform, const BodyKey& key, const char* userId,
                          const char* extra) {
  if (userId == nullptr || extra == nullptr) return Finish(Status::kInvalidArgument);
  char storedUserId[kMatchUserIdCapacity] = "";
  char storedExtra[kMatchExtraCapacity] = "";
  std::uint8_t storedDigest[kMd5DigestSize];
  Status status = ReadCurrentCredential(
      platform, credentialFilePath, key,
      {storedUserId, kMatchUserIdCapacity, storedDigest, storedExtra, kMatchExtraCapacity}, {},
      &slotVerdict);
  if (status == Status::kOkTextTruncated) status = Status::kOk;
  if (status == Status::kOk &&
      !(std::strcmp(userId, storedUserId) == 0 && platform.TextEquals(extra, storedExtra))) {
    status = Mismatch(platform, key, /*extra=*/true);
  }
  SecureWipe(storedUserId, sizeof storedUserId);
  SecureWipe(storedExtra, sizeof storedExtra);
  SecureWipe(storedDigest, sizeof storedDigest);
  return Finish(status);
}

}  // namespace credstore
