#include "store/migration.h"

#include <cstring>

#include "crypto/bytes.h"

namespace credstore {

namespace {

// Format 2 at least as costly to guess as `target` asks, in each parameter.
bool AtLeast(const FileReport& file, const KdfParameters& target) {
  return file.passes >= target.passes && file.memoryKiB >= target.memoryKiB;
}

// Reads, decides and writes; *step says how far it got.
Status Migrate(Platform& platform, const char* path, const BodyKey& key,
               const MigrationTarget& target, PathVerdict* verdict, MigrationStep* step,
               ReadDetail detail) {
  CurrentCredential state;
  FileReport fileReport, journalReport;
  if (detail.state == nullptr) detail.state = &state;
  if (detail.fileReport == nullptr) detail.fileReport = &fileReport;
  if (detail.journalReport == nullptr) detail.journalReport = &journalReport;
  CredentialSecrets s;
  std::int32_t takenSize = 0;
  detail.taken = s.taken;
  detail.takenSize = &takenSize;
  // Fields that do not decode (another body key) would be sealed as
  // garbage: refused like a load refuses them.
  std::int32_t format = 0;
  const ReadResult read = {s.userId, kFieldSize, s.digest, s.extra, kFieldSize, nullptr, &format};
  ReadRequest request;
  request.checkFields = true;
  request.sealing = target.sealing;
  request.minimumFormat = target.minimumFormat;
  request.kdfCaps = target.kdfCaps;
  *step = MigrationStep::kRead;
  Status status = ReadCurrentCredential(platform, path, key, read, request, detail, verdict);
  if (status != Status::kOk && status != Status::kOkTextTruncated) return status;
  *step = MigrationStep::kChecked;
  if (format == 2) {
    const FileReport& taken =
        detail.state->source == CopySource::kJournal ? *detail.journalReport : *detail.fileReport;
    // Format 2 keeps no digest to make another verifier of.
    if (target.kdf == nullptr || !AtLeast(taken, *target.kdf)) return Status::kPasswordNeeded;
    *step = MigrationStep::kAlready;
    return Status::kOk;
  }
  if (target.kdf == nullptr) {
    *step = MigrationStep::kAlready;
    return Status::kOk;
  }
  // A crafted file's text of 40 bytes: format 2's fields hold 39.
  if (std::strlen(s.userId) > kMaxFieldText) return Status::kUserIdTooLong;
  if (std::strlen(s.extra) > kMaxFieldText) return Status::kExtraTooLong;
  status = SealFormat2Credential(platform, *target.sealing, s.userId, s.digest, s.extra,
                                 *target.kdf, s.image);
  if (status != Status::kOk) return status;
  status = WriteCredentialImage(platform, path, s.image, kFile2Size, verdict, s.taken, takenSize);
  if (status == Status::kOk) *step = MigrationStep::kMoved;
  return status;
}

}  // namespace

Status MigrateCredential(Platform& platform, const char* path, const BodyKey& key,
                         const MigrationTarget& target, PathVerdict* verdict, MigrationStep* step,
                         ReadDetail detail) {
  MigrationStep unused = MigrationStep::kRead;
  return Migrate(platform, path, key, target, verdict, step != nullptr ? step : &unused, detail);
}

}  // namespace credstore
