// The operations behind the exported functions, on a given platform and
// body key, so tests can run them over a substitute platform. The exported
// functions call them with the system's platform and the deployment key.
#ifndef CREDSTORE_API_OPERATIONS_H_
#define CREDSTORE_API_OPERATIONS_H_

#include <cstdint>

#include "platform/platform.h"
#include "store/credential_store.h"
#include "store/key_source.h"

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

// Format 2's settings, process-wide like the path: set before other
// threads call. Each returns 1, or 0 with the calling thread's status.
// The format new saves write: 1, 2, or 3 (format 2 with the stronger
// key-derivation profile).
int SetSaveFormat(int format);
// Reads refuse a format older than `format` (1 or 2), and saves write at
// least it.
int SetMinimumFormat(int format);
// The format of the file the calling thread's last read took (0: none).
int LastReadFormat();
// The whole policy at once, and the policy in force (CredentialPolicy).
int SetPolicy(const CredentialPolicy* policy);
int GetPolicy(CredentialPolicy* policy);
// True when a verify may write (the policy's upgradeOnVerify).
bool VerifiesUpgrade();
// The keys of the key file at `path` (null: the build's, or on a build
// without a key the installation's, again). The file is read once, here;
// the keys it replaces are wiped.
int SetKeyFileOn(Platform& platform, const char* path);
// True when a save now writes format 2.
bool SavesInFormat2();
// The keys format-2 files are sealed and opened with, and format 1's.
const KeyRing& KeyRingInUse();
// Before an operation that needs a key: on a build without one, with no
// key file named, looks for the installation's until found (a refused
// file is looked at again next time). 1, or 0 with the status (kNoKey, or
// the refusal of the file found). *keysRead when a key file was read.
int PrepareHostKeys(Platform& platform, bool* keysRead);
// Format 1's key in use: KeyRing::NoBodyKey() when there is none.
const BodyKey& HostBodyKey();

int DeleteCredentialFileOn(Platform& platform);
int SaveCredentialOn(Platform& platform, const BodyKey& key, const char* userId,
                     const char* password, const char* extra);
int VerifyCredentialOn(Platform& platform, const BodyKey& key, const char* userId,
                       const char* password, char* extraOut);
int LoadCredentialOn(Platform& platform, const BodyKey& key, char* userIdOut,
                     std::int32_t userIdCapacity, char* extraOut, std::int32_t extraCapacity);
int MatchUserIdAndExtraOn(Platform& platform, const BodyKey& key, const char* userId,
                          const char* extra);
// Moves the slot's file to the save format (store/migration.h).
int MigrateCredentialFileOn(Platform& platform, const BodyKey& key);

}  // namespace credstore

#endif  // CREDSTORE_API_OPERATIONS_H_
