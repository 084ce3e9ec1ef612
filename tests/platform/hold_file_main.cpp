// hold_file PATH read|write: opens PATH as a reader or the writer of the
// older protocol, prints y or n, and keeps the file open until its standard
// input ends.
// hold_file PATH save-loop: saves credentials to PATH until it is killed.
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "api/operations.h"
#include "platform/holder.h"
#include "support/credentials.h"
#include "support/test_key.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::strcmp(argv[2], "save-loop") == 0) {
    using namespace credstore;
    StoreCredentialFilePath(argv[1]);
    for (unsigned i = 0;; ++i) {
      const test::Credential& c = test::kCredentials[i % 4];
      SaveCredentialOn(SystemPlatform(), test::kTestKey, c.userId, c.password, c.extra);
    }
  }
  using credstore::test::HoldMode;
  const HoldMode mode = std::strcmp(argv[2], "write") == 0 ? HoldMode::kWrite : HoldMode::kRead;
  std::promise<bool> opened;
  std::promise<void> release;
  std::thread holder(credstore::test::HoldFile, std::string(argv[1]), mode, std::ref(opened),
                     release.get_future().share());
  std::fputc(opened.get_future().get() ? 'y' : 'n', stdout);
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  release.set_value();
  holder.join();
  return 0;
}
