// The operations through the shared library, beside a baseline that does
// the same steps with OpenSSL's primitives: open, share lock, read 32 and up
// to 400 bytes, close, MD5 of the body, BF_set_key, decrypt 22 blocks, MD5 of
// the password, compare. Reads also run on 1, 2, 4 and 8 threads at once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "credstore/credstore.h"

#if CREDSTORE_BENCH_OPENSSL
#include <openssl/blowfish.h>
#include <openssl/md5.h>
#endif

namespace {

const unsigned char kKey[12] = {'z', 'e', 'n', 'd', 'o', 'p', 'a', 'x', 'i', 'l', 'u', 'm'};

// One credential file for the whole run, in a fresh temporary folder.
const std::string& CredentialFile() {
  static const std::string path = [] {
    char folder[] = "/tmp/credstore-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    std::string p = std::string(folder) + "/cred.bin";
    SetCredentialFilePath(p.c_str());
    if (SaveCredential("alice", "correct horse", "team blue") != 1) std::abort();
    return p;
  }();
  return path;
}

void BM_VerifyCredential(benchmark::State& state) {
  CredentialFile();
  for (auto _ : state) {
    if (VerifyCredential("alice", "correct horse", nullptr) != 1) state.SkipWithError("verify");
  }
}
BENCHMARK(BM_VerifyCredential)->ThreadRange(1, 8)->UseRealTime();

void BM_LoadCredential(benchmark::State& state) {
  CredentialFile();
  char userId[40], extra[40];
  for (auto _ : state) {
    if (LoadCredential(userId, 40, extra, 40) != 1) state.SkipWithError("load");
  }
}
BENCHMARK(BM_LoadCredential);

void BM_MatchUserIdAndExtra(benchmark::State& state) {
  CredentialFile();
  for (auto _ : state) {
    if (MatchUserIdAndExtra("alice", "team blue") != 1) state.SkipWithError("match");
  }
}
BENCHMARK(BM_MatchUserIdAndExtra);

void BM_SaveCredential(benchmark::State& state) {
  CredentialFile();
  for (auto _ : state) {
    if (SaveCredential("alice", "correct horse", "team blue") != 1) state.SkipWithError("save");
  }
}
BENCHMARK(BM_SaveCredential)->UseRealTime();

// The floor of a durable save: the system calls SaveCredential makes, in
// the same order, with no crypto. Open and lock the file, check it, put the
// image in a journal and sync it and the folder, rewrite the file in place
// and sync it, remove the journal.
void BM_DurableSaveFloor(benchmark::State& state) {
  const std::string& path = CredentialFile();
  const std::string journal = path + "-journal";
  const std::string folder = path.substr(0, path.rfind('/'));
  unsigned char image[208] = {}, old[209];
  bool ok = true;
  for (auto _ : state) {
    struct stat held, named;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    ok &= fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
          stat(path.c_str(), &named) == 0 && fstat(fd, &held) == 0 &&
          read(fd, old, sizeof old) > 0;
    unlink(journal.c_str());
    const int side = open(journal.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    ok &= side >= 0 && pwrite(side, image, 208, 0) == 208 && fdatasync(side) == 0;
    close(side);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok &= dir >= 0 && fsync(dir) == 0;
    close(dir);
    ok &= pwrite(fd, image, 208, 0) == 208 && fdatasync(fd) == 0;
    unlink(journal.c_str());
    close(fd);
  }
  if (!ok) state.SkipWithError("durable floor");
  SaveCredential("alice", "correct horse", "team blue");
}
BENCHMARK(BM_DurableSaveFloor)->UseRealTime();

#if CREDSTORE_BENCH_OPENSSL
// The read floor with OpenSSL's primitives.
int BaselineVerify(const char* path, const char* password) {
  unsigned char file[432];
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0 || read(fd, file, 32) != 32) {
    close(fd);
    return 0;
  }
  const ssize_t body = read(fd, file + 32, 400);
  close(fd);
  if (body <= 0 || std::memcmp(file, "TALVEN FileP1.0", 16) != 0) return 0;
  unsigned char digest[16];
  MD5(file + 32, static_cast<std::size_t>(body), digest);
  if (std::memcmp(digest, file + 16, 16) != 0) return 0;
  BF_KEY key;
  BF_set_key(&key, 12, kKey);
  unsigned char record[176];
  for (int k = 0; k < 176; k += 8) BF_ecb_encrypt(file + 32 + k, record + k, &key, BF_DECRYPT);
  MD5(reinterpret_cast<const unsigned char*>(password), std::strlen(password), digest);
  return std::memcmp(digest, record + 80, 16) == 0 ? 1 : 0;  // meaningless, but the same work
}

void BM_OpenSSL_ReadBaseline(benchmark::State& state) {
  const std::string& path = CredentialFile();
  for (auto _ : state) benchmark::DoNotOptimize(BaselineVerify(path.c_str(), "correct horse"));
}
BENCHMARK(BM_OpenSSL_ReadBaseline)->ThreadRange(1, 8)->UseRealTime();

// The save floor: BF_set_key, encrypt 22 blocks, MD5 twice, create, write.
void BM_OpenSSL_SaveBaseline(benchmark::State& state) {
  const std::string& path = CredentialFile();
  unsigned char record[176] = {5, 'a', 1, 'l', 2, 'i', 3, 'c', 4, 'e'}, file[208];
  for (auto _ : state) {
    MD5(reinterpret_cast<const unsigned char*>("correct horse"), 13, record + 80);
    BF_KEY key;
    BF_set_key(&key, 12, kKey);
    for (int k = 0; k < 176; k += 8) BF_ecb_encrypt(record + k, file + 32 + k, &key, BF_ENCRYPT);
    std::memcpy(file, "TALVEN FileP1.0", 16);
    MD5(file + 32, 176, file + 16);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0 ||
        write(fd, file, 32) != 32 || write(fd, file + 32, 176) != 176) {
      state.SkipWithError("baseline save");
    }
    close(fd);
  }
  SaveCredential("alice", "correct horse", "team blue");
}
BENCHMARK(BM_OpenSSL_SaveBaseline);
#endif

}  // namespace

BENCHMARK_MAIN();
