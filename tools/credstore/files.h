// The tool's way to credential files, besides the library's operations:
// the store's one read path with its reports, why a file it read is
// refused, and the retry of a file another save holds.
#ifndef CREDSTORE_TOOLS_CREDSTORE_FILES_H_
#define CREDSTORE_TOOLS_CREDSTORE_FILES_H_

#include <chrono>
#include <cstdio>
#include <thread>

#include "api/operations.h"
#include "command.h"
#include "credstore/credstore.h"
#include "crypto/bytes.h"
#include "output.h"
#include "store/credential_store.h"
#include "store/key_source.h"
#include "terminal.h"

namespace credstore::tool {

// Wipes an object of the tool's own (texts, reports) when it goes out of
// scope, whichever way the command returns.
template <typename T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& object) : object_(object) {}
  ~WipeOnExit() { SecureWipe(&object_, sizeof object_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  T& object_;
};

// The platform the tool's own reads and writes of files go through (the
// store's, and secret files'): the system's, unless a test put its own.
Platform& ToolPlatform();
void UseToolPlatform(Platform* platform);

struct Parsed {
  Status status;
  CurrentCredential state;
  FileReport report;         // the credential file's
  FileReport journalReport;  // the journal's, when it was looked at
  char userId[kFieldSize];
  char extra[kFieldSize];
  // The bytes of the copy reads take, for a write that must replace them.
  std::uint8_t image[kMaxFileRead];
  std::int32_t imageSize;
};

// Writes `bytes` (a sealed image) at `path` in place of the copy `p` took,
// all or nothing; says why not and gives the exit status.
int Replace(const char* path, const Parsed& p, const std::uint8_t* bytes, std::int32_t size);

// Finds the current credential as the library does (the store's one read
// path), under `key` (format 1) and `sealing` (format 2), keeping the
// reports. With `digestOut` the stored digest is handed out too (format
// 1), with `verifierOut` the verifier (format 2).
Parsed Parse(const char* path, const BodyKey& key, std::uint8_t* digestOut = nullptr,
             bool showJournal = false, const KeyRing& sealing = KeyRingInUse(),
             std::uint8_t* verifierOut = nullptr);

// Whether a save or delete could change the file at `path`, said before
// anything is asked for or made: -1 when it may (or there is none), else
// the exit status, said why. A save warns of a file others may read.
// `format`, when given, receives the format of the copy reads take (0 for
// none), and `strong` whether it is format 2 with the stronger profile.
int CheckUpdateTarget(const char* path, bool warnOthersRead, int* format = nullptr,
                      bool* strong = nullptr);

// A look at the file that found no credential to take, or one that does
// not decode: why, on standard error, in the terms of the file's format.
int Explain(const char* path, const Parsed& p);

// Why the read (verify, load, match) that just returned 0 found nothing,
// as SayStatus says it; a refusal of a format-2 file in format 2's terms.
int ExplainStatus(const char* path);

// Runs `call` (a save or delete), and while it fails because the file is
// held by another save or a peer, again, for up to `seconds`; on a
// terminal, a line says so. Returns the last call's result.
template <typename Call>
int WhileHeld(const char* path, double seconds, Call call) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  int shown = 0;  // the width of the waiting line on the terminal
  for (;;) {
    const int result = call();
    if (result == 1 || GetCredentialStatus() != CREDSTORE_STATUS_HELD ||
        std::chrono::steady_clock::now() >= deadline) {
      // The line goes once the wait is over: what follows starts clean.
      if (shown > 0) std::fprintf(stderr, "\r%*s\r", shown, "");
      return result;
    }
    if (StderrIsTerminal()) {
      const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now());
      const int n = std::fprintf(
          stderr, "\rcredstore: %s: held by another save or another program; waiting, %.0f s left ",
          Printable(path).c_str(), left.count() + 0.5);
      if (n - 1 > shown) shown = n - 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace credstore::tool

#endif  // CREDSTORE_TOOLS_CREDSTORE_FILES_H_
