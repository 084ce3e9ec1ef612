// The store's read and write in the terms tests use: a read reduced to
// yes or no, and a write of a record built (or crafted) beforehand.
#ifndef CREDSTORE_TESTS_SUPPORT_CREDENTIAL_FILE_H_
#define CREDSTORE_TESTS_SUPPORT_CREDENTIAL_FILE_H_

#include <cstdint>

#include "crypto/bytes.h"
#include "store/credential_store.h"

namespace credstore::test {

// 1 when ReadCurrentCredential took a copy (kOk or kOkTextTruncated), else 0.
inline int ReadCredentialFile(Platform& platform, const char* path, const BodyKey& key,
                              char* userIdOut, std::int32_t userIdCapacity, std::uint8_t* digestOut,
                              char* extraOut, std::int32_t extraCapacity) {
  const Status status = ReadCurrentCredential(
      platform, path, key, {userIdOut, userIdCapacity, digestOut, extraOut, extraCapacity});
  return status == Status::kOk || status == Status::kOkTextTruncated ? 1 : 0;
}

// `record` sealed under `key` and saved at `path` (WriteCredentialImage).
inline Status WriteCredentialFile(Platform& platform, const char* path, const BodyKey& key,
                                  const CredentialRecord& record, PathVerdict* verdict = nullptr) {
  std::uint8_t bytes[kFileSize];
  SealCredentialImage(key, record, bytes);
  const Status status = WriteCredentialImage(platform, path, bytes, kFileSize, verdict);
  SecureWipe(bytes, sizeof bytes);
  return status;
}

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_CREDENTIAL_FILE_H_
