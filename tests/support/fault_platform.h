// The system's services with one call made to fail, or to move fewer bytes
// than asked (exactly the Nth call of one kind), or with the process "dying"
// before its Nth call of any kind: from there on nothing reaches the disk.
// With a folder tracked, a power cut after the death can also be played:
// the folder then holds what the last syncs made durable, with one of the
// losses a power cut may bring. On POSIX the model keeps each file's mode
// too: a mode reaches the disk with the file's creation and at an fsync of
// it (never at an fdatasync), which the test program reports through
// FaultPlatform::Fsynced from its own fsync().
#ifndef CREDSTORE_TESTS_SUPPORT_FAULT_PLATFORM_H_
#define CREDSTORE_TESTS_SUPPORT_FAULT_PLATFORM_H_

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/files.h"
#include "support/fixed_clock.h"

namespace credstore::test {

enum class Call { kOpen, kLock, kRead, kWrite, kTruncate, kSync, kClose, kDelete, kAny };
enum class Fault { kFail, kShorten, kCrash };

// What a power cut loses of the writes since the last syncs. The names in
// a folder are those of its last sync, but with kNamesKept; a file's bytes
// are those of its last sync (empty for a file never synced), but with the
// torn kinds, where the first bytes written since got there (a write cut
// inside a block, early or late), and kSizeOnly, where the size got there
// and the bytes beyond the synced ones read as zeros.
enum class Loss { kUnsynced, kNamesKept, kTornEarly, kTornLate, kSizeOnly };
constexpr Loss kLosses[] = {Loss::kUnsynced, Loss::kNamesKept, Loss::kTornEarly, Loss::kTornLate,
                            Loss::kSizeOnly};

class FaultPlatform final : public FixedClockPlatform {
 public:
  using FixedClockPlatform::FixedClockPlatform;

  // Makes call number `n` (from 1) of `kind` misbehave; n = 0 arms nothing.
  // kCrash counts calls of every kind. Resets every count.
  void Arm(Call kind, int n, Fault fault) {
    kind_ = kind;
    n_ = n;
    fault_ = fault;
    dead_ = false;
    from_ = false;
    for (int& c : counts_) c = 0;
  }
  // As Arm, but call `n` and every later call of `kind` misbehave: a disk
  // that stays broken.
  void ArmFrom(Call kind, int n, Fault fault) {
    Arm(kind, n, fault);
    from_ = true;
  }

  int Count(Call kind) const { return counts_[static_cast<int>(kind)]; }

  // Runs between a writer's open and its lock: the place a racing delete hits.
  std::function<void()> beforeLock;
  // What an open made to fail reports (a file held elsewhere, access refused).
  FileStatus failedOpen = FileStatus::kFailed;
  // A folder that takes no new file: every CreateNew is refused access.
  bool refuseNewFiles = false;
  // Runs before a writer opens the file (on Windows the open is the lock):
  // the place a save between a read and a write of what it read hits.
  std::function<void()> beforeUpdate;

  // Takes the files in `folder` as they are now to be on the disk, and
  // from now on follows what reaches it: the bytes of a file at its Sync,
  // the names of the folder at its SyncFolder. Files are followed as the
  // disk has them, by inode, so a name removed and made again is another
  // file.
  void Track(const std::filesystem::path& folder) {
    folder_ = folder;
    current_.clear();
    durable_.clear();
    synced_.clear();
    written_.clear();
    handles_.clear();
    modes_.clear();
    inodes_.clear();
    lastFsynced_ = {};
    tracking_ = this;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const int id = ++lastId_;
      current_[entry.path().filename().string()] = id;
      synced_[id] = written_[id] = ReadAll(entry.path().string());
#ifndef _WIN32
      struct stat st;
      if (::stat(entry.path().c_str(), &st) == 0) {
        inodes_[{st.st_dev, st.st_ino}] = id;
        modes_[id] = st.st_mode & 07777;
      }
#endif
    }
    durable_ = current_;
  }

  // Called by the test program's fsync(): the file behind `fd` has its
  // mode on the disk now.
  static void Fsynced(int fd) {
#ifndef _WIN32
    struct stat st;
    if (tracking_ == nullptr || ::fstat(fd, &st) != 0) return;
    tracking_->lastFsynced_ = {{st.st_dev, st.st_ino}, st.st_mode & 07777};
    const auto id = tracking_->inodes_.find({st.st_dev, st.st_ino});
    if (id != tracking_->inodes_.end()) tracking_->modes_[id->second] = st.st_mode & 07777;
#else
    (void)fd;
#endif
  }

  // Makes the tracked folder what a power cut now would leave, with `loss`.
  void PowerCut(Loss loss) {
    std::map<std::string, Bytes> after;
    for (const auto& [name, id] : loss == Loss::kNamesKept ? current_ : durable_) {
      Bytes bytes = synced_[id];
      // What was written to the same file since its last sync, if any.
      const auto now = current_.find(name);
      const bool same = now != current_.end() && now->second == id;
      const Bytes& written = written_[id];
      if (same && (loss == Loss::kTornEarly || loss == Loss::kTornLate)) {
        const std::size_t reached = loss == Loss::kTornEarly ? 7 : 100;
        for (std::size_t i = 0; i < reached && i < written.size(); ++i) {
          if (i < bytes.size()) {
            bytes[i] = written[i];
          } else {
            bytes.push_back(written[i]);
          }
        }
      } else if (same && loss == Loss::kSizeOnly) {
        bytes.resize(written.size(), 0);
      }
      after[name] = bytes;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.is_regular_file() && after.count(entry.path().filename().string()) == 0) {
        std::filesystem::remove(entry.path());
      }
    }
    for (const auto& [name, bytes] : after) {
      const std::filesystem::path path = folder_ / name;
#ifndef _WIN32
      // Written whatever the mode now (the test may run as a user the mode
      // binds), then given the mode on the disk.
      ::chmod(path.c_str(), 0600);
      WriteAll(path.string(), bytes);
      const int id = (loss == Loss::kNamesKept ? current_ : durable_).at(name);
      if (modes_.count(id) != 0) ::chmod(path.c_str(), modes_[id]);
#else
      WriteAll(path.string(), bytes);
#endif
    }
  }

  ~FaultPlatform() {
    if (tracking_ == this) tracking_ = nullptr;
  }

  FileStatus OpenFolder(const char* path, Folder* folder, char (&name)[kNameCapacity], char* fault,
                        std::size_t faultCapacity) override {
    if (Hit(Call::kOpen)) {
      folder->handle = kNoFile;
      return failedOpen;
    }
    return FixedClockPlatform::OpenFolder(path, folder, name, fault, faultCapacity);
  }
  FileStatus OpenForRead(const char* path, FileHandle* file) override {
    if (Hit(Call::kOpen)) return failedOpen;
    return FixedClockPlatform::OpenForRead(path, file);
  }
  FileStatus OpenForRead(const Folder& folder, const char* name, FileRole role,
                         FileHandle* file) override {
    if (Hit(Call::kOpen)) return failedOpen;
    return FixedClockPlatform::OpenForRead(folder, name, role, file);
  }
  FileStatus OpenForUpdate(const Folder& folder, const char* name, UpdateIntent intent,
                           FileHandle* file) override {
    if (beforeUpdate) beforeUpdate();
    if (Hit(Call::kOpen)) return failedOpen;
    const bool existed = Tracked() && std::filesystem::exists(folder_ / name);
    const FileStatus status = FixedClockPlatform::OpenForUpdate(folder, name, intent, file);
    return Opened(status, name, *file, !existed);
  }
  bool LockExclusive(FileHandle file) override {
    if (beforeLock) beforeLock();
    return !Hit(Call::kLock) && FixedClockPlatform::LockExclusive(file);
  }
  bool StillNamedBy(FileHandle file, const Folder& folder, const char* name) override {
    return !Hit(Call::kLock) && FixedClockPlatform::StillNamedBy(file, folder, name);
  }
  FileStatus CreateNew(const Folder& folder, const char* name, FileHandle* file) override {
    if (Hit(Call::kOpen)) return failedOpen;
    if (refuseNewFiles) return FileStatus::kDenied;
    const FileStatus status = FixedClockPlatform::CreateNew(folder, name, file);
    return Opened(status, name, *file, /*created=*/true);
  }
  FileTrust Trust(FileHandle file, std::int64_t caller, FileFacts* facts) override {
    *facts = FileFacts();
    // A shortened "read" of what the system says of a file is no fault.
    const bool hit = Hit(Call::kRead) && fault_ != Fault::kShorten;
    return hit ? FileTrust::kUnknown : FixedClockPlatform::Trust(file, caller, facts);
  }
  std::int32_t Read(FileHandle file, void* buffer, std::int32_t size) override {
    if (!Hit(Call::kRead)) return FixedClockPlatform::Read(file, buffer, size);
    // A short read: the system hands over a quarter of what was asked (a
    // half of 432 would still hold a whole image).
    return fault_ == Fault::kShorten ? FixedClockPlatform::Read(file, buffer, size / 4) : -1;
  }
  std::int32_t WriteAt(FileHandle file, std::int64_t offset, const void* data,
                       std::int32_t size) override {
    std::int32_t n = 0;
    if (!Hit(Call::kWrite)) {
      n = FixedClockPlatform::WriteAt(file, offset, data, size);
    } else if (fault_ == Fault::kShorten) {
      n = FixedClockPlatform::WriteAt(file, offset, data, size / 2);
    }
    Wrote(file, offset, data, n);
    return n;
  }
  bool Truncate(FileHandle file, std::int64_t size) override {
    if (Hit(Call::kTruncate) || !FixedClockPlatform::Truncate(file, size)) return false;
    const auto held = handles_.find(file);
    if (Tracked() && held != handles_.end()) {
      written_[held->second.second].resize(static_cast<std::size_t>(size));
    }
    return true;
  }
  bool Sync(FileHandle file) override {
    if (Hit(Call::kSync) || !FixedClockPlatform::Sync(file)) return false;
    const auto held = handles_.find(file);
    if (Tracked() && held != handles_.end()) {
      const int id = held->second.second;
      synced_[id] = written_[id];
    }
    return true;
  }
  bool SyncFolder(const Folder& folder) override {
    if (Hit(Call::kSync) || !FixedClockPlatform::SyncFolder(folder)) return false;
    durable_ = current_;
    return true;
  }
  // A failed close still releases the handle, as the systems do, and so
  // does a process that dies.
  bool Close(FileHandle file) override {
    const bool hit = Hit(Call::kClose);
    const bool closed = FixedClockPlatform::Close(file);
    return !hit && closed;
  }
  FileStatus DeleteLocked(FileHandle* file, const Folder& folder, const char* name) override {
    if (Hit(Call::kDelete)) return FileStatus::kFailed;
    return Removed(FixedClockPlatform::DeleteLocked(file, folder, name), name);
  }
  FileStatus Remove(const Folder& folder, const char* name) override {
    if (Hit(Call::kDelete)) return FileStatus::kFailed;
    return Removed(FixedClockPlatform::Remove(folder, name), name);
  }

 private:
  bool Tracked() const { return !folder_.empty(); }

  // Follows a handle opened for writing: the file its name now reaches, a
  // new one when the open made it.
  FileStatus Opened(FileStatus status, const char* name, FileHandle file, bool created) {
    if (status != FileStatus::kOk || !Tracked()) return status;
    if (created) {
      current_[name] = ++lastId_;
      synced_[lastId_] = written_[lastId_] = Bytes();
    }
    handles_[file] = {name, current_[name]};
#ifndef _WIN32
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) == 0) {
      inodes_[{st.st_dev, st.st_ino}] = current_[name];
      // A new file's mode on the disk is the one it was made with, 0600
      // through the umask, unless the open synced it.
      if (created) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const std::pair<std::uint64_t, std::uint64_t> inode{st.st_dev, st.st_ino};
        const bool synced = lastFsynced_.first == inode;
        modes_[current_[name]] = synced ? lastFsynced_.second : 0600 & ~mask;
      }
    }
#endif
    return status;
  }

  // What the file behind `file` holds after a write, as the model keeps it
  // (a handle may not let anyone else read the file meanwhile).
  void Wrote(FileHandle file, std::int64_t offset, const void* data, std::int32_t n) {
    const auto held = handles_.find(file);
    if (!Tracked() || held == handles_.end() || n <= 0) return;
    Bytes& bytes = written_[held->second.second];
    const auto at = static_cast<std::size_t>(offset);
    if (bytes.size() < at + static_cast<std::size_t>(n))
      bytes.resize(at + static_cast<std::size_t>(n));
    std::memcpy(bytes.data() + at, data, static_cast<std::size_t>(n));
  }

  FileStatus Removed(FileStatus status, const char* name) {
    if (status == FileStatus::kOk && Tracked()) current_.erase(name);
    return status;
  }

  bool Hit(Call kind) {
    const int mine = ++counts_[static_cast<int>(kind)];
    const int any = ++counts_[static_cast<int>(Call::kAny)];
    if (fault_ == Fault::kCrash) {
      if (n_ != 0 && any == n_) dead_ = true;
      return dead_;
    }
    return (from_ ? mine >= n_ : mine == n_) && kind == kind_;
  }

  Call kind_ = Call::kOpen;
  int n_ = 0;
  Fault fault_ = Fault::kFail;
  bool dead_ = false;
  bool from_ = false;
  int counts_[9] = {};
  // The tracked folder: each name's file (by an id of our own, as an
  // inode), now and as of the folder's last sync, and each file's bytes as
  // written and as of its last sync.
  std::filesystem::path folder_;
  std::map<std::string, int> current_, durable_;
  std::map<int, Bytes> synced_, written_;
  std::map<FileHandle, std::pair<std::string, int>> handles_;
  int lastId_ = 0;
  // Each file's mode on the disk, and the files by inode (POSIX).
  std::map<int, unsigned> modes_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> inodes_;
  std::pair<std::pair<std::uint64_t, std::uint64_t>, unsigned> lastFsynced_;
  static inline FaultPlatform* tracking_ = nullptr;
};

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_FAULT_PLATFORM_H_
