// Runs the tool with fork and exec, over three pipes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tool/run_tool.h"

namespace credstore::test {

namespace {

// Starts the tool as a child process and gathers its exit status and both outputs. Tool makes the
// pipes and forks; the child puts its ends on descriptors 0, 1 and 2 before exec. The parent sends
// the input, closes that pipe so the child sees its end, calls Drain on each output, then reaps
// the child.
std::string Drain(int fd) {
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

}  // namespace

Outcome Tool(const std::vector<std::string>& args, const std::string& input,
             const std::string& envFile) {
  // A tool that exits without reading its input must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in) | pipe(out) | pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Left open, the child's own copy of in[1] would keep its standard input from ever ending.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (envFile.empty()) {
      unsetenv("CREDSTORE_FILE");
    } else {
      setenv("CREDSTORE_FILE", envFile.c_str(), 1);
    }
    std::vector<char*> argv = {const_cast<char*>(CREDSTORE_TOOL_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Drain sees the end only once no process holds a write end, the parent included.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  Outcome r;
  r.out = Drain(out[0]);
  r.err = Drain(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and gives -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace credstore::test
