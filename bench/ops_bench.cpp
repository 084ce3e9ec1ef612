// The operations through the shared library, beside the baselines of
// baselines.h in the same run: the I/O floor (open, one read, close), a
// verify with OpenSSL that runs its key schedule on every call, and a careful
// OpenSSL peer that makes its schedule once and decrypts only the blocks it
// needs; and the I/O floor with the fstat that the trust check makes. Reads
// also run on 1, 2, 4, 8 threads and on every core at once.
// Saves run beside the raw durable sequence: the same system calls, no crypto.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "baselines.h"
#include "credstore/credstore.h"

namespace {

// One credential file for the whole run, three folders deep (/tmp, a fresh
// temporary folder, one more), where every read and save has its folders
// to walk.
const std::string& CredentialFile() {
  static const std::string path = [] {
    char folder[] = "/tmp/credstore-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    const std::string deep = std::string(folder) + "/deep";
    if (mkdir(deep.c_str(), 0700) != 0) std::abort();
    std::string p = deep + "/cred.bin";
    SetCredentialFilePath(p.c_str());
    if (SaveCredential("alice", "correct horse", "team blue") != 1) std::abort();
    return p;
  }();
  return path;
}

const int kCores = static_cast<int>(std::thread::hardware_concurrency());

void BM_VerifyCredential(benchmark::State& state) {
  CredentialFile();
  for (auto _ : state) {
    if (VerifyCredential("alice", "correct horse", nullptr) != 1) state.SkipWithError("verify");
  }
}
BENCHMARK(BM_VerifyCredential)->ThreadRange(1, 8)->Threads(kCores)->UseRealTime();

// A wrong password: the same one read, and the fields checked.
void BM_VerifyCredentialMismatch(benchmark::State& state) {
  CredentialFile();
  for (auto _ : state) {
    if (VerifyCredential("alice", "battery staple", nullptr) != 0) state.SkipWithError("mismatch");
  }
}
BENCHMARK(BM_VerifyCredentialMismatch)->UseRealTime();

void BM_LoadCredential(benchmark::State& state) {
  CredentialFile();
  char userId[40], extra[40];
  for (auto _ : state) {
    if (LoadCredential(userId, 40, extra, 40) != 1) state.SkipWithError("load");
  }
}
BENCHMARK(BM_LoadCredential)->UseRealTime();

void BM_MatchUserIdAndExtra(benchmark::State& state) {
  CredentialFile();
  for (auto _ : state) {
    if (MatchUserIdAndExtra("alice", "team blue") != 1) state.SkipWithError("match");
  }
}
BENCHMARK(BM_MatchUserIdAndExtra)->UseRealTime();

void BM_IoFloor(benchmark::State& state) {
  const std::string& path = CredentialFile();
  for (auto _ : state) {
    if (baseline::IoFloor(path.c_str()) != 208) state.SkipWithError("floor");
  }
}
BENCHMARK(BM_IoFloor)->ThreadRange(1, 8)->Threads(kCores)->UseRealTime();

void BM_IoFloorWithFstat(benchmark::State& state) {
  const std::string& path = CredentialFile();
  for (auto _ : state) {
    if (baseline::IoFloorWithFstat(path.c_str()) != 208) state.SkipWithError("floor");
  }
}
BENCHMARK(BM_IoFloorWithFstat)->UseRealTime();

void BM_SaveCredential(benchmark::State& state) {
  CredentialFile();
  for (auto _ : state) {
    if (SaveCredential("alice", "correct horse", "team blue") != 1) state.SkipWithError("save");
  }
}
BENCHMARK(BM_SaveCredential)->UseRealTime();

// The floor of a durable save: the system calls SaveCredential makes from
// a clean file, in the same order, with no crypto. Follow a link (none),
// open and lock the file, check it, look for a journal (none), put the
// image in a new journal and sync it and the folder, rewrite the file in
// place and sync it, remove the journal and sync the folder: four syncs.
void BM_DurableSaveFloor(benchmark::State& state) {
  const std::string& path = CredentialFile();
  const std::string journal = path + "-journal";
  const std::string folder = path.substr(0, path.rfind('/'));
  // The file's own image, so it stays a credential file for the next run.
  unsigned char image[208], old[432];
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0 && read(in, image, sizeof image) == 208;
  if (in >= 0) close(in);
  const auto syncFolder = [&] {
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && fsync(dir) == 0;
    if (dir >= 0) close(dir);
    return synced;
  };
  for (auto _ : state) {
    struct stat held, named, link;
    ok &= lstat(path.c_str(), &link) == 0;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    ok &= fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
          stat(path.c_str(), &named) == 0 && fstat(fd, &held) == 0 && read(fd, old, sizeof old) > 0;
    ok &= open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) < 0;
    const int side = open(journal.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    ok &= side >= 0 && pwrite(side, image, 208, 0) == 208 && fdatasync(side) == 0;
    close(side);
    ok &= syncFolder();
    ok &= pwrite(fd, image, 208, 0) == 208 && fdatasync(fd) == 0;
    ok &= unlink(journal.c_str()) == 0 && syncFolder();
    close(fd);
  }
  if (!ok) state.SkipWithError("durable floor");
}
BENCHMARK(BM_DurableSaveFloor)->UseRealTime();

#if CREDSTORE_BENCH_OPENSSL
void BM_OpenSSL_VerifyPerCallSchedule(benchmark::State& state) {
  const std::string& path = CredentialFile();
  for (auto _ : state) {
    benchmark::DoNotOptimize(baseline::VerifyPerCallSchedule(path.c_str(), "correct horse"));
  }
}
BENCHMARK(BM_OpenSSL_VerifyPerCallSchedule)->UseRealTime();

void BM_OpenSSL_VerifyCachedSchedule(benchmark::State& state) {
  const std::string& path = CredentialFile();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        baseline::VerifyCachedSchedule(path.c_str(), "alice", "correct horse"));
  }
}
BENCHMARK(BM_OpenSSL_VerifyCachedSchedule)->ThreadRange(1, 8)->Threads(kCores)->UseRealTime();

void BM_OpenSSL_LoadCachedSchedule(benchmark::State& state) {
  const std::string& path = CredentialFile();
  char userId[40], extra[40];
  for (auto _ : state) {
    benchmark::DoNotOptimize(baseline::LoadCachedSchedule(path.c_str(), userId, 40, extra, 40));
  }
}
BENCHMARK(BM_OpenSSL_LoadCachedSchedule)->UseRealTime();

void BM_OpenSSL_MatchCachedSchedule(benchmark::State& state) {
  const std::string& path = CredentialFile();
  for (auto _ : state) {
    benchmark::DoNotOptimize(baseline::MatchCachedSchedule(path.c_str(), "alice", "team blue"));
  }
}
BENCHMARK(BM_OpenSSL_MatchCachedSchedule)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
