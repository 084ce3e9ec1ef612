// The six operations behind the exported functions, on a given platform and
// body key, so tests can run them over a substitute platform. The exported
// functions call them with the system's platform and the deployment key.
#ifndef CREDSTORE_API_OPERATIONS_H_
#define CREDSTORE_API_OPERATIONS_H_

#include <cstdint>

#include "platform/platform.h"
#include "store/credential_store.h"

namespace credstore {

// The platform's longest path, terminator included.
constexpr std::int32_t kPathCapacity = 260;

// The one path slot, shared by every thread, read by each operation as it
// opens or deletes the file. Empty at load; always a terminated text.
extern char credentialFilePath[kPathCapacity];

// Copies `path` into the slot and returns the slot; null, with the slot
// unchanged, for a null path or one of kPathCapacity bytes or more.
// Each operation keeps its status for the calling thread (LoadThreadStatus).
const char* StoreCredentialFilePath(const char* path);

int DeleteCredentialFileOn(Platform& platform);
int SaveCredentialOn(Platform& platform, const BodyKey& key, const char* userId,
                     const char* password, const char* extra);
int VerifyCredentialOn(Platform& platform, const BodyKey& key, const char* userId,
                       const char* password, char* extraOut);
int LoadCredentialOn(Platform& platform, const BodyKey& key, char* userIdOut,
                     std::int32_t userIdCapacity, char* extraOut, std::int32_t extraCapacity);
int MatchUserIdAndExtraOn(Platform& platform, const BodyKey& key, const char* userId,
                          const char* extra);

}  // namespace credstore

#endif  // CREDSTORE_API_OPERATIONS_H_
