// verify_probe ours|openssl-cached|openssl-per-call verify|mismatch|load|match PATH N:
// N calls of one operation, for counting its instructions under callgrind
// (scripts/perf-report counts inside the call only). PATH holds alice's
// credential, saved first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "baselines.h"
#include "credstore/credstore.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string who = argv[1], op = argv[2];
  const char* path = argv[3];
  const int n = std::atoi(argv[4]);
  SetCredentialFilePath(path);
  // The save comes before the loop, so the operations find a file with known contents; if it
  // fails, nothing is measured.
  if (SaveCredential("alice", "correct horse", "team blue") != 1) return 1;
  char userId[40], extra[40];
  int sum = 0;
#if CREDSTORE_BENCH_OPENSSL
  baseline::WarmUp();
#endif
  for (int i = 0; i < n; ++i) {
    if (who == "ours") {
      // A mismatch is expected to return 0, so it is turned into 1 and a fully successful run
      // prints N. An operation name not listed here runs the match.
      sum += op == "verify"     ? VerifyCredential("alice", "correct horse", nullptr)
             : op == "mismatch" ? 1 - VerifyCredential("alice", "battery staple", nullptr)
             : op == "load"     ? LoadCredential(userId, 40, extra, 40)
                                : MatchUserIdAndExtra("alice", "team blue");
#if CREDSTORE_BENCH_OPENSSL
    } else if (who == "openssl-cached") {
      // The cached verify and match add up to 2 per call, so their printed sums are not comparable
      // with those of "ours". Here "mismatch" also falls through to the match.
      sum += op == "verify" ? baseline::VerifyCachedSchedule(path, "alice", "correct horse")
             : op == "load" ? baseline::LoadCachedSchedule(path, userId, 40, extra, 40)
                            : baseline::MatchCachedSchedule(path, "alice", "team blue");
    } else if (who == "openssl-per-call") {
      // The operation name is not looked at: this peer has just the one verify.
      sum += baseline::VerifyPerCallSchedule(path, "correct horse");
#endif
    } else {
      return 2;
    }
  }
  std::printf("%d\n", sum);
  return 0;
}
