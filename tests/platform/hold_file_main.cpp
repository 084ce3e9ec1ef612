// hold_file PATH read|write: opens PATH as a reader or the writer, prints y
// or n, and keeps the file open until its standard input ends.
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "platform/holder.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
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
