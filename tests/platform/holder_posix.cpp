/*
 * Runs the hold_file helper as a child joined by two pipes: a one-byte answer says whether its
 * open worked, and closing its standard input tells it to let go.
 */
#include <sys/wait.h>
#include <unistd.h>

#include "platform/holder.h"

namespace credstore::test {

struct ChildHolder::Process {
  pid_t pid = -1;
  int toChild = -1;
};

ChildHolder::ChildHolder(const std::string& path, HoldMode mode)
    : process_(std::make_unique<Process>()) {
  int in[2], out[2];
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execl(CREDSTORE_HOLD_FILE_PATH, "hold_file", path.c_str(),
          mode == HoldMode::kWrite ? "write" : "read", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  // While the parent kept this write end, the read below would never see end of file if the child
  // exited without answering.
  close(out[1]);
  process_->pid = pid;
  process_->toChild = in[1];
  char answer = 0;
  held_ = pid > 0 && read(out[0], &answer, 1) == 1 && answer == 'y';
  close(out[0]);
}

ChildHolder::~ChildHolder() {
  // Closing comes before waiting, since the helper exits only when its input ends.
  if (process_->toChild >= 0) close(process_->toChild);
  if (process_->pid > 0) waitpid(process_->pid, nullptr, 0);
}

}  // namespace credstore::test
