// The baselines that the operations are measured against, written with
// OpenSSL's MD5 and Blowfish and the format's own protocol for the I/O: open,
// a non-blocking shared flock, a read of 32 bytes and one of up to 400,
// close. Shared by the benchmarks and the instruction-count probe.
#ifndef CREDSTORE_BENCH_BASELINES_H_
#define CREDSTORE_BENCH_BASELINES_H_

namespace baseline {

// The I/O floor: open, one read of up to 432 bytes, close. Returns the bytes
// read, or -1.
int IoFloor(const char* path);

// The same with the fstat that the library's trust rule needs: the floor of
// what a read must do.
int IoFloorWithFstat(const char* path);

#if CREDSTORE_BENCH_OPENSSL
// A verify that runs BF_set_key on every call and decrypts all 22 blocks.
int VerifyPerCallSchedule(const char* path, const char* password);

// Makes the cached schedule now, so that no measured call pays for it.
void WarmUp();

// A careful peer: the key schedule made once per process, and only the
// blocks an operation needs decrypted (12 for verify, 22 for load and match).
int VerifyCachedSchedule(const char* path, const char* userId, const char* password);
int LoadCachedSchedule(const char* path, char* userId, int userIdCapacity, char* extra,
                       int extraCapacity);
int MatchCachedSchedule(const char* path, const char* userId, const char* extra);
#endif

}  // namespace baseline

#endif  // CREDSTORE_BENCH_BASELINES_H_
