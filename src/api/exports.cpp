// The exported functions: the system's platform and the deployment key over
// the operations, and the stack they used wiped before the host gets its
// answer; then the status functions. Nothing here throws, so no exception
// reaches the host.
#include "api/operations.h"
#include "credstore/credstore.h"
#include "platform/scrub.h"

using credstore::BodyKey;
using credstore::SystemPlatform;

namespace {

// The stack the call used, then the registers, hold no secret afterwards.
// Format 2's primitives reach deeper, and so does any Argon2id the call
// ran where `format2` did not foresee it: a text key's first stretch in a
// load or a match, or in a verify whose file is then refused.
int Scrubbed(int result, bool format2 = false) {
  const bool ranArgon2id = credstore::LoadThreadRanArgon2id();
  if (ranArgon2id) credstore::StoreThreadRanArgon2id(false);
  if (format2 || ranArgon2id) {
    credstore::ScrubDeepStack();
  } else {
    credstore::ScrubStack();
  }
  credstore::ClearRegisters();
  return result;
}

// An operation that needs a key: on a build without one, the
// installation's is found first (or the status says why not). Reading a
// key file reaches as deep as format 2; so does `deep()` when true after
// the operation.
template <typename Operation, typename Deep>
int Keyed(Operation operation, Deep deep) {
  bool keysRead = false;
  const int ready = credstore::PrepareHostKeys(SystemPlatform(), &keysRead);
  const int result = ready != 0 ? operation(credstore::HostBodyKey()) : 0;
  return Scrubbed(result, keysRead || deep());
}

// A verify that took a format-2 file ran Argon2id; loads and matches of
// either format stay within the shallow scrub, but for a stretch (above).
bool ReadTookFormat2() { return credstore::LastReadFormat() == 2 || credstore::VerifiesUpgrade(); }
bool Shallow() { return false; }
bool Deep() { return true; }

}  // namespace

extern "C" {

int CREDSTORE_CALL DeleteCredentialFile(void) noexcept {
  return Scrubbed(credstore::DeleteCredentialFileOn(SystemPlatform()));
}

int CREDSTORE_CALL SaveCredential(const char* userId, const char* password,
                                  const char* extra) noexcept {
  return Keyed(
      [&](const BodyKey& key) {
        return credstore::SaveCredentialOn(SystemPlatform(), key, userId, password, extra);
      },
      credstore::SavesInFormat2);
}

int CREDSTORE_CALL VerifyCredential(const char* userId, const char* password,
                                    char* extraOut) noexcept {
  // Emptied whatever happens, a missing key included.
  if (extraOut != nullptr) extraOut[0] = 0;
  return Keyed(
      [&](const BodyKey& key) {
        return credstore::VerifyCredentialOn(SystemPlatform(), key, userId, password, extraOut);
      },
      ReadTookFormat2);
}

// The result is the shared slot itself, not a copy, so the host must not free it and the next
// accepted path overwrites it. A path of 259 characters fills the 260 bytes with its terminator;
// one of 260 gives null and leaves the old path in place.
const char* CREDSTORE_CALL SetCredentialFilePath(const char* path) noexcept {
  return credstore::StoreCredentialFilePath(path);
}

int CREDSTORE_CALL LoadCredential(char* userIdOut, int userIdCapacity, char* extraOut,
                                  int extraCapacity) noexcept {
  // Emptied whatever happens, a missing key included; a null userIdOut
  // touches nothing.
  if (userIdOut != nullptr) {
    if (userIdCapacity >= 1) userIdOut[0] = 0;
    if (extraOut != nullptr && extraCapacity >= 1) extraOut[0] = 0;
  }
  return Keyed(
      [&](const BodyKey& key) {
        return credstore::LoadCredentialOn(SystemPlatform(), key, userIdOut, userIdCapacity,
                                           extraOut, extraCapacity);
      },
      Shallow);
}

int CREDSTORE_CALL MatchUserIdAndExtra(const char* userId, const char* extra) noexcept {
  return Keyed(
      [&](const BodyKey& key) {
        return credstore::MatchUserIdAndExtraOn(SystemPlatform(), key, userId, extra);
      },
      Shallow);
}

// Must be asked on the thread that made the call, and before its next operation, since setting the
// path also replaces the status.
int CREDSTORE_CALL GetCredentialStatus(void) noexcept { return credstore::LoadThreadStatus(); }

// Works from the number passed in, not from the thread's kept status, and hands it on without a
// range check.
const char* CREDSTORE_CALL DescribeCredentialStatus(int status) noexcept {
  return credstore::DescribeStatus(status);
}

int CREDSTORE_CALL SetCredentialSaveFormat(int format) noexcept {
  return credstore::SetSaveFormat(format);
}

int CREDSTORE_CALL GetCredentialFileFormat(void) noexcept { return credstore::LastReadFormat(); }

int CREDSTORE_CALL SetMinimumCredentialFormat(int format) noexcept {
  return credstore::SetMinimumFormat(format);
}

int CREDSTORE_CALL SetCredentialKeyFile(const char* path) noexcept {
  return Scrubbed(credstore::SetKeyFileOn(SystemPlatform(), path), /*format2=*/true);
}

int CREDSTORE_CALL SetCredentialPolicy(const CredentialPolicy* policy) noexcept {
  return credstore::SetPolicy(policy);
}

int CREDSTORE_CALL GetCredentialPolicy(CredentialPolicy* policy) noexcept {
  return credstore::GetPolicy(policy);
}

void CREDSTORE_CALL GetCredentialFileKdf(unsigned int* passes, unsigned int* memoryKiB) noexcept {
  std::uint32_t p = 0, m = 0;
  credstore::LoadThreadKdf(&p, &m);
  if (passes != nullptr) *passes = p;
  if (memoryKiB != nullptr) *memoryKiB = m;
}

int CREDSTORE_CALL MigrateCredentialFile(void) noexcept {
  return Keyed(
      [&](const BodyKey& key) { return credstore::MigrateCredentialFileOn(SystemPlatform(), key); },
      Deep);
}

}  // extern "C"
