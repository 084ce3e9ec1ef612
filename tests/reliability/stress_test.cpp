// Many savers, deleters and readers on one file, and savers killed
// mid-write, also from the states an earlier crash leaves. Every read that
// returns 1 yields exactly one of the saved credentials, whole; reads are
// not refused because a save is under way (a read after a delete finds no
// file, which is no refusal); a killed saver leaves a whole credential
// every time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/operations.h"
#include "support/credentials.h"
#include "support/files.h"
#include "support/test_key.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace credstore {
namespace {

using test::kTestKey;

using test::Credential;
using test::kCredentials;

double StressSeconds() {
  const char* s = std::getenv("CREDSTORE_STRESS_SECONDS");
  return s != nullptr ? std::atof(s) : 1.0;
}

// One read: 1 and the index of the credential it yielded, 0 when refused,
// 2 when there is no credential to find (no file, or an empty one beside no
// journal or a partial one: a delete emptying it, a first save that has not
// yet written its journal), -1 for anything that is not exactly one saved credential.
int ReadOnce(const char* path, int* which) {
  char userId[64], extra[64];
  std::uint8_t digest[16];
  CurrentCredential state;
  ReadDetail detail;
  detail.state = &state;
  const Status status = ReadCurrentCredential(SystemPlatform(), path, kTestKey,
                                              {userId, 64, digest, extra, 64}, {}, detail);
  if (status == Status::kNoSuchFile) return 2;
  if (status == Status::kTooShort && state.file.size == 0 &&
      (!state.journalLookedAt || state.journal.open == FileStatus::kMissing ||
       state.journal.prefixOfImage)) {
    return 2;
  }
  if (status != Status::kOk) return 0;
  for (int k = 0; k < 4; ++k) {
    const Credential& c = kCredentials[k];
    std::uint8_t expected[16];
    Md5Digest(c.password, static_cast<std::uint32_t>(std::strlen(c.password)), expected);
    if (std::strcmp(userId, c.userId) == 0 && std::strcmp(extra, c.extra) == 0 &&
        std::memcmp(digest, expected, 16) == 0) {
      *which = k;
      return 1;
    }
  }
  return -1;
}

double RefusedPercent(long reads, long accepted) {
  return reads > 0 ? 100.0 * static_cast<double>(reads - accepted) / static_cast<double>(reads)
                   : 0.0;
}

std::string RefusedShare(long reads, long accepted) {
  return std::to_string(RefusedPercent(reads, accepted)).substr(0, 5) + "%";
}

// Reads a save refuses are the few that meet its rewrite and find neither
// the journal nor, at the second look, the new file (about 0.01% measured):
// a read path that stopped taking the journal or looking twice refuses far
// more.
constexpr double kMostRefusedPercent = 1.0;

int CrashRounds(int byDefault) {
  const char* s = std::getenv("CREDSTORE_CRASH_ROUNDS");
  return s != nullptr ? std::atoi(s) : byDefault;
}

struct Tally {
  std::atomic<long> saves{0}, reads{0}, accepted{0}, mixed{0}, deletes{0}, absent{0};
};

// Saves and reads in turn until `deadline`.
void Churn(const char* path, unsigned seed, std::chrono::steady_clock::time_point deadline,
           Tally& tally) {
  std::mt19937 random(seed);
  while (std::chrono::steady_clock::now() < deadline) {
    const Credential& c = kCredentials[random() % 4];
    const auto pick = random() % 30;
    if (pick < 10) {
      tally.saves += SaveCredentialOn(SystemPlatform(), kTestKey, c.userId, c.password, c.extra);
    } else if (pick == 10) {
      tally.deletes += DeleteCredentialFileOn(SystemPlatform());
    } else {
      int which = -1;
      const int r = ReadOnce(path, &which);
      if (r == 2) {
        ++tally.absent;
        continue;
      }
      ++tally.reads;
      if (r == 1) ++tally.accepted;
      if (r < 0) ++tally.mixed;
    }
  }
}

// Puts the file in a state a crash leaves, now and then: the file empty or
// torn beside a whole journal (reads take the journal), so the next saver
// starts by settling it.
void MakeHot(const std::string& path, std::mt19937& random) {
  const test::Bytes whole = test::ReadAll(path);
  const auto pick = random() % 3;
  // Only from a clean state: a saver killed before its first step leaves
  // the last hot state as it was.
  if (pick == 0 || test::Exists(path + kJournalSuffix) ||
      CheckCredentialImage(SystemPlatform(), whole.data(),
                           static_cast<std::int32_t>(whole.size())) != FileVerdict::kAccepted) {
    return;
  }
  test::WriteAll(path + kJournalSuffix, whole);
  test::Bytes torn = whole;
  for (std::size_t i = 120; i < torn.size(); ++i) torn[i] = 0;
  test::WriteAll(path, pick == 1 ? test::Bytes() : torn);
}

class Stress : public ::testing::Test {
 protected:
  // A credential is in place from the start: every refused read is one that
  // a save under way caused.
  void SetUp() override {
    StoreCredentialFilePath(path_.c_str());
    ASSERT_EQ(SaveCredentialOn(SystemPlatform(), kTestKey, "d", "", "dave"), 1);
  }
  test::TempDir dir_;
  std::string path_ = dir_.File("cred.bin");
};

TEST_F(Stress, Threads) {
  Tally tally;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(StressSeconds()));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] { Churn(path_.c_str(), t + 1, deadline, tally); });
  }
  for (auto& t : threads) t.join();
  std::cout << "threads: " << tally.saves << " saves, " << tally.deletes << " deletes, "
            << tally.reads << " reads of a file, " << tally.accepted << " accepted and checked, "
            << RefusedShare(tally.reads, tally.accepted) << " refused; " << tally.absent
            << " reads found no credential (no file, or an empty one)\n";
  EXPECT_EQ(tally.mixed, 0);
  EXPECT_GT(tally.saves, 0);
  EXPECT_GT(tally.accepted, 0);
  EXPECT_LT(RefusedPercent(tally.reads, tally.accepted), kMostRefusedPercent);
}

#ifndef _WIN32
TEST_F(Stress, Processes) {
  constexpr int kChildren = 4;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(StressSeconds()));
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  for (int c = 0; c < kChildren; ++c) {
    if (fork() == 0) {
      Tally tally;
      Churn(path_.c_str(), 100u + static_cast<unsigned>(c), deadline, tally);
      const long counts[5] = {tally.saves, tally.reads, tally.accepted, tally.mixed, tally.deletes};
      (void)!write(results[1], counts, sizeof counts);
      _exit(0);
    }
  }
  close(results[1]);
  long totals[5] = {};
  long counts[5];
  while (read(results[0], counts, sizeof counts) == static_cast<ssize_t>(sizeof counts)) {
    for (int i = 0; i < 5; ++i) totals[i] += counts[i];
  }
  close(results[0]);
  for (int c = 0; c < kChildren; ++c) wait(nullptr);
  std::cout << "processes: " << totals[0] << " saves, " << totals[4] << " deletes, " << totals[1]
            << " reads of a file, " << totals[2] << " accepted and checked, "
            << RefusedShare(totals[1], totals[2]) << " refused\n";
  EXPECT_EQ(totals[3], 0) << "reads that yielded a mix";
  EXPECT_GT(totals[0], 0);
  EXPECT_GT(totals[2], 0);
  EXPECT_LT(RefusedPercent(totals[1], totals[2]), kMostRefusedPercent);
}

// A saver killed at random moments, with a whole credential in place (in
// the file, or, after an earlier crash, in the journal), leaves a whole one
// every time: the old or the new.
TEST_F(Stress, SaverKilledMidWrite) {
  const int rounds = CrashRounds(200);
  std::mt19937 random(7);
  for (int round = 0; round < rounds; ++round) {
    MakeHot(path_, random);
    const pid_t child = fork();
    if (child == 0) {
      for (unsigned i = 0;; ++i) {
        const Credential& c = kCredentials[i % 4];
        SaveCredentialOn(SystemPlatform(), kTestKey, c.userId, c.password, c.extra);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    int which = -1;
    ASSERT_EQ(ReadOnce(path_.c_str(), &which), 1)
        << "round " << round << ": no whole credential; the file holds "
        << test::ReadAll(path_).size() << " bytes, the journal "
        << (test::Exists(path_ + kJournalSuffix)
                ? std::to_string(test::ReadAll(path_ + kJournalSuffix).size())
                : std::string("none"));
  }
  EXPECT_EQ(SaveCredentialOn(SystemPlatform(), kTestKey, "bob", "pw", ""), 1);
  EXPECT_FALSE(test::Exists(path_ + kJournalSuffix));
  std::cout << "crash rounds: " << rounds
            << " (a third from each hot state), a whole credential after each\n";
}
#else
// The same on Windows: a helper process saving in a loop, ended with
// TerminateProcess at random moments.
TEST_F(Stress, SaverTerminatedMidWrite) {
  const int rounds = CrashRounds(16);
  std::mt19937 random(7);
  for (int round = 0; round < rounds; ++round) {
    MakeHot(path_, random);
    const test::Bytes before = test::ReadAll(path_);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::string command = std::string(CREDSTORE_HOLD_FILE_PATH) + " \"" + path_ + "\" save-loop";
    ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &info));
    // A helper takes 100 ms or more to start under Wine: it is ended only
    // once its saves have begun, at a random moment among them.
    for (int waited = 0; test::ReadAll(path_) == before && waited < 20000; waited += 5) {
      ::Sleep(5);
    }
    ::Sleep(random() % 20);
    ::TerminateProcess(info.hProcess, 9);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::CloseHandle(info.hProcess);
    ::CloseHandle(info.hThread);
    int which = -1;
    ASSERT_EQ(ReadOnce(path_.c_str(), &which), 1) << "round " << round << ": no whole credential";
  }
  EXPECT_EQ(SaveCredentialOn(SystemPlatform(), kTestKey, "bob", "pw", ""), 1);
  EXPECT_FALSE(test::Exists(path_ + kJournalSuffix));
  std::cout << "terminated savers: " << rounds
            << " (some from hot states), a whole credential after each\n";
}
#endif  // the crash tests

}  // namespace
}  // namespace credstore
