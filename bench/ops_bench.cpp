// The operations through the shared library, beside the baselines of
// baselines.h in the same run: the I/O floor (open, one read, close), a
// verify with OpenSSL that runs its key schedule on every call, and a careful
// OpenSSL peer that makes its schedule once and decrypts only the blocks it
// needs; and the I/O floor with the fstat that the trust check makes. Reads
// also run on 1, 2, 4, 8 threads and on every core at once.
// Saves run beside the raw durable sequence: the same system calls, no crypto.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sodium.h>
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
// to walk; format 2's beside it. The path is the process's, so each
// benchmark names its file again (from one thread: the loop's start is a
// barrier for the others).
std::string MakeFile(const char* name, int format) {
  char folder[] = "/tmp/credstore-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  const std::string deep = std::string(folder) + "/deep";
  if (mkdir(deep.c_str(), 0700) != 0) std::abort();
  std::string p = deep + "/" + name;
  SetCredentialFilePath(p.c_str());
  SetCredentialSaveFormat(format);
  if (SaveCredential("alice", "correct horse", "team blue") != 1) std::abort();
  SetCredentialSaveFormat(CREDSTORE_FORMAT_1);
  return p;
}

const std::string& UseFile(const benchmark::State& state, const std::string& path) {
  if (state.thread_index() == 0) SetCredentialFilePath(path.c_str());
  return path;
}

const std::string& CredentialFile(const benchmark::State& state) {
  static const std::string path = MakeFile("cred.bin", CREDSTORE_FORMAT_1);
  return UseFile(state, path);
}

const std::string& Format2File(const benchmark::State& state) {
  static const std::string path = MakeFile("cred2.bin", CREDSTORE_FORMAT_2);
  return UseFile(state, path);
}

const int kCores = static_cast<int>(std::thread::hardware_concurrency());

void BM_VerifyCredential(benchmark::State& state) {
  CredentialFile(state);
  for (auto _ : state) {
    if (VerifyCredential("alice", "correct horse", nullptr) != 1) state.SkipWithError("verify");
  }
}
BENCHMARK(BM_VerifyCredential)->ThreadRange(1, 8)->Threads(kCores)->UseRealTime();

// A wrong password: the same one read, and the fields checked.
void BM_VerifyCredentialMismatch(benchmark::State& state) {
  CredentialFile(state);
  for (auto _ : state) {
    if (VerifyCredential("alice", "battery staple", nullptr) != 0) state.SkipWithError("mismatch");
  }
}
BENCHMARK(BM_VerifyCredentialMismatch)->UseRealTime();

void BM_LoadCredential(benchmark::State& state) {
  CredentialFile(state);
  char userId[40], extra[40];
  for (auto _ : state) {
    if (LoadCredential(userId, 40, extra, 40) != 1) state.SkipWithError("load");
  }
}
BENCHMARK(BM_LoadCredential)->UseRealTime();

void BM_MatchUserIdAndExtra(benchmark::State& state) {
  CredentialFile(state);
  for (auto _ : state) {
    if (MatchUserIdAndExtra("alice", "team blue") != 1) state.SkipWithError("match");
  }
}
BENCHMARK(BM_MatchUserIdAndExtra)->UseRealTime();

void BM_IoFloor(benchmark::State& state) {
  const std::string& path = CredentialFile(state);
  for (auto _ : state) {
    if (baseline::IoFloor(path.c_str()) != 208) state.SkipWithError("floor");
  }
}
BENCHMARK(BM_IoFloor)->ThreadRange(1, 8)->Threads(kCores)->UseRealTime();

void BM_IoFloorWithFstat(benchmark::State& state) {
  const std::string& path = CredentialFile(state);
  for (auto _ : state) {
    if (baseline::IoFloorWithFstat(path.c_str()) != 208) state.SkipWithError("floor");
  }
}
BENCHMARK(BM_IoFloorWithFstat)->UseRealTime();

#ifdef CREDSTORE_PUBLIC_LIBRARY
// The same reads on a public build (no key in the library), loaded beside
// the keyed one: its key comes from a systemd credentials folder, read once
// at its first call; the file is the keyed build's.
struct PublicLibrary {
  decltype(&::SetCredentialFilePath) setPath;
  decltype(&::SetCredentialKeyFile) setKeyFile;
  decltype(&::VerifyCredential) verify;
  decltype(&::LoadCredential) load;
  decltype(&::MatchUserIdAndExtra) match;
};

template <typename F>
void Symbol(void* library, const char* name, F* f) {
  *f = reinterpret_cast<F>(dlsym(library, name));
  if (*f == nullptr) std::abort();
}

const PublicLibrary& Public(const benchmark::State& state) {
  static const PublicLibrary api = [] {
    char folder[] = "/tmp/credstore-bench-key-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    const std::string key = std::string(folder) + "/credstore-key";
    const int fd = open(key.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0400);
    if (fd < 0 || write(fd, "zendopaxilum\n", 13) != 13 || close(fd) != 0) std::abort();
    setenv("CREDENTIALS_DIRECTORY", folder, 1);
    void* library = dlopen(CREDSTORE_PUBLIC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) std::abort();
    PublicLibrary a{};
    Symbol(library, "SetCredentialFilePath", &a.setPath);
    Symbol(library, "SetCredentialKeyFile", &a.setKeyFile);
    Symbol(library, "VerifyCredential", &a.verify);
    Symbol(library, "LoadCredential", &a.load);
    Symbol(library, "MatchUserIdAndExtra", &a.match);
    return a;
  }();
  if (state.thread_index() == 0) api.setPath(CredentialFile(state).c_str());
  return api;
}

void BM_PublicVerifyCredential(benchmark::State& state) {
  const PublicLibrary& api = Public(state);
  for (auto _ : state) {
    if (api.verify("alice", "correct horse", nullptr) != 1) state.SkipWithError("verify");
  }
}
BENCHMARK(BM_PublicVerifyCredential)->UseRealTime();

void BM_PublicLoadCredential(benchmark::State& state) {
  const PublicLibrary& api = Public(state);
  char userId[40], extra[40];
  for (auto _ : state) {
    if (api.load(userId, 40, extra, 40) != 1) state.SkipWithError("load");
  }
}
BENCHMARK(BM_PublicLoadCredential)->UseRealTime();

void BM_PublicMatchUserIdAndExtra(benchmark::State& state) {
  const PublicLibrary& api = Public(state);
  for (auto _ : state) {
    if (api.match("alice", "team blue") != 1) state.SkipWithError("match");
  }
}
BENCHMARK(BM_PublicMatchUserIdAndExtra)->UseRealTime();

// A first call: the keys forgotten, so the verify reads the installation's
// key file again (the walk, the checks, the read, the ring and format 1's
// key schedule made).
void BM_PublicFirstVerify(benchmark::State& state) {
  const PublicLibrary& api = Public(state);
  for (auto _ : state) {
    api.setKeyFile(nullptr);
    if (api.verify("alice", "correct horse", nullptr) != 1) state.SkipWithError("verify");
  }
}
BENCHMARK(BM_PublicFirstVerify)->UseRealTime();
#endif

// Reading a key file the host names, by what it holds: 0, 32 raw bytes; 1,
// a 12-letter key; 2, a ring of four 64-digit keys and a 12-letter one.
void BM_SetCredentialKeyFile(benchmark::State& state) {
  static const char* const kContents[] = {
      "0123456789abcdef0123456789abcdef", "zendopaxilum\n",
      "# newest first\n"
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n"
      "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f\n"
      "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f\n"
      "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f\n"
      "zendopaxilum\n"};
  const char* contents = kContents[state.range(0)];
  char folder[] = "/tmp/credstore-bench-key-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  const std::string key = std::string(folder) + "/key";
  const int fd = open(key.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0400);
  const auto size = static_cast<ssize_t>(std::strlen(contents));
  if (fd < 0 || write(fd, contents, static_cast<size_t>(size)) != size || close(fd) != 0) {
    std::abort();
  }
  for (auto _ : state) {
    if (SetCredentialKeyFile(key.c_str()) != 1) state.SkipWithError("key file");
  }
  SetCredentialKeyFile(nullptr);
  unlink(key.c_str());
  rmdir(folder);
}
BENCHMARK(BM_SetCredentialKeyFile)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

void BM_SaveCredential(benchmark::State& state) {
  CredentialFile(state);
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
// The file's own image is written back, so it stays a credential file.
class DurableSave {
 public:
  explicit DurableSave(const std::string& path)
      : path_(path), journal_(path + "-journal"), folder_(path.substr(0, path.rfind('/'))) {
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_ = in >= 0 ? static_cast<int>(read(in, image_, sizeof image_)) : -1;
    if (in >= 0) close(in);
  }

  bool Run() {
    unsigned char old[432];
    struct stat held, named, link;
    bool ok = size_ > 0 && lstat(path_.c_str(), &link) == 0;
    const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    ok &= fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
          stat(path_.c_str(), &named) == 0 && fstat(fd, &held) == 0 &&
          read(fd, old, sizeof old) > 0;
    ok &= open(journal_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) < 0;
    const int side = open(journal_.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    ok &= side >= 0 && pwrite(side, image_, size_, 0) == size_ && fdatasync(side) == 0;
    close(side);
    ok &= SyncFolder();
    ok &= pwrite(fd, image_, size_, 0) == size_ && fdatasync(fd) == 0;
    ok &= unlink(journal_.c_str()) == 0 && SyncFolder();
    close(fd);
    return ok;
  }

 private:
  bool SyncFolder() const {
    const int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && fsync(dir) == 0;
    if (dir >= 0) close(dir);
    return synced;
  }

  std::string path_, journal_, folder_;
  unsigned char image_[432];
  int size_;
};

void BM_DurableSaveFloor(benchmark::State& state) {
  DurableSave save(CredentialFile(state));
  bool ok = true;
  for (auto _ : state) ok &= save.Run();
  if (!ok) state.SkipWithError("durable floor");
}
BENCHMARK(BM_DurableSaveFloor)->UseRealTime();

// Format 2: verify and save are Argon2id by design, beside libsodium's own
// crypto_pwhash with the file's parameters; load and match skip the KDF and
// stand beside the floor of a 224-byte read.
void BM_VerifyFormat2(benchmark::State& state) {
  Format2File(state);
  for (auto _ : state) {
    if (VerifyCredential("alice", "correct horse", nullptr) != 1) state.SkipWithError("verify");
  }
}
BENCHMARK(BM_VerifyFormat2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SaveFormat2(benchmark::State& state) {
  Format2File(state);
  SetCredentialSaveFormat(CREDSTORE_FORMAT_2);
  for (auto _ : state) {
    if (SaveCredential("alice", "correct horse", "team blue") != 1) state.SkipWithError("save");
  }
  SetCredentialSaveFormat(CREDSTORE_FORMAT_1);
}
BENCHMARK(BM_SaveFormat2)->UseRealTime()->Unit(benchmark::kMillisecond);

// A verify under a policy that upgrades: of a format-1 file, which it
// writes again in format 2 (the file put back before each, untimed), beside
// the format-2 save it amounts to; and of a file already at the policy,
// which only reads and should cost what BM_VerifyFormat2 does.
CredentialPolicy UpgradingPolicy(int upgrade) {
  CredentialPolicy p = {};
  p.size = sizeof p;
  p.saveFormat = upgrade != 0 ? CREDSTORE_FORMAT_2 : CREDSTORE_FORMAT_1;
  p.minimumFormat = 1;
  p.upgradeOnVerify = upgrade;
  return p;
}

void BM_VerifyFormat2UpgradeFrom1(benchmark::State& state) {
  // Read once: the benchmark runs again on the file its last run upgraded.
  static unsigned char format1[208];
  static const std::string path = [] {
    const std::string p = MakeFile("cred-upgrade.bin", CREDSTORE_FORMAT_1);
    const int in = open(p.c_str(), O_RDONLY);
    if (in < 0 || read(in, format1, sizeof format1) != sizeof format1) std::abort();
    close(in);
    return p;
  }();
  SetCredentialFilePath(path.c_str());
  const CredentialPolicy upgrading = UpgradingPolicy(1);
  SetCredentialPolicy(&upgrading);
  for (auto _ : state) {
    state.PauseTiming();
    const int out = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (out < 0 || write(out, format1, sizeof format1) != sizeof format1) std::abort();
    close(out);
    state.ResumeTiming();
    if (VerifyCredential("alice", "correct horse", nullptr) != 1 ||
        GetCredentialStatus() != CREDSTORE_STATUS_UPGRADED) {
      state.SkipWithError(DescribeCredentialStatus(GetCredentialStatus()));
      break;
    }
  }
  const CredentialPolicy none = UpgradingPolicy(0);
  SetCredentialPolicy(&none);
}
BENCHMARK(BM_VerifyFormat2UpgradeFrom1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_VerifyFormat2AtAnUpgradingPolicy(benchmark::State& state) {
  Format2File(state);
  const CredentialPolicy upgrading = UpgradingPolicy(1);
  SetCredentialPolicy(&upgrading);
  for (auto _ : state) {
    if (VerifyCredential("alice", "correct horse", nullptr) != 1 ||
        GetCredentialStatus() != CREDSTORE_STATUS_OK) {
      state.SkipWithError("verify");
    }
  }
  const CredentialPolicy none = UpgradingPolicy(0);
  SetCredentialPolicy(&none);
}
BENCHMARK(BM_VerifyFormat2AtAnUpgradingPolicy)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LoadFormat2(benchmark::State& state) {
  Format2File(state);
  char userId[40], extra[40];
  for (auto _ : state) {
    if (LoadCredential(userId, 40, extra, 40) != 1) state.SkipWithError("load");
  }
}
BENCHMARK(BM_LoadFormat2)->UseRealTime();

void BM_MatchFormat2(benchmark::State& state) {
  Format2File(state);
  for (auto _ : state) {
    if (MatchUserIdAndExtra("alice", "team blue") != 1) state.SkipWithError("match");
  }
}
BENCHMARK(BM_MatchFormat2)->UseRealTime();

void BM_IoFloorWithFstatFormat2(benchmark::State& state) {
  const std::string& path = Format2File(state);
  for (auto _ : state) {
    if (baseline::IoFloorWithFstat(path.c_str()) != 224) state.SkipWithError("floor");
  }
}
BENCHMARK(BM_IoFloorWithFstatFormat2)->UseRealTime();

// One guess against a format-2 file: Argon2id over a 16-byte digest with
// the default parameters (Arg 0) and the strong ones (Arg 1).
void BM_Sodium_Argon2id(benchmark::State& state) {
  const bool strong = state.range(0) != 0;
  const unsigned long long passes = strong ? 3 : 2;
  const std::size_t memory = (strong ? 65536u : 19456u) * 1024u;
  unsigned char digest[16] = {1}, salt[crypto_pwhash_SALTBYTES] = {2}, out[32];
  for (auto _ : state) {
    if (crypto_pwhash(out, sizeof out, reinterpret_cast<const char*>(digest), sizeof digest, salt,
                      passes, memory, crypto_pwhash_ALG_ARGON2ID13) != 0) {
      state.SkipWithError("crypto_pwhash");
    }
  }
  state.counters["memory_bytes"] = static_cast<double>(memory);
}
BENCHMARK(BM_Sodium_Argon2id)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// What a format-2 save cannot do without: the key derivation, then the
// durable sequence with a 224-byte image.
void BM_Sodium_Argon2idThenDurableSave(benchmark::State& state) {
  DurableSave save(Format2File(state));
  unsigned char digest[16] = {1}, salt[crypto_pwhash_SALTBYTES] = {2}, out[32];
  bool ok = true;
  for (auto _ : state) {
    ok &= crypto_pwhash(out, sizeof out, reinterpret_cast<const char*>(digest), sizeof digest, salt,
                        2, 19456u * 1024u, crypto_pwhash_ALG_ARGON2ID13) == 0;
    ok &= save.Run();
  }
  if (!ok) state.SkipWithError("argon2id and the durable sequence");
}
BENCHMARK(BM_Sodium_Argon2idThenDurableSave)->UseRealTime()->Unit(benchmark::kMillisecond);

#if CREDSTORE_BENCH_OPENSSL
void BM_OpenSSL_VerifyPerCallSchedule(benchmark::State& state) {
  const std::string& path = CredentialFile(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(baseline::VerifyPerCallSchedule(path.c_str(), "correct horse"));
  }
}
BENCHMARK(BM_OpenSSL_VerifyPerCallSchedule)->UseRealTime();

void BM_OpenSSL_VerifyCachedSchedule(benchmark::State& state) {
  const std::string& path = CredentialFile(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        baseline::VerifyCachedSchedule(path.c_str(), "alice", "correct horse"));
  }
}
BENCHMARK(BM_OpenSSL_VerifyCachedSchedule)->ThreadRange(1, 8)->Threads(kCores)->UseRealTime();

void BM_OpenSSL_LoadCachedSchedule(benchmark::State& state) {
  const std::string& path = CredentialFile(state);
  char userId[40], extra[40];
  for (auto _ : state) {
    benchmark::DoNotOptimize(baseline::LoadCachedSchedule(path.c_str(), userId, 40, extra, 40));
  }
}
BENCHMARK(BM_OpenSSL_LoadCachedSchedule)->UseRealTime();

void BM_OpenSSL_MatchCachedSchedule(benchmark::State& state) {
  const std::string& path = CredentialFile(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(baseline::MatchCachedSchedule(path.c_str(), "alice", "team blue"));
  }
}
BENCHMARK(BM_OpenSSL_MatchCachedSchedule)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
