// After each public call returns, the stack it ran on and the vector
// registers hold no copy of the password, its digest or the decrypted
// record (the key schedule is a constant of the build, in read-only data),
// nor does a signal frame taken right after the call (where there are
// signals), and the scratch general registers are empty; on Linux and in
// both Windows builds, under Wine. Built
// against a copy of the library compiled as the release build compiles it, where the
// compiler keeps temporaries that no wipe in the source reaches.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "api/operations.h"
#include "credstore/credstore.h"
#include "crypto/blowfish.h"
#include "crypto/bytes.h"
#include "crypto/md5.h"
#include "crypto/sodium.h"
#include "platform/scrub.h"
#include "store/credential_store.h"
#include "store/key_source.h"
#include "support/access.h"
#include "support/files.h"
#include "support/secret_scan.h"
#include "support/stack_scan.h"
#include "support/test_key.h"

namespace credstore {
namespace {

using test::Bytes;

using test::kScanned;
using test::StackBelow;
using test::WipeBelow;
const char kPassword[] = "correct horse battery staple";

// The vector registers as the call left them: xmm0-15 and, with AVX, the
// upper halves of ymm0-15 (kRegisterBytes in all, 0 where absent).
constexpr std::size_t kRegisterBytes = 512;
__attribute__((noinline)) void CaptureVectorRegisters(unsigned char* out) {
#if defined(__x86_64__)
  __asm__ volatile(
      "movdqu %%xmm0, 0(%0)\n\tmovdqu %%xmm1, 16(%0)\n\tmovdqu %%xmm2, 32(%0)\n\t"
      "movdqu %%xmm3, 48(%0)\n\tmovdqu %%xmm4, 64(%0)\n\tmovdqu %%xmm5, 80(%0)\n\t"
      :
      : "r"(out)
      : "memory");
#if !defined(_WIN64)
  // Windows x64 keeps xmm6-15 for the caller: a call gives them back as
  // they were, so they are none of the call's.
  __asm__ volatile(
      "movdqu %%xmm6, 96(%0)\n\tmovdqu %%xmm7, 112(%0)\n\tmovdqu %%xmm8, 128(%0)\n\t"
      "movdqu %%xmm9, 144(%0)\n\tmovdqu %%xmm10, 160(%0)\n\tmovdqu %%xmm11, 176(%0)\n\t"
      "movdqu %%xmm12, 192(%0)\n\tmovdqu %%xmm13, 208(%0)\n\tmovdqu %%xmm14, 224(%0)\n\t"
      "movdqu %%xmm15, 240(%0)\n\t"
      :
      : "r"(out)
      : "memory");
#endif
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_AVX) != 0 && (c & bit_OSXSAVE) != 0) {
    __asm__ volatile(
        "vextractf128 $1, %%ymm0, 256(%0)\n\tvextractf128 $1, %%ymm1, 272(%0)\n\t"
        "vextractf128 $1, %%ymm2, 288(%0)\n\tvextractf128 $1, %%ymm3, 304(%0)\n\t"
        "vextractf128 $1, %%ymm4, 320(%0)\n\tvextractf128 $1, %%ymm5, 336(%0)\n\t"
        "vextractf128 $1, %%ymm6, 352(%0)\n\tvextractf128 $1, %%ymm7, 368(%0)\n\t"
        "vextractf128 $1, %%ymm8, 384(%0)\n\tvextractf128 $1, %%ymm9, 400(%0)\n\t"
        "vextractf128 $1, %%ymm10, 416(%0)\n\tvextractf128 $1, %%ymm11, 432(%0)\n\t"
        "vextractf128 $1, %%ymm12, 448(%0)\n\tvextractf128 $1, %%ymm13, 464(%0)\n\t"
        "vextractf128 $1, %%ymm14, 480(%0)\n\tvextractf128 $1, %%ymm15, 496(%0)\n\t"
        :
        : "r"(out)
        : "memory");
  }
#else
  (void)out;
#endif
}

// Calls `call` and stores the general registers a callee may clobber, but
// the result's, as it returned them, before any compiled code can touch
// them: rcx, rdx, rsi, rdi, r8-r11 (x86-64), rcx, rdx, r8-r11 (Windows
// x64), ecx, edx (x86).
#if defined(_WIN64)
#define CREDSTORE_CAPTURE                                             \
  "  push %rbx\n"                                                     \
  "  sub $32, %rsp\n" /* the callee's shadow space */                 \
  "  mov %rdx, %rbx\n"                                                \
  "  call *%rcx\n"                                                    \
  "  mov %rcx, 0(%rbx)\n  mov %rdx, 8(%rbx)\n  mov %r8, 16(%rbx)\n"   \
  "  mov %r9, 24(%rbx)\n  mov %r10, 32(%rbx)\n  mov %r11, 40(%rbx)\n" \
  "  add $32, %rsp\n"                                                 \
  "  pop %rbx\n"                                                      \
  "  ret\n"
constexpr int kScratchRegisters = 6;
const char* const kScratchNames[kScratchRegisters] = {"rcx", "rdx", "r8", "r9", "r10", "r11"};
#elif defined(__x86_64__)
#define CREDSTORE_CAPTURE                                            \
  "  push %rbx\n"                                                    \
  "  mov %rsi, %rbx\n"                                               \
  "  call *%rdi\n"                                                   \
  "  mov %rcx, 0(%rbx)\n  mov %rdx, 8(%rbx)\n  mov %rsi, 16(%rbx)\n" \
  "  mov %rdi, 24(%rbx)\n  mov %r8, 32(%rbx)\n  mov %r9, 40(%rbx)\n" \
  "  mov %r10, 48(%rbx)\n  mov %r11, 56(%rbx)\n"                     \
  "  pop %rbx\n"                                                     \
  "  ret\n"
constexpr int kScratchRegisters = 8;
const char* const kScratchNames[kScratchRegisters] = {"rcx", "rdx", "rsi", "rdi",
                                                      "r8",  "r9",  "r10", "r11"};
#elif defined(__i386__)
#define CREDSTORE_CAPTURE                       \
  "  push %ebx\n"                               \
  "  mov 12(%esp), %ebx\n"                      \
  "  call *8(%esp)\n"                           \
  "  movl %ecx, 0(%ebx)\n  movl $0, 4(%ebx)\n"  \
  "  movl %edx, 8(%ebx)\n  movl $0, 12(%ebx)\n" \
  "  pop %ebx\n"                                \
  "  ret\n"
constexpr int kScratchRegisters = 2;
const char* const kScratchNames[kScratchRegisters] = {"ecx", "edx"};
#endif
#if defined(CREDSTORE_CAPTURE)
#define CREDSTORE_STRING(x) #x
#define CREDSTORE_SYMBOL(prefix, name) CREDSTORE_STRING(prefix) #name
extern "C" int CallAndCaptureRegisters(int (*call)(), std::uint64_t* out);
__asm__(
    ".text\n"
    ".globl " CREDSTORE_SYMBOL(__USER_LABEL_PREFIX__, CallAndCaptureRegisters) "\n" CREDSTORE_SYMBOL(
        __USER_LABEL_PREFIX__, CallAndCaptureRegisters) ":\n" CREDSTORE_CAPTURE);
#endif

#ifdef SIGUSR1
void IgnoreSignal(int) {}
#endif

// A policy above both formats' files, whose verify writes the file again;
// and the default, which each call's setting-up goes back to.
const CredentialPolicy kUpgrading = {
    sizeof(CredentialPolicy), CREDSTORE_FORMAT_2, 3, 19456, 0, 0, 0, 0, 1, 1};
const CredentialPolicy kPlain = {
    sizeof(CredentialPolicy), CREDSTORE_FORMAT_1, 0, 0, 0, 0, 0, 0, 1, 0};

// Every public call that touches a secret, each returning 1 when it did
// what it should (a mismatch included), after a save of alice.
char userIdOut[40], extraOut[40];
const struct {
  const char* name;
  int (*call)();
} kCalls[] = {
    {"SaveCredential", [] { return SaveCredential("alice", kPassword, "team blue"); }},
    {"VerifyCredential", [] { return VerifyCredential("alice", kPassword, nullptr); }},
    {"VerifyCredential (no match)", [] { return 1 - VerifyCredential("alice", "x", nullptr); }},
    {"LoadCredential", [] { return LoadCredential(userIdOut, 40, extraOut, 40); }},
    {"MatchUserIdAndExtra", [] { return MatchUserIdAndExtra("alice", "team blue"); }},
    {"DeleteCredentialFile", [] { return DeleteCredentialFile(); }},
    // Of a format-1 file, a move to format 2: the stored digest and the
    // record are in play.
    {"MigrateCredentialFile",
     [] {
       SetCredentialSaveFormat(CREDSTORE_FORMAT_2);
       return MigrateCredentialFile();
     }},
    // A verify that seals the file again under a policy above it (both
    // formats): the record or verifier read, the digest and the new image.
    {"VerifyCredential (upgrading)",
     [] {
       SetCredentialPolicy(&kUpgrading);
       return VerifyCredential("alice", kPassword, nullptr);
     }},
};

// Leaves a copy of `d` in its frame, as the compiler's temporaries do.
__attribute__((noinline)) void Leak(const std::uint8_t* d) {
  volatile std::uint8_t copy[16];
  for (int i = 0; i < 16; ++i) copy[i] = d[i];
  (void)copy[0];
}

using test::Found;
using test::Secret;

// Runs on a thread of its own, whose whole stack is mapped.
TEST(StackScrub, NoSecretSurvivesAPublicCall) {
  std::thread([] {
    test::TempDir dir;
    const std::string path = dir.File("cred.bin");
    ASSERT_NE(SetCredentialFilePath(path.c_str()), nullptr);
    ASSERT_EQ(SaveCredential("alice", kPassword, "team blue"), 1);

    // What an attacker would look for in the stack, worked out on the heap.
    const auto secretsOfTheFile = [&] {
      std::vector<Secret> secrets;
      secrets.push_back({"the password", Bytes(kPassword, kPassword + sizeof kPassword - 1)});
      Bytes digest(16);
      Md5Digest(kPassword, sizeof kPassword - 1, digest.data());
      secrets.push_back({"the password's digest", digest});
      const Bytes file = test::ReadAll(path);
      if (file.size() == 224) {
        // Format 2: the verifier from the opened body, and the key (the
        // texts' fields are mostly zeros, which a scrubbed stack holds).
        Bytes ad(file.begin(), file.begin() + 16);
        ad.insert(ad.end(), file.begin() + 32, file.begin() + 96);
        Bytes body(112);
        const KeyBytes* sealing = nullptr;
        EXPECT_EQ(DeploymentKeyRing().KeyOfForm(0, file[34], &sealing), Status::kOk);
        const std::uint8_t* key = sealing->bytes;
        EXPECT_TRUE(Open(body.data(), file.data() + 96, 112, file.data() + 208, ad.data(),
                         ad.size(), file.data() + 64, key));
        secrets.push_back({"the verifier", Bytes(body.begin() + 80, body.end())});
        secrets.push_back({"the sealing key", Bytes(key, key + 32)});
        return secrets;
      }
      Bytes record(kRecordSize);
      test::kTestKey.DecryptBuffer(file.data() + kHeaderSize, record.data(), kRecordSize);
      secrets.push_back({"the decrypted record", record});
      return secrets;
    };

    Bytes stack(kScanned);
    static unsigned char registers[kRegisterBytes];
#ifdef SIGUSR1
    std::signal(SIGUSR1, IgnoreSignal);
#endif
    {
      // The scan finds what a returned call left behind.
      const std::vector<Secret> secrets = secretsOfTheFile();
      WipeBelow();
      Leak(secrets[1].bytes.data());
      StackBelow(stack.data());
      ASSERT_EQ(Found(stack, secrets), "the password's digest (bytes 0-7)");
    }
    for (int format : {CREDSTORE_FORMAT_1, CREDSTORE_FORMAT_2})
      for (const auto& c : kCalls) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(format);
        ASSERT_EQ(SetCredentialPolicy(&kPlain), 1);
        ASSERT_EQ(SetCredentialSaveFormat(format), 1);
        ASSERT_EQ(SaveCredential("alice", kPassword, "team blue"), 1);
        // The file the call reads, or (for the save) the one it writes within
        // the same second, gives the record to look for.
        const std::vector<Secret> secrets = secretsOfTheFile();
        WipeBelow();
        std::memset(registers, 0, sizeof registers);
        const int result = c.call();
        CaptureVectorRegisters(registers);
#ifdef SIGUSR1
        // A signal now writes the registers into a frame on this stack.
        std::raise(SIGUSR1);
#endif
        StackBelow(stack.data());
        ASSERT_EQ(result, 1);
        EXPECT_EQ(Found(stack, secrets), "")
            << "left in dead stack or a signal frame after " << c.name;
        EXPECT_EQ(Found(Bytes(registers, registers + sizeof registers), secrets), "")
            << "left in the vector registers after " << c.name;
        if (c.call == kCalls[std::size(kCalls) - 1].call) {
          EXPECT_EQ(GetCredentialStatus(), CREDSTORE_STATUS_UPGRADED) << "nothing was upgraded";
        }
      }
    SetCredentialPolicy(&kPlain);
  }).join();
}

// The stack an operation uses below its caller, measured: the stack is
// filled with a pattern, the operation runs (not the export, whose scrub
// would overwrite the pattern), and the deepest byte it changed is found.
constexpr unsigned char kPattern = 0xA5;

__attribute__((noinline)) void FillBelow() {
  static void* (*volatile fill)(void*, int, std::size_t) = std::memset;
  unsigned char area[kScanned];
  fill(area, kPattern, sizeof area);
}

__attribute__((noinline)) std::size_t DepthOf(int (*call)(), Bytes* stack) {
  FillBelow();
  call();
  StackBelow(stack->data());
  std::size_t deepest = 0;
  while (deepest < stack->size() && (*stack)[deepest] == kPattern) ++deepest;
  return stack->size() - deepest;
}

// A signal taken at an operation's deepest point writes its frame (up to
// 3,376 bytes on x86-64 with AVX-512, AT_MINSIGSTKSZ) below it: the
// deepest operation stays under half the scrubbed stack, so that frame
// lands inside what the export wipes.
TEST(StackScrub, EveryOperationStaysWithinHalfTheScrub) {
  std::thread([] {
    test::TempDir dir;
    const std::string path = dir.File("cred.bin");
    static char userId[40], extra[40];
    const struct {
      const char* name;
      int (*call)();
      bool deep = false;  // the export scrubs the deep depth after it
    } kOperations[] = {
        {"save",
         [] {
           return SaveCredentialOn(SystemPlatform(), DeploymentBodyKey(), "alice", kPassword,
                                   "team blue");
         }},
        {"verify, the path's first read",
         [] {
           StoreCredentialFilePath(credentialFilePath);
           return VerifyCredentialOn(SystemPlatform(), DeploymentBodyKey(), "alice", kPassword,
                                     nullptr);
         }},
        {"verify",
         [] {
           return VerifyCredentialOn(SystemPlatform(), DeploymentBodyKey(), "alice", kPassword,
                                     nullptr);
         }},
        {"verify, no match",
         [] {
           return VerifyCredentialOn(SystemPlatform(), DeploymentBodyKey(), "alice", "x", nullptr);
         }},
        {"load",
         [] {
           return LoadCredentialOn(SystemPlatform(), DeploymentBodyKey(), userId, 40, extra, 40);
         }},
        {"match, no match",
         [] {
           return MatchUserIdAndExtraOn(SystemPlatform(), DeploymentBodyKey(), "alice", "red");
         }},
        {"delete", [] { return DeleteCredentialFileOn(SystemPlatform()); }},
        {"migrate, format 1 to 2",
         [] {
           SaveCredentialOn(SystemPlatform(), DeploymentBodyKey(), "alice", kPassword, "team blue");
           SetSaveFormat(2);
           const int result = MigrateCredentialFileOn(SystemPlatform(), DeploymentBodyKey());
           SetSaveFormat(1);
           return result;
         },
         true},
        // Format 2: libsodium's Argon2id and XChaCha20-Poly1305 run below
        // the same frames, and the export scrubs the same depth.
        {"save, format 2",
         [] {
           SetSaveFormat(2);
           const int result = SaveCredentialOn(SystemPlatform(), DeploymentBodyKey(), "alice",
                                               kPassword, "team blue");
           SetSaveFormat(1);
           return result;
         },
         true},
        {"verify, format 2",
         [] {
           return VerifyCredentialOn(SystemPlatform(), DeploymentBodyKey(), "alice", kPassword,
                                     nullptr);
         },
         true},
        {"verify, format 2, upgrading",
         [] {
           CredentialPolicy p = {};
           p.size = sizeof p;
           p.saveFormat = 2;
           p.savePasses = 3;
           p.saveMemoryKiB = 19456;
           p.minimumFormat = 1;
           p.upgradeOnVerify = 1;
           SetPolicy(&p);
           const int result = VerifyCredentialOn(SystemPlatform(), DeploymentBodyKey(), "alice",
                                                 kPassword, nullptr);
           p.saveFormat = 1;
           p.savePasses = p.saveMemoryKiB = 0;
           p.upgradeOnVerify = 0;
           SetPolicy(&p);
           return result;
         },
         true},
        // Loads and matches run no key derivation: the shallow scrub.
        {"load, format 2",
         [] {
           return LoadCredentialOn(SystemPlatform(), DeploymentBodyKey(), userId, 40, extra, 40);
         }},
        {"match, format 2, no match",
         [] {
           return MatchUserIdAndExtraOn(SystemPlatform(), DeploymentBodyKey(), "alice", "red");
         }},
        {"delete, format 2", [] { return DeleteCredentialFileOn(SystemPlatform()); }},
    };
    StoreCredentialFilePath(path.c_str());
    Bytes stack(kScanned);
    std::size_t deepest = 0, deepest2 = 0;
    // Each once before it is measured: a first call of a C library function
    // goes through the dynamic linker's lazy binding, which saves every
    // register on the stack (the release build binds at load: -z now).
    for (const auto& op : kOperations) op.call();
    for (const auto& op : kOperations) {
      const std::size_t depth = DepthOf(op.call, &stack);
      std::cout << op.name << ": " << depth << " bytes of stack\n";
      if (op.deep) {
        EXPECT_LT(depth, kDeepStackScrubSize / 2) << op.name;
        deepest2 = std::max(deepest2, depth);
      } else {
        EXPECT_LT(depth, kStackScrubSize / 2) << op.name;
        deepest = std::max(deepest, depth);
      }
    }
    std::cout << "deepest: " << deepest << " bytes; scrubbed: " << kStackScrubSize << "\n";
    std::cout << "deepest in format 2: " << deepest2 << " bytes; scrubbed: " << kDeepStackScrubSize
              << "\n";
  }).join();
}

// What a public call leaves below its caller: its own frames' first few
// hundred bytes (return addresses, saved registers), then only the scrub's
// zeros, the few bytes of the wipe's own call just below them, and the
// fill where no call reached. More than that further down is a frame the
// scrub did not cover, whatever it held.
std::size_t WrittenBelowTheScrub(const Bytes& stack) {
  std::size_t written = 0;
  for (std::size_t i = 0; i + 1024 < stack.size(); ++i) {
    written += stack[i] != kPattern && stack[i] != 0 ? 1 : 0;
  }
  return written;
}

TEST(StackScrub, TheScrubCoversEveryFrameACallWrote) {
  std::thread([] {
    test::TempDir dir;
    const std::string path = dir.File("cred.bin");
    ASSERT_NE(SetCredentialFilePath(path.c_str()), nullptr);
    Bytes stack(kScanned);
    for (int format : {CREDSTORE_FORMAT_1, CREDSTORE_FORMAT_2})
      for (const auto& c : kCalls) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(format);
        ASSERT_EQ(SetCredentialPolicy(&kPlain), 1);
        ASSERT_EQ(SetCredentialSaveFormat(format), 1);
        ASSERT_EQ(SaveCredential("alice", kPassword, "team blue"), 1);
        FillBelow();
        ASSERT_EQ(c.call(), 1);
        StackBelow(stack.data());
        EXPECT_LT(WrittenBelowTheScrub(stack), 64u)
            << "bytes below the scrub hold what the call wrote";
      }
    SetCredentialPolicy(&kPlain);
  }).join();
}

// The test above runs every call after a save, which has made the text
// key's stretched form; the first call of a process to need it runs its
// Argon2id, whichever call that is, and scrubs as deep as a format-2
// verify. Here each call is a format-2 file's first: a load and a match
// under the build's key, forgotten, and a verify under a key file's fresh
// text key, whose stretch then names another key than the file's: a
// verify refused after the Argon2id.
char otherKeyFile[1024];

TEST(StackScrub, TheScrubCoversAFirstStretch) {
  std::thread([] {
    test::TempDir dir;
    const std::string path = dir.File("cred.bin");
    ASSERT_NE(SetCredentialFilePath(path.c_str()), nullptr);
    const std::string key = dir.File("other.key");
    test::WriteAll(key, Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', '\n'});
    ASSERT_TRUE(test::MakeOwnerOnly(key));
    ASSERT_LT(key.size(), sizeof otherKeyFile);
    std::memcpy(otherKeyFile, key.c_str(), key.size() + 1);
    const struct {
      const char* name;
      void (*before)();
      int (*call)();
      int status;
    } kFirsts[] = {
        {"LoadCredential", ForgetStretchedDeploymentKey,
         [] { return LoadCredential(userIdOut, 40, extraOut, 40); }, CREDSTORE_STATUS_OK},
        {"MatchUserIdAndExtra", ForgetStretchedDeploymentKey,
         [] { return MatchUserIdAndExtra("alice", "team blue"); }, CREDSTORE_STATUS_OK},
        {"VerifyCredential (another key's file)",
         [] { ASSERT_EQ(SetCredentialKeyFile(otherKeyFile), 1); },
         [] { return 1 - VerifyCredential("alice", kPassword, nullptr); },
         CREDSTORE_STATUS_OTHER_KEY},
    };
    Bytes stack(kScanned);
    ASSERT_EQ(SetCredentialPolicy(&kPlain), 1);
    ASSERT_EQ(SetCredentialSaveFormat(CREDSTORE_FORMAT_2), 1);
    for (const auto& c : kFirsts) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(SaveCredential("alice", kPassword, "team blue"), 1);
      c.before();
      FillBelow();
      ASSERT_EQ(c.call(), 1);
      StackBelow(stack.data());
      EXPECT_EQ(GetCredentialStatus(), c.status);
      EXPECT_LT(WrittenBelowTheScrub(stack), 64u)
          << "bytes below the scrub hold what the stretch wrote";
      ASSERT_EQ(SetCredentialKeyFile(nullptr), 1);
    }
    SetCredentialSaveFormat(CREDSTORE_FORMAT_1);
  }).join();
}

#if defined(CREDSTORE_CAPTURE)
// Single bytes of a digest or record are too short to search for; the
// scratch registers must simply come back empty from every call.
TEST(StackScrub, ScratchRegistersComeBackEmpty) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  ASSERT_NE(SetCredentialFilePath(path.c_str()), nullptr);
  for (const auto& c : kCalls) {
    ASSERT_EQ(SetCredentialPolicy(&kPlain), 1);
    ASSERT_EQ(SaveCredential("alice", kPassword, "team blue"), 1);
    std::uint64_t registers[kScratchRegisters];
    EXPECT_EQ(CallAndCaptureRegisters(c.call, registers), 1) << c.name;
    for (int i = 0; i < kScratchRegisters; ++i) {
      EXPECT_EQ(registers[i], 0u) << kScratchNames[i] << " after " << c.name;
    }
  }
}
#endif

}  // namespace
}  // namespace credstore
