// Throughput of our MD5 and Blowfish, with OpenSSL's beside them when it is
// available, in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "crypto/blowfish.h"
#include "crypto/md5.h"
#include "store/credential_image.h"

#if CREDSTORE_BENCH_OPENSSL
#include <openssl/blowfish.h>
#include <openssl/md5.h>
#endif

namespace {

using credstore::BlowfishCipher;

// Both ciphers are keyed with these 12 bytes, so the rows for our code and for OpenSSL time the
// same key schedule.
const std::uint8_t kKey[12] = {'z', 'e', 'n', 'd', 'o', 'p', 'a', 'x', 'i', 'l', 'u', 'm'};

// Fills the input with a fixed pattern, so each run and both libraries work on the same bytes. The
// cast keeps the low 8 bits: i = 2 gives 269, stored as 13.
std::vector<std::uint8_t> Data(std::size_t n) {
  std::vector<std::uint8_t> data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

void BM_Md5(benchmark::State& state) {
  const auto data = Data(static_cast<std::size_t>(state.range(0)));
  std::uint8_t digest[16];
  for (auto _ : state) {
    credstore::Md5Digest(data.data(), static_cast<std::uint32_t>(data.size()), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// 176 bytes are the 22 eight-byte blocks of a format-1 body; 13 is the length of "correct horse".
BENCHMARK(BM_Md5)->Arg(1 << 20)->Arg(176)->Arg(13);

void BM_SetKey(benchmark::State& state) {
  BlowfishCipher cipher;
  for (auto _ : state) {
    cipher.SetKey(kKey, 12);
    // The schedule fills the S-boxes in order, so this is the last word it writes; reading it
    // keeps the whole call from being dropped as unused.
    benchmark::DoNotOptimize(cipher.S[3][255]);
  }
}
BENCHMARK(BM_SetKey);

void BM_EncryptBuffer(benchmark::State& state) {
  const auto data = Data(64 << 10);
  std::vector<std::uint8_t> out(data.size());
  BlowfishCipher cipher;
  // Keyed once outside the loop, so the throughput leaves out the schedule that BM_SetKey times.
  cipher.SetKey(kKey, 12);
  for (auto _ : state) {
    cipher.EncryptBuffer(data.data(), out.data(), static_cast<std::uint32_t>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_EncryptBuffer);

// The parse of a read, on an image in memory: the part of a read that is
// not system calls (0 a load, 1 a verify's, 2 a match's).
void BM_ParseCredential(benchmark::State& state) {
  credstore::CredentialRecord record;
  credstore::BuildCredentialRecord("alice", "correct horse", "team blue", &record);
  std::uint8_t image[credstore::kFileSize];
  const credstore::BodyKey& key = credstore::DeploymentBodyKey();
  credstore::SealCredentialImage(key, record, image);
  char userId[40], extra[40];
  std::uint8_t digest[16];
  credstore::ReadResult out = {userId, 40, nullptr, extra, 40};
  credstore::ReadRequest request;
  request.checkFields = true;
  std::uint8_t typed[16];
  credstore::Md5DigestOfText("correct horse", typed);
  // Replaces the load's setup: the stored digest is asked for and the extra text is not. Assigning
  // {} also clears checkFields, and it has to come before passwordDigest is set below, or it would
  // wipe that too. 5 is the length of "alice".
  if (state.range(0) == 1 || state.range(0) == 3) {
    out = {userId, 40, digest, nullptr, 0};
    request = {};
    request.expectedUserIdLength = 5;
  }
  // 3: with the password's digest compared, as a verify's.
  if (state.range(0) == 3) request.passwordDigest = typed;
  // A match keeps the load's output buffers but gives both expected lengths: 5 for "alice", 9 for
  // "team blue".
  if (state.range(0) == 2) {
    request = {};
    request.expectedUserIdLength = 5;
    request.expectedExtraLength = 9;
  }
  for (auto _ : state) {
    // Found without its namespace through its arguments' credstore types.
    const auto parsed =
        ParseCredentialFile(credstore::SystemPlatform(), key, image, sizeof image, out, request);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseCredential)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

#if CREDSTORE_BENCH_OPENSSL
void BM_OpenSSL_Md5(benchmark::State& state) {
  const auto data = Data(static_cast<std::size_t>(state.range(0)));
  unsigned char digest[16];
  for (auto _ : state) {
    MD5(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenSSL_Md5)->Arg(1 << 20)->Arg(176);

void BM_OpenSSL_SetKey(benchmark::State& state) {
  BF_KEY key;
  for (auto _ : state) {
    BF_set_key(&key, 12, kKey);
    // OpenSSL keeps the four S-boxes in one array, so 3 * 256 + 255 = 1023 is the same last word
    // as S[3][255].
    benchmark::DoNotOptimize(key.S[1023]);
  }
}
BENCHMARK(BM_OpenSSL_SetKey);

void BM_OpenSSL_EncryptBuffer(benchmark::State& state) {
  const auto data = Data(64 << 10);
  std::vector<std::uint8_t> out(data.size());
  BF_KEY key;
  BF_set_key(&key, 12, kKey);
  for (auto _ : state) {
    // BF_ecb_encrypt handles exactly one 8-byte block a call, so the size must be a multiple of 8;
    // 65536 bytes make 8192 calls.
    for (std::size_t k = 0; k < data.size(); k += 8)
      BF_ecb_encrypt(data.data() + k, out.data() + k, &key, BF_ENCRYPT);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_OpenSSL_EncryptBuffer);
#endif

}  // namespace

BENCHMARK_MAIN();
