// The credstore tool, run as a user runs it.
// On Windows the same tests run against credstore.exe under Wine, but for
// those that need a terminal or POSIX file modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "tool/run_tool.h"

#ifndef _WIN32
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace credstore {
namespace {

using test::Outcome;
using test::Tool;

class ToolTest : public ::testing::Test {
 protected:
  Outcome In(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--file", path_});
    return Tool(args, input);
  }
  void SaveAlice() {
    ASSERT_EQ(In({"save", "alice", "--extra", "blue", "--password-stdin"}, "s3cret\n").status, 0);
  }
  test::TempDir dir_;
  std::string path_ = dir_.File("cred.bin");
};

TEST_F(ToolTest, SaveVerifyLoadMatchDelete) {
  SaveAlice();
  EXPECT_EQ(test::ReadAll(path_).size(), 208u);
  EXPECT_EQ(In({"verify", "alice", "--password-stdin"}, "s3cret\n").status, 0);
  EXPECT_EQ(In({"verify", "alice", "--password-stdin"}, "s3cret").status, 0) << "no newline";
  EXPECT_EQ(In({"verify", "alice", "--password-stdin"}, "s3cret\n\n").status, 0);
  EXPECT_EQ(In({"verify", "alice", "--password-stdin"}, "s3cret \n").status, 1);
  EXPECT_EQ(In({"verify", "Alice", "--password-stdin"}, "s3cret\n").status, 1);

  const Outcome load = In({"load"});
  EXPECT_EQ(load.status, 0);
  EXPECT_EQ(load.out, "user id: \"alice\"\nextra text: \"blue\"\n");
  EXPECT_EQ(In({"match", "alice", "blue"}).status, 0);
  EXPECT_EQ(In({"match", "alice", "red"}).status, 1);

  EXPECT_EQ(Tool({"verify", "alice", "--password-stdin"}, "s3cret\n", path_).status, 0)
      << "CREDSTORE_FILE names the file";
  EXPECT_EQ(In({"delete"}).status, 0);
  EXPECT_FALSE(test::Exists(path_));
  const Outcome again = In({"delete"});
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find(path_), std::string::npos) << again.err;
}

TEST_F(ToolTest, InspectExplainsAGoodFileWithoutTheDigest) {
  SaveAlice();
  const Outcome r = In({"inspect"});
  EXPECT_EQ(r.status, 0);
  for (const char* line : {"size: 208 bytes", "magic text: valid", "body: 176 bytes read (the usual 176)",
                           "body digest: matches the header", "user id: 5 bytes, \"alice\"",
                           "extra text: 4 bytes, \"blue\"", "verdict: accepted"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  // The MD5 of "s3cret" must appear nowhere, in any form.
  EXPECT_EQ(r.out.find("33e1b232a4e6fa0028a6670753749a17"), std::string::npos);
  EXPECT_EQ(r.out.find("33E1B232"), std::string::npos);
}

TEST_F(ToolTest, InspectNamesTheRuleThatRefuses) {
  SaveAlice();
  const test::Bytes good = test::ReadAll(path_);
  struct Case {
    test::Bytes bytes;
    const char* reason;
  };
  test::Bytes magic = good, noZero = good, body = good;
  magic[7] = 'f';
  for (int i = 15; i < 32; ++i) noZero[i] = 'z';
  body[150] ^= 1;
  const Case kCases[] = {
      {test::Bytes(good.begin(), good.begin() + 32), "file is 32 bytes: no body after the header"},
      {test::Bytes(good.begin(), good.begin() + 20), "file is 20 bytes: shorter than the 32-byte header"},
      {magic, "magic text differs at byte 7"},
      {noZero, "header holds no 0 byte"},
      {body, "body digest does not match the header"},
  };
  for (const Case& c : kCases) {
    test::WriteAll(path_, c.bytes);
    const Outcome r = In({"inspect"});
    EXPECT_EQ(r.status, 1) << c.reason;
    EXPECT_NE(r.out.find(std::string("verdict: refused: ") + c.reason), std::string::npos)
        << r.out;
    const Outcome load = In({"load"});
    EXPECT_EQ(load.status, 1);
    EXPECT_NE(load.err.find(c.reason), std::string::npos) << load.err;
  }
}

// A file that is not a credential file is not replaced, and the tool says
// how to replace it.
TEST_F(ToolTest, SaysWhyAFileIsNotReplaced) {
  const test::Bytes thesis(100, 'T');
  test::WriteAll(path_, thesis);
  const Outcome save = In({"save", "bob", "--password-stdin"}, "pw\n");
  EXPECT_EQ(save.status, 2);
  EXPECT_NE(save.err.find("not a credential file"), std::string::npos) << save.err;
  EXPECT_NE(save.err.find("delete it first"), std::string::npos) << save.err;
  EXPECT_EQ(test::ReadAll(path_), thesis);
}

#ifndef _WIN32
// A file the library will not believe: the tool names the rule.
TEST_F(ToolTest, SaysWhyAFileIsNotBelieved) {
  SaveAlice();
  ASSERT_EQ(chmod(path_.c_str(), 0606), 0);
  const Outcome inspect = In({"inspect"});
  EXPECT_EQ(inspect.status, 1);
  EXPECT_NE(inspect.out.find("verdict: refused: anybody may write it"), std::string::npos)
      << inspect.out;
  EXPECT_NE(In({"load"}).err.find("anybody may write it"), std::string::npos);
}
#endif

TEST_F(ToolTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"load"}, "no credential file"},
      {{"--file", "x", "frobnicate"}, "unknown command"},
      {{"--file", "x"}, "no command"},
      {{"--file", "x", "save", "alice", "--password", "hunter2"}, "not taken from the command line"},
      {{"--file", "x", "save", "alice", "--password=hunter2"}, "not taken from the command line"},
      {{"--file", "x", "save", "alice", "hunter2"}, "never an argument"},
      {{"--file", "x", "verify", "alice", "hunter2"}, "never an argument"},
      {{"--file", "x", "save", std::string(40, 'u'), "--password-stdin"}, "at most 39"},
      {{"--file", "x", "match", "alice"}, "match takes USER and EXTRA"},
      {{"--file", std::string(300, 'p'), "load"}, "260 bytes"},
  };
  for (const Case& c : kCases) {
    const Outcome r = Tool(c.args, "pw\n");
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << "echoed a password";
  }
  EXPECT_FALSE(test::Exists("x"));
}

#ifndef _WIN32
// Without --password-stdin the password comes from the terminal, twice for
// save, and is never echoed.
TEST_F(ToolTest, TerminalPromptsWithoutEcho) {
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(CREDSTORE_TOOL_PATH, "credstore", "--file", path_.c_str(), "save", "bob",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  auto readUntil = [&](const char* text) {
    char buffer[256];
    while (screen.find(text) == std::string::npos) {
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  };
  ASSERT_TRUE(readUntil("Password: "));
  ASSERT_EQ(write(terminal, "pa55word\n", 9), 9);
  ASSERT_TRUE(readUntil("Again: "));
  ASSERT_EQ(write(terminal, "pa55word\n", 9), 9);
  int status = 0;
  readUntil("\x04");  // drains until the tool closes the terminal
  waitpid(pid, &status, 0);
  close(terminal);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << screen;
  EXPECT_EQ(screen.find("pa55word"), std::string::npos) << "the password was echoed: " << screen;
  EXPECT_EQ(In({"verify", "bob", "--password-stdin"}, "pa55word\n").status, 0);
}

#endif  // the terminal test needs a pty

TEST_F(ToolTest, HelpAndVersion) {
  EXPECT_EQ(Tool({"--help"}).status, 0);
  EXPECT_NE(Tool({"--help"}).out.find("usage: credstore"), std::string::npos);
  for (const char* command : {"save", "verify", "load", "match", "delete", "inspect"}) {
    const Outcome r = Tool({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.out.find(std::string("credstore [--file PATH] ") + command), std::string::npos);
  }
  EXPECT_EQ(Tool({"--version"}).out.rfind("credstore ", 0), 0u);
}

}  // namespace
}  // namespace credstore
