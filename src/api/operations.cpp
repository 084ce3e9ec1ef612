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

// The policy (CredentialPolicy), each member apart. A call reads them at
// different moments, so a setter racing it may give it parts of two
// policies (the header asks hosts to set it before other threads call);
// what a save or an upgrade seals is checked against what reads take all
// the same. Parameters of 0 stand for the profile's or the library's own.
std::atomic<int> saveFormat{1};
std::atomic<int> minimumFormat{1};
std::atomic<std::uint32_t> savePasses{0};
std::atomic<std::uint32_t> saveMemoryKiB{0};
std::atomic<std::uint32_t> readMinPasses{0};
std::atomic<std::uint32_t> readMinMemoryKiB{0};
std::atomic<std::uint32_t> readMaxPasses{0};
std::atomic<std::uint32_t> readMaxMemoryKiB{0};
std::atomic<bool> upgradeOnVerify{false};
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
constexpr std::int32_t kVerifyUserIdCapacity = 48;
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
  return status == Status::kOk || status == Status::kOkTextTruncated ||
                 status == Status::kUpgraded || status == Status::kUpgradeFailed
             ? 1
             : 0;
}

// The parameters format-2 saves use: the policy's own, or the save
// format's profile.
KdfParameters SaveKdfOf(int format, std::uint32_t passes, std::uint32_t memoryKiB) {
  if (passes != 0 && memoryKiB != 0) return {passes, memoryKiB, 1};
  return format == kStrongFormat2 ? kStrongKdf : kDefaultKdf;
}

KdfParameters SaveKdf() {
  return SaveKdfOf(saveFormat.load(std::memory_order_relaxed),
                   savePasses.load(std::memory_order_relaxed),
                   saveMemoryKiB.load(std::memory_order_relaxed));
}

// The range a policy's bounds make (0: the library's own bound).
KdfCaps CapsOf(std::uint32_t minPasses, std::uint32_t minMemoryKiB, std::uint32_t maxPasses,
               std::uint32_t maxMemoryKiB) {
  KdfCaps caps = kReadKdfCaps;
  if (minPasses != 0) caps.minPasses = minPasses;
  if (minMemoryKiB != 0) caps.minMemoryKiB = minMemoryKiB;
  if (maxPasses != 0) caps.maxPasses = maxPasses;
  if (maxMemoryKiB != 0) caps.maxMemoryKiB = maxMemoryKiB;
  return caps;
}

// The range reads take: the policy's, within the library's own.
KdfCaps ReadCaps() {
  return CapsOf(readMinPasses.load(std::memory_order_relaxed),
                readMinMemoryKiB.load(std::memory_order_relaxed),
                readMaxPasses.load(std::memory_order_relaxed),
                readMaxMemoryKiB.load(std::memory_order_relaxed));
}

// Whether a file sealed with `kdf` reads back under the library's limits
// and the range `caps`.
bool SealsReadBack(const KdfParameters& kdf, const KdfCaps& caps) {
  return KdfAllowed(kdf) && KdfAllowed(kdf, caps);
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

// What every read of the host's asks of the store: format 2's keys, the
// minimum format and the parameters it takes (`caps`, the caller's), as
// the policy stands.
ReadRequest HostReadRequest(const KdfCaps& caps) {
  ReadRequest request;
  request.kdfCaps = &caps;
  request.sealing = &KeyRingInUse();
  request.minimumFormat = minimumFormat.load(std::memory_order_relaxed);
  return request;
}

// Keeps a read's status and what it found: the format and its Argon2id
// parameters.
struct FileFound {
  std::int32_t format = 0;
  KdfParameters kdf = {0, 0, 0};
};

int KeepReadStatus(Status status, const FileFound& found) {
  StoreThreadFormat(found.format);
  StoreThreadKdf(found.kdf.passes, found.kdf.memoryKiB);
  return KeepStatus(status);
}

// A save in format 2: the verifier of the password's digest under a
// fresh salt, sealed under the key in use. Out of line, so format 1's
// saves do not carry its frame.
__attribute__((noinline)) Status SaveFormat2(Platform& platform, const char* userId,
                                             const char* password, const char* extra,
                                             const KdfParameters& kdf) {
  if (!SealsReadBack(kdf, ReadCaps())) return Status::kKdfParametersRefused;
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

// Whether the members of a policy go together (see the header).
bool MembersAreValid(const CredentialPolicy& policy) {
  if (policy.saveFormat < 1 || policy.saveFormat > kStrongFormat2) return false;
  if (policy.minimumFormat < 1 || policy.minimumFormat > 2) return false;
  if (policy.upgradeOnVerify != 0 && policy.upgradeOnVerify != 1) return false;
  if ((policy.savePasses == 0) != (policy.saveMemoryKiB == 0)) return false;
  // The range, each bound within the library's own.
  const KdfCaps caps = CapsOf(policy.readMinPasses, policy.readMinMemoryKiB, policy.readMaxPasses,
                              policy.readMaxMemoryKiB);
  if (caps.minPasses < kReadKdfCaps.minPasses || caps.minMemoryKiB < kReadKdfCaps.minMemoryKiB ||
      caps.maxMemoryKiB > kReadKdfCaps.maxMemoryKiB ||
      // No file of more passes reads at all: the work bound at the floor.
      policy.readMaxPasses > kReadKdfCaps.maxWork / kReadKdfCaps.minMemoryKiB ||
      caps.minPasses > caps.maxPasses || caps.minMemoryKiB > caps.maxMemoryKiB ||
      static_cast<std::uint64_t>(caps.minPasses) * caps.minMemoryKiB > caps.maxWork) {
    return false;
  }
  // What saves write must read back, under the library's limits and the
  // policy's range both.
  const KdfParameters save = SaveKdfOf(policy.saveFormat, policy.savePasses, policy.saveMemoryKiB);
  const bool savesFormat2 = policy.saveFormat > 1 || policy.minimumFormat > 1;
  return (!savesFormat2 && policy.savePasses == 0) || SealsReadBack(save, caps);
}

// Whether `policy` is one SetCredentialPolicy takes (see the header).
bool PolicyIsValid(const CredentialPolicy* policy) {
  if (policy == nullptr || policy->size < sizeof(CredentialPolicy)) return false;
  // Members a later version added must be unset: this one cannot honour them.
  const auto* bytes = reinterpret_cast<const unsigned char*>(policy);
  for (std::size_t i = sizeof(CredentialPolicy); i < policy->size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return MembersAreValid(*policy);
}

// Whether a file that verified is below what a save writes now: format 1,
// weaker parameters, or a key that is not the ring's newest (or its older
// form).
bool BelowPolicy(const FileFound& found, const FileReport& report, const KdfParameters& kdf,
                 const KeyRing& ring) {
  if (found.format == 1) return true;
  if (found.kdf.passes < kdf.passes || found.kdf.memoryKiB < kdf.memoryKiB) return true;
  return ring.count() > 0 && (report.keyIndex != 0 || report.keyForm != SaveFormOf(ring.key(0)));
}

// What an upgrade of a format-2 file seals with: the policy's parameters
// raised to the file's where those are higher, so an upgrade never lowers
// either, unless reads would not take that pair; then the policy's own.
KdfParameters UpgradeKdf(const FileFound& found, const KdfParameters& kdf, const KdfCaps& caps) {
  if (found.format == 1) return kdf;
  const KdfParameters raised = {
      found.kdf.passes > kdf.passes ? found.kdf.passes : kdf.passes,
      found.kdf.memoryKiB > kdf.memoryKiB ? found.kdf.memoryKiB : kdf.memoryKiB, kdf.lanes};
  return SealsReadBack(raised, caps) ? raised : kdf;
}

// A verify under a policy that upgrades: the read keeps the bytes it took
// and decodes the extra text too; a match of a file below the policy seals
// it again from the password just checked and writes it in place of
// exactly those bytes. The answer is the read's whatever the write does.
// Out of line, so a verify that never upgrades keeps its frame.
__attribute__((noinline)) int VerifyAndUpgrade(Platform& platform, const BodyKey& key,
                                               const char* userId, const char* password) {
  CredentialSecrets s;
  Md5DigestOfText(password, s.digest);
  const UserIdMatcher matcher(platform, userId);
  FileFound found;
  const ReadResult read = {s.userId,   kFieldSize, nullptr,       s.extra,
                           kFieldSize, nullptr,    &found.format, &found.kdf};
  const KdfCaps caps = ReadCaps();
  ReadRequest request = HostReadRequest(caps);
  request.matcher = &matcher;
  request.passwordDigest = s.digest;
  request.expectedUserIdLength = ExpectedLength(userId);
  CurrentCredential state;
  FileReport fileReport, journalReport;
  std::int32_t takenSize = 0;
  ReadDetail detail;
  detail.state = &state;
  detail.fileReport = &fileReport;
  detail.journalReport = &journalReport;
  detail.taken = s.taken;
  detail.takenSize = &takenSize;
  Status status =
      ReadCurrentCredential(platform, credentialFilePath, key, read, request, detail, &slotVerdict);
  if (status == Status::kOkTextTruncated) status = Status::kOk;
  const FileReport& report = state.source == CopySource::kJournal ? journalReport : fileReport;
  const KdfParameters policyKdf = SaveKdf();
  const KeyRing& ring = KeyRingInUse();
  if (status != Status::kOk || !BelowPolicy(found, report, policyKdf, ring)) {
    return KeepReadStatus(status, found);
  }
  const KdfParameters kdf = UpgradeKdf(found, policyKdf, caps);
  // Format 2's fields hold 39 bytes; a crafted format-1 text of 40 stays.
  status = Status::kUpgradeFailed;
  if (std::strlen(s.userId) <= kMaxFieldText && std::strlen(s.extra) <= kMaxFieldText &&
      SealsReadBack(kdf, caps) &&
      SealFormat2Credential(platform, ring, s.userId, s.digest, s.extra, kdf, s.image) ==
          Status::kOk &&
      WriteCredentialImage(platform, credentialFilePath, s.image, kFile2Size, &slotVerdict, s.taken,
                           takenSize) == Status::kOk) {
    status = Status::kUpgraded;
    found = {2, kdf};
  }
  return KeepReadStatus(status, found);
}

// The policy as set, zeros kept: what a settings call changes a part of.
CredentialPolicy PolicyAsSet() {
  CredentialPolicy now = {};
  now.size = sizeof now;
  now.saveFormat = saveFormat.load(std::memory_order_relaxed);
  now.savePasses = savePasses.load(std::memory_order_relaxed);
  now.saveMemoryKiB = saveMemoryKiB.load(std::memory_order_relaxed);
  now.readMinPasses = readMinPasses.load(std::memory_order_relaxed);
  now.readMinMemoryKiB = readMinMemoryKiB.load(std::memory_order_relaxed);
  now.readMaxPasses = readMaxPasses.load(std::memory_order_relaxed);
  now.readMaxMemoryKiB = readMaxMemoryKiB.load(std::memory_order_relaxed);
  now.minimumFormat = minimumFormat.load(std::memory_order_relaxed);
  now.upgradeOnVerify = upgradeOnVerify.load(std::memory_order_relaxed) ? 1 : 0;
  return now;
}

}  // namespace

int SetSaveFormat(int format) {
  // Refused as well when the policy's range would not read what saves
  // then write.
  CredentialPolicy next = PolicyAsSet();
  next.saveFormat = format;
  next.savePasses = next.saveMemoryKiB = 0;
  if (!MembersAreValid(next)) return KeepStatus(Status::kInvalidArgument);
  saveFormat.store(format, std::memory_order_relaxed);
  // A format names its profile: a policy's own parameters go.
  savePasses.store(0, std::memory_order_relaxed);
  saveMemoryKiB.store(0, std::memory_order_relaxed);
  return KeepStatus(Status::kOk);
}

int SetPolicy(const CredentialPolicy* policy) {
  if (!PolicyIsValid(policy)) return KeepStatus(Status::kInvalidArgument);
  saveFormat.store(policy->saveFormat, std::memory_order_relaxed);
  savePasses.store(policy->savePasses, std::memory_order_relaxed);
  saveMemoryKiB.store(policy->saveMemoryKiB, std::memory_order_relaxed);
  readMinPasses.store(policy->readMinPasses, std::memory_order_relaxed);
  readMinMemoryKiB.store(policy->readMinMemoryKiB, std::memory_order_relaxed);
  readMaxPasses.store(policy->readMaxPasses, std::memory_order_relaxed);
  readMaxMemoryKiB.store(policy->readMaxMemoryKiB, std::memory_order_relaxed);
  minimumFormat.store(policy->minimumFormat, std::memory_order_relaxed);
  upgradeOnVerify.store(policy->upgradeOnVerify != 0, std::memory_order_relaxed);
  return KeepStatus(Status::kOk);
}

int GetPolicy(CredentialPolicy* policy) {
  if (policy == nullptr || policy->size < sizeof(CredentialPolicy)) {
    return KeepStatus(Status::kInvalidArgument);
  }
  const KdfParameters save = SaveKdf();
  const KdfCaps caps = ReadCaps();
  CredentialPolicy now = {};
  now.size = sizeof now;
  now.saveFormat = saveFormat.load(std::memory_order_relaxed);
  now.savePasses = save.passes;
  now.saveMemoryKiB = save.memoryKiB;
  now.readMinPasses = caps.minPasses;
  now.readMinMemoryKiB = caps.minMemoryKiB;
  now.readMaxPasses = caps.maxPasses != kReadKdfCaps.maxPasses
                          ? caps.maxPasses
                          : static_cast<std::uint32_t>(caps.maxWork / caps.minMemoryKiB);
  now.readMaxMemoryKiB = caps.maxMemoryKiB;
  now.minimumFormat = minimumFormat.load(std::memory_order_relaxed);
  now.upgradeOnVerify = upgradeOnVerify.load(std::memory_order_relaxed) ? 1 : 0;
  // A larger struct (a later header) keeps its own size; the members this
  // version does not know are zeroed.
  const unsigned int size = policy->size;
  std::memset(policy, 0, size);
  std::memcpy(policy, &now, sizeof now);
  policy->size = size;
  return KeepStatus(Status::kOk);
}

int SetMinimumFormat(int format) {
  CredentialPolicy next = PolicyAsSet();
  next.minimumFormat = format;
  if (!MembersAreValid(next)) return KeepStatus(Status::kInvalidArgument);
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
    // A key file named again (a PAM module names its own at each login)
    // keeps what its keys already cost.
    if (hostRingState.load(std::memory_order_acquire) == 2) read.KeepStretchedFrom(hostRing);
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
    return KeepStatus(SaveFormat2(platform, userId, password, extra, SaveKdf()));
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

bool VerifiesUpgrade() { return upgradeOnVerify.load(std::memory_order_relaxed); }

int VerifyCredentialOn(Platform& platform, const BodyKey& key, const char* userId,
                       const char* password, char* extraOut) {
  if (extraOut != nullptr) extraOut[0] = 0;
  if (userId == nullptr) return KeepStatus(Status::kInvalidArgument);
  if (VerifiesUpgrade() && SavesInFormat2()) {
    return VerifyAndUpgrade(platform, key, userId, password);
  }
  char storedUserId[kVerifyUserIdCapacity] = "";
  std::uint8_t digest[kMd5DigestSize];
  Md5DigestOfText(password, digest);
  const UserIdMatcher matcher(platform, userId);
  // The stored digest stays in the store's verify, and the stored extra
  // text plays no part here, so it is not decoded at all.
  FileFound found;
  const ReadResult read = {storedUserId, kVerifyUserIdCapacity, nullptr,   nullptr, 0,
                           nullptr,      &found.format,         &found.kdf};
  const KdfCaps caps = ReadCaps();
  ReadRequest request = HostReadRequest(caps);
  request.matcher = &matcher;
  request.passwordDigest = digest;
  request.expectedUserIdLength = ExpectedLength(userId);
  Status status =
      ReadCurrentCredential(platform, credentialFilePath, key, read, request, {}, &slotVerdict);
  // A stored user ID that does not fit (or decode) reads as the empty text.
  if (status == Status::kOkTextTruncated) status = Status::kOk;
  SecureWipe(storedUserId, sizeof storedUserId);
  SecureWipe(digest, sizeof digest);
  return KeepReadStatus(status, found);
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
  FileFound found;
  const ReadResult read = {userIdOut,     userIdCapacity, nullptr,       extraOut,
                           extraCapacity, nullptr,        &found.format, &found.kdf};
  const KdfCaps caps = ReadCaps();
  ReadRequest request = HostReadRequest(caps);
  request.checkFields = true;
  const Status status =
      ReadCurrentCredential(platform, credentialFilePath, key, read, request, {}, &slotVerdict);
  return KeepReadStatus(status, found);
}

int MatchUserIdAndExtraOn(Platform& platform, const BodyKey& key, const char* userId,
                          const char* extra) {
  if (userId == nullptr || extra == nullptr) return KeepStatus(Status::kInvalidArgument);
  char storedUserId[kMatchUserIdCapacity] = "";
  char storedExtra[kMatchExtraCapacity] = "";
  const ExtraMatcher matcher(platform, userId, extra);
  // The password plays no part: its digest is not decrypted.
  FileFound found;
  const ReadResult read = {
      storedUserId, kMatchUserIdCapacity, nullptr,   storedExtra, kMatchExtraCapacity,
      nullptr,      &found.format,        &found.kdf};
  const KdfCaps caps = ReadCaps();
  ReadRequest request = HostReadRequest(caps);
  request.matcher = &matcher;
  request.expectedUserIdLength = ExpectedLength(userId);
  request.expectedExtraLength = ExpectedLength(extra);
  Status status =
      ReadCurrentCredential(platform, credentialFilePath, key, read, request, {}, &slotVerdict);
  if (status == Status::kOkTextTruncated) status = Status::kOk;
  SecureWipe(storedUserId, sizeof storedUserId);
  SecureWipe(storedExtra, sizeof storedExtra);
  return KeepReadStatus(status, found);
}

int MigrateCredentialFileOn(Platform& platform, const BodyKey& key) {
  const KdfParameters kdf = SaveKdf();
  const KdfCaps caps = ReadCaps();
  MigrationTarget target;
  if (SavesInFormat2()) {
    if (!SealsReadBack(kdf, caps)) return KeepStatus(Status::kKdfParametersRefused);
    target.kdf = &kdf;
  }
  target.sealing = &KeyRingInUse();
  target.minimumFormat = minimumFormat.load(std::memory_order_relaxed);
  target.kdfCaps = &caps;
  return KeepStatus(MigrateCredential(platform, credentialFilePath, key, target, &slotVerdict));
}

}  // namespace credstore
