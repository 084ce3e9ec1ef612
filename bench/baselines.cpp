/*
 * Reads a credential file with plain system calls and, in the OpenSSL part, checks and decrypts
 * it. ReadChecked fills a buffer with a 32-byte header and the body behind it; DecryptBlocks turns
 * the body into a record, from which Decode takes the texts and the verifies take the digest at
 * offset 80. The cached variants share one process-wide key schedule, while the per-call variant
 * builds its own.
 */
#include "baselines.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#if CREDSTORE_BENCH_OPENSSL
#include <openssl/blowfish.h>
#include <openssl/md5.h>
#endif

namespace baseline {

int IoFloor(const char* path) {
  unsigned char file[432];
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  const ssize_t n = read(fd, file, sizeof file);
  close(fd);
  return static_cast<int>(n);
}

int IoFloorWithFstat(const char* path) {
  unsigned char file[432];
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  // The conditional binds last, so a failed fstat or a path that is not a regular file gives -1
  // without a read.
  const ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, file, sizeof file) : -1;
  close(fd);
  return static_cast<int>(n);
}

#if CREDSTORE_BENCH_OPENSSL
namespace {

const unsigned char kKey[12] = {'z', 'e', 'n', 'd', 'o', 'p', 'a', 'x', 'i', 'l', 'u', 'm'};

// Reads the file the format's way and checks its magic and body digest;
// returns the body's length, or 0.
int ReadChecked(const char* path, unsigned char (&file)[432]) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  // LOCK_NB makes a file under an exclusive lock fail at once instead of waiting. Closing the
  // descriptor drops the lock, so there is no explicit unlock.
  if (flock(fd, LOCK_SH | LOCK_NB) != 0 || read(fd, file, 32) != 32) {
    close(fd);
    return 0;
  }
  const ssize_t body = read(fd, file + 32, 400);
  close(fd);
  // The magic text has 15 characters, so comparing 16 bytes also requires its terminating zero.
  if (body <= 0 || std::memcmp(file, "TALVEN FileP1.0", 16) != 0) return 0;
  unsigned char digest[16];
  MD5(file + 32, static_cast<std::size_t>(body), digest);
  return std::memcmp(digest, file + 16, 16) == 0 ? static_cast<int>(body) : 0;
}

const BF_KEY& CachedKey() {
  static const BF_KEY key = [] {
    BF_KEY k;
    BF_set_key(&k, 12, kKey);
    return k;
  }();
  return key;
}

// ECB blocks do not depend on each other, so decryption can stop early: 12 blocks give 96 bytes,
// enough for the user ID field at 0 and the digest at 80 to 95; 22 give 176 and add the extra text
// at 96.
void DecryptBlocks(const BF_KEY& key, const unsigned char* body, unsigned char* record,
                   int blocks) {
  for (int k = 0; k < 8 * blocks; k += 8) BF_ecb_encrypt(body + k, record + k, &key, BF_DECRYPT);
}

// Our halves are little-endian, OpenSSL's big-endian: the bytes differ, the
// work does not, and the baselines only have to do the same work.
void Decode(const unsigned char* field, char* out, int capacity) {
  const int n = static_cast<signed char>(field[0]) < 0 ? 0 : field[0];
  // A text that does not fit leaves out untouched, so a caller that compares it afterwards must
  // start with an empty buffer. A length of 5 needs a capacity of 6.
  if (capacity < n + 1) return;
  for (int i = 0; i < n; ++i) out[i] = static_cast<char>(field[2 * i + 1]);
  out[n] = 0;
}

}  // namespace

void WarmUp() { CachedKey(); }

int VerifyPerCallSchedule(const char* path, const char* password) {
  unsigned char file[432];
  if (ReadChecked(path, file) == 0) return 0;
  BF_KEY key;
  BF_set_key(&key, 12, kKey);
  unsigned char record[176], digest[16];
  DecryptBlocks(key, file + 32, record, 22);
  MD5(reinterpret_cast<const unsigned char*>(password), std::strlen(password), digest);
  return std::memcmp(digest, record + 80, 16) == 0 ? 1 : 0;  // meaningless, but the same work
}

int VerifyCachedSchedule(const char* path, const char* userId, const char* password) {
  unsigned char file[432];
  if (ReadChecked(path, file) == 0) return 0;
  unsigned char record[96], digest[16];
  DecryptBlocks(CachedKey(), file + 32, record, 12);
  char stored[100] = "";
  Decode(record, stored, sizeof stored);
  MD5(reinterpret_cast<const unsigned char*>(password), std::strlen(password), digest);
  // Both comparisons run and their results are added, so the value ranges from 0 to 2.
  return (std::strcmp(stored, userId) == 0) + (std::memcmp(digest, record + 80, 16) == 0);
}

int LoadCachedSchedule(const char* path, char* userId, int userIdCapacity, char* extra,
                       int extraCapacity) {
  unsigned char file[432];
  if (ReadChecked(path, file) == 0) return 0;
  unsigned char record[176];
  DecryptBlocks(CachedKey(), file + 32, record, 22);
  Decode(record, userId, userIdCapacity);
  Decode(record + 96, extra, extraCapacity);
  return 1;
}

int MatchCachedSchedule(const char* path, const char* userId, const char* extra) {
  char storedUser[50] = "", storedExtra[100] = "";
  if (LoadCachedSchedule(path, storedUser, sizeof storedUser, storedExtra, sizeof storedExtra) ==
      0) {
    return 0;
  }
  return (std::strcmp(storedUser, userId) == 0) + (std::strcmp(storedExtra, extra) == 0);
}
#endif

}  // namespace baseline
