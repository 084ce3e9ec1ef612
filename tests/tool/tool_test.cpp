// The credstore tool, run as a user runs it.
// On Windows the same tests run against credstore.exe under Wine, but for
// those that need a terminal, signals, FIFOs, POSIX file modes or another
// user: each such guard says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/access.h"
#include "support/credential_file.h"
#include "support/files.h"
#include "tool/run_tool.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#endif

#include "credstore/credstore.h"
#include "crypto/sodium.h"
#include "store/credential_store.h"
#include "store/format2_image.h"
#include "store/key_source.h"
#include "support/hex.h"
#ifdef _WIN32
#include "support/pipe_server.h"
#endif
#include "support/test_key.h"
#include "test_vectors.h"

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
  EXPECT_EQ(again.status, 3) << "no credential file";
  EXPECT_NE(again.err.find(path_), std::string::npos) << again.err;
}

TEST_F(ToolTest, InspectExplainsAGoodFileWithoutTheDigest) {
  SaveAlice();
  const Outcome r = In({"inspect"});
  EXPECT_EQ(r.status, 0);
  for (const char* line :
       {"size: 208 bytes", "magic text: valid", "body: 176 bytes read (the usual 176)",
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
  // inspect gives the full report; load says the library's status.
  struct Case {
    test::Bytes bytes;
    const char* reason;
    const char* status;
  };
  test::Bytes magic = good, noZero = good, body = good;
  magic[7] = 'f';
  for (int i = 15; i < 32; ++i) noZero[i] = 'z';
  body[150] ^= 1;
  const Case kCases[] = {
      {test::Bytes(good.begin(), good.begin() + 32), "file is 32 bytes: no body after the header",
       "too short"},
      {test::Bytes(good.begin(), good.begin() + 20),
       "file is 20 bytes: shorter than the 32-byte header", "too short"},
      {magic, "magic text differs at byte 7", "not a credential file"},
      {noZero, "header holds no 0 byte", "not a credential file"},
      {body, "body digest does not match the header", "damaged"},
  };
  for (const Case& c : kCases) {
    test::WriteAll(path_, c.bytes);
    const Outcome r = In({"inspect"});
    EXPECT_EQ(r.status, 1) << c.reason;
    EXPECT_NE(r.out.find(std::string("verdict: refused: ") + c.reason), std::string::npos) << r.out;
    const Outcome load = In({"load"});
    EXPECT_EQ(load.status, 1);
    EXPECT_NE(load.err.find(c.status), std::string::npos) << load.err;
  }
}

// The tool reads as the library does in every state a crash can leave:
// where reads take the journal, load, verify and match take it too, and
// inspect says which copy reads take and shows a journal reads ignore.
TEST_F(ToolTest, ReadsAsTheLibraryDoesInEveryState) {
  SaveAlice();
  const test::Bytes whole = test::ReadAll(path_);
  test::Bytes torn = whole;
  for (std::size_t i = 120; i < torn.size(); ++i) torn[i] = 0;
  const std::string journal = path_ + kJournalSuffix;
  struct Case {
    const char* name;
    const test::Bytes* file;  // null: no file
    test::Bytes journal;
    int loads;  // load's exit status
    const char* readsTake;
  };
  const Case kCases[] = {
      {"accepted beside a whole journal", &whole, whole, 0, "reads take: the file"},
      {"torn beside a whole journal", &torn, whole, 0, "reads take: the journal"},
      {"empty beside a whole journal", nullptr, whole, 0, "reads take: the journal"},
      {"torn beside a partial journal", &torn, test::Bytes(whole.begin(), whole.begin() + 50), 1,
       "reads take: nothing"},
  };
  const test::Bytes empty;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::WriteAll(path_, c.file != nullptr ? *c.file : empty);
    test::WriteAll(journal, c.journal);
    const Outcome load = In({"load"});
    EXPECT_EQ(load.status, c.loads) << load.err;
    if (c.loads == 0) {
      EXPECT_EQ(load.out, "user id: \"alice\"\nextra text: \"blue\"\n");
    }
    EXPECT_EQ(In({"verify", "alice", "--password-stdin"}, "s3cret\n").status, c.loads);
    EXPECT_EQ(In({"match", "alice", "blue"}).status, c.loads);
    const Outcome inspect = In({"inspect"});
    EXPECT_NE(inspect.out.find(c.readsTake), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.out.find("journal: " + journal), std::string::npos) << inspect.out;
  }
  // A planted journal is named, and saves stop at it with words that say so.
  test::WriteAll(path_, whole);
  test::WriteAll(journal, test::Bytes(300, 'n'));
  EXPECT_NE(In({"inspect"}).out.find("not an image of ours"), std::string::npos);
  const Outcome save = In({"save", "bob", "--password-stdin"}, "pw\n");
  EXPECT_EQ(save.status, 2);
  EXPECT_NE(save.err.find(journal), std::string::npos) << save.err;
  EXPECT_NE(save.err.find("in the way"), std::string::npos) << save.err;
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

// A file the library will not believe: the tool names the rule.
TEST_F(ToolTest, SaysWhyAFileIsNotBelieved) {
  SaveAlice();
  ASSERT_TRUE(test::LetEveryoneWrite(path_));
  const Outcome inspect = In({"inspect"});
  EXPECT_EQ(inspect.status, 1);
  EXPECT_NE(inspect.out.find("verdict: refused: users other than its owner may write it"),
            std::string::npos)
      << inspect.out;
  EXPECT_NE(In({"load"}).err.find("users other than its owner may write it"), std::string::npos);
#ifndef _WIN32  // another user by chown
  // Another user's file is a refusal too (exit 1), not a system error.
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
    const Outcome foreign = In({"load"});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_NE(foreign.err.find("owned by another user"), std::string::npos) << foreign.err;
  }
#endif
}

TEST_F(ToolTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"load"}, "no credential file"},
      {{"--file", "x", "frobnicate"}, "unknown command 'frobnicate'"},
      {{"--bogus", "load"}, "unknown option '--bogus'"},
      {{"--file", "x", "load", "--bogus"}, "unknown option '--bogus'"},
      {{"--file"}, "option '--file' needs a value"},
      {{"--file", "x", "save", "alice", "--extra"}, "option '--extra' needs a value"},
      {{"--file", "x"}, "no command"},
      {{"--file", "x", "save", "alice", "--password", "hunter2"},
       "not taken from the command line"},
      {{"--file", "x", "save", "alice", "--password=hunter2"}, "not taken from the command line"},
      {{"--file", "x", "save", "alice", "hunter2"}, "never an argument"},
      {{"--file", "x", "verify", "alice", "hunter2"}, "never an argument"},
      {{"--file", "x", "save", std::string(40, 'u'), "--password-stdin"}, "at most 39"},
      {{"--file", "x", "match", "alice"}, "match takes USER and EXTRA"},
      {{"--file", std::string(300, 'p'), "load"}, "260 bytes"},
      {{"--file", "x", "load", "--pasword=hunter2"}, "unknown option '--pasword'"},
      {{"--bogus=hunter2", "load"}, "unknown option '--bogus'"},
      {{"help", "hunter2"}, "unknown command 'hunter2'"},
      {{"--file", "x", "\x1b[31mred"}, "unknown command '\\x1B[31mred'"},
      // One value for each option that takes one: a second never silently wins.
      {{"--file", "x", "load", "--key-file", "a", "--key-file=b"},
       "option '--key-file' is given twice"},
      {{"--file", "x", "verify", "alice", "--password-file", "a", "--password-file", "b"},
       "option '--password-file' is given twice"},
      {{"--file", "x", "--file", "y", "load"}, "option '--file' is given twice"},
      {{"--file", "x", "load", "--file", "y"}, "option '--file' is given twice"},
      {{"load", "--file", "x", "--file=y"}, "option '--file' is given twice"},
      {{"--file", "x", "save", "alice", "--format", "2", "--format", "1"},
       "option '--format' is given twice"},
      {{"--file", "x", "save", "alice", "--min-format=1", "--min-format", "2"},
       "option '--min-format' is given twice"},
      {{"--file", "x", "save", "alice", "--extra", "a", "--extra", "b"},
       "option '--extra' is given twice"},
      {{"--file", "x", "rekey", "--from-key-file", "a", "--from-key-file", "b"},
       "option '--from-key-file' is given twice"},
  };
  for (const Case& c : kCases) {
    const Outcome r = Tool(c.args, "pw\n");
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nTry 'credstore --help'.\n"), std::string::npos) << r.err;
    if (std::string(c.message).find("hunter2") == std::string::npos) {
      EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << "echoed a password";
    }
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "printed an escape byte";
  }
  EXPECT_FALSE(test::Exists("x"));
}

// A stored text that would steer a terminal (control bytes, C1 controls as
// bytes and as UTF-8, bidirectional marks, overrides and isolates, the
// byte order mark) reaches no
// screen raw: not from load or inspect, as text or as JSON, nor in a name.
TEST_F(ToolTest, StoredTextsNeverSteerTheTerminal) {
  const std::string userId = "a\x1b[2J\x07\x01";
  const std::string extra =
      "\xc2\x9b"
      "1m\xe2\x81\xa6"
      "x\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9\xe2\x80\xae\xe2\x80\x8f\xef\xbb\xbf";
  const char* const kRaw[] = {"\x1b",         "\x07",         "\x01",         "\xc2\x9b",
                              "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9",
                              "\xe2\x80\xae", "\xe2\x80\x8f", "\xef\xbb\xbf"};
  ASSERT_EQ(In({"save", userId, "--extra", extra, "--password-stdin"}, "pw\n").status, 0);
  const Outcome load = In({"load"}), inspect = In({"inspect"});
  const Outcome loadJson = In({"load", "--json"}), inspectJson = In({"inspect", "--json"});
  for (const Outcome* r : {&load, &inspect, &loadJson, &inspectJson}) {
    EXPECT_EQ(r->status, 0) << r->err;
    for (const char* raw : kRaw) {
      EXPECT_EQ(r->out.find(raw), std::string::npos)
          << test::ToHex(reinterpret_cast<const std::uint8_t*>(r->out.data()), r->out.size());
    }
  }
  for (const Outcome* r : {&load, &inspect}) {
    EXPECT_NE(r->out.find("\"a\\x1B[2J\\x07\\x01\""), std::string::npos) << r->out;
  }
  for (const Outcome* r : {&loadJson, &inspectJson}) {
    for (const char* escaped : {"a\\u001b[2J\\u0007\\u0001",
                                "\\u009b1m\\u2066x\\u2067\\u2068\\u2069\\u202e\\u200f\\ufeff"}) {
      EXPECT_NE(r->out.find(escaped), std::string::npos) << escaped << " in " << r->out;
    }
  }
#ifndef _WIN32
  // A name with an isolate in it, in a message (Windows's A calls take no
  // UTF-8 names).
  const std::string named = dir_.File(
      "a\xe2\x81\xa6"
      "b\xe2\x81\xa9");
  const Outcome missing = Tool({"--file", named, "load"});
  EXPECT_EQ(missing.err.find("\xe2\x81"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("a\\xE2\\x81\\xA6b\\xE2\\x81\\xA9"), std::string::npos) << missing.err;
#endif
}

// JSON gives every text back byte for byte: valid UTF-8 as it is, anything
// else also in hex.
TEST_F(ToolTest, JsonKeepsEveryByte) {
  const struct {
    const char* extra;
    const char* json;
  } kCases[] = {
      {"Jos\xc3\xa9", "\"extra\": \"Jos\xc3\xa9\"}"},
      {"Jos\xe9", "\"extra\": \"Jos\\u00e9\", \"extra_hex\": \"4a6f73e9\"}"},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(In({"save", "alice", "--extra", c.extra, "--password-stdin"}, "pw\n").status, 0);
    const Outcome load = In({"load", "--json"});
    EXPECT_NE(load.out.find(c.json), std::string::npos) << load.out;
  }
}

#ifndef _WIN32
// The tool at a terminal: a pty whose other end the test types into.
class AtTerminal {
 public:
  // Runs the tool as `uid` when given (the test runs as root).
  // With `run`, the child on the terminal runs that instead of the tool.
  explicit AtTerminal(const std::vector<std::string>& args, uid_t uid = 0,
                      const std::function<void()>& run = nullptr) {
    pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ == 0 && run) run();
    if (pid_ == 0) {
      if (uid != 0 && geteuid() == 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
      std::vector<char*> argv = {const_cast<char*>(CREDSTORE_TOOL_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~AtTerminal() {
    if (pid_ > 0) Wait();
    if (terminal_ >= 0) close(terminal_);
  }
  // Reads what the tool shows until `text` appears; false when it ends (or
  // shows nothing for 20 seconds) first.
  bool Until(const char* text) {
    char buffer[256];
    while (screen.find(text) == std::string::npos) {
      pollfd ready = {terminal_, POLLIN, 0};
      if (poll(&ready, 1, 20000) != 1) return false;
      const ssize_t n = read(terminal_, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void Signal(int signal) { ASSERT_EQ(kill(pid_, signal), 0); }
  bool EchoIsOn() {
    termios mode;
    return tcgetattr(terminal_, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
  }
  // The exit status, or 128 + the signal that ended the tool.
  int Wait() {
    if (!Until("\x04")) kill(pid_, SIGKILL);  // drains until the tool closes the terminal
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_t pid() const { return pid_; }
  std::string screen;

 private:
  int terminal_ = -1;
  pid_t pid_ = -1;
};

// Without --password-stdin the password comes from the terminal, twice for
// save, behind prompts that name the user and the file, and is never echoed;
// while it is asked for, the tool can write no core dump.
TEST_F(ToolTest, TerminalPromptsWithoutEcho) {
  AtTerminal tool({"--file", path_, "save", "bob"});
  ASSERT_TRUE(tool.Until(("Password for bob in " + path_ + ": ").c_str())) << tool.screen;
  std::ifstream limits("/proc/" + std::to_string(tool.pid()) + "/limits");
  const std::string text((std::istreambuf_iterator<char>(limits)),
                         std::istreambuf_iterator<char>());
  if (!text.empty()) {
    EXPECT_NE(text.find("Max core file size        0                    0"), std::string::npos)
        << text;
  }
  tool.Type("pa55word\n");
  ASSERT_TRUE(tool.Until("Again: "));
  tool.Type("pa55word\n");
  EXPECT_EQ(tool.Wait(), 0) << tool.screen;
  EXPECT_EQ(tool.screen.find("pa55word"), std::string::npos) << "echoed: " << tool.screen;
  EXPECT_EQ(In({"verify", "bob", "--password-stdin"}, "pa55word\n").status, 0);

  // A second password that differs saves nothing: the user would not know
  // which one they set.
  AtTerminal differs({"--file", path_, "save", "carol"});
  ASSERT_TRUE(differs.Until(": ")) << differs.screen;
  differs.Type("first\n");
  ASSERT_TRUE(differs.Until("Again: "));
  differs.Type("second\n");
  EXPECT_EQ(differs.Wait(), 2);
  EXPECT_NE(differs.screen.find("the two passwords differ"), std::string::npos) << differs.screen;
  EXPECT_EQ(In({"verify", "bob", "--password-stdin"}, "pa55word\n").status, 0);
}

// While a password may be in memory the tool cannot be dumped or read by a
// debugger: the kernel then gives its /proc files to root. (As root the
// tool's own files are root's anyway: it runs as nobody for this.)
TEST_F(ToolTest, NotDumpableAtThePrompt) {
  const uid_t user = geteuid() == 0 ? 65534 : geteuid();
  if (user == 0) GTEST_SKIP() << "no other user to run the tool as";
  AtTerminal tool({"--file", path_, "save", "bob"}, user);
  if (!tool.Until("Password for bob")) {
    // One line, so scripts/test's list of skips shows the whole reason.
    std::string shown = tool.screen;
    for (char& c : shown) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    const int status = tool.Wait();
    GTEST_SKIP() << "the tool did not reach its prompt as uid " << user << " (exit " << status
                 << (status == 127 ? ": it cannot be run as that user, a folder above it is closed"
                                   : "")
                 << ")" << (shown.empty() ? "" : ": " + shown);
  }
  struct stat st;
  ASSERT_EQ(stat(("/proc/" + std::to_string(tool.pid()) + "/status").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the tool at the prompt can be dumped";
  tool.Signal(SIGTERM);
  tool.Wait();
}

// Ctrl-D, Enter twice, a signal: nothing is saved, the tool says why, and
// echo is back whatever ended it.
TEST_F(ToolTest, TerminalRefusalsAndSignalsLeaveEchoOn) {
  {
    AtTerminal tool({"--file", path_, "save", "bob"});
    ASSERT_TRUE(tool.Until(": "));
    tool.Type("\x04");
    EXPECT_EQ(tool.Wait(), 2);
    EXPECT_NE(tool.screen.find("no password given"), std::string::npos) << tool.screen;
  }
  {
    AtTerminal tool({"--file", path_, "save", "bob"});
    ASSERT_TRUE(tool.Until(": "));
    tool.Type("\n");
    ASSERT_TRUE(tool.Until("Again: "));
    tool.Type("\n");
    EXPECT_EQ(tool.Wait(), 2);
    EXPECT_NE(tool.screen.find("--allow-empty-password"), std::string::npos) << tool.screen;
  }
  EXPECT_FALSE(test::Exists(path_));
#if CREDSTORE_UNDER_TSAN
  std::cout << "[ SKIPPED  ] signals at the prompt: ThreadSanitizer holds back a signal that "
               "arrives in a blocking read\n";
  const std::vector<const char*> keys;
#else
  const std::vector<const char*> keys = {"\x03", "\x1c"};  // Ctrl-C, Ctrl-\ .
#endif
  for (const char* key : keys) {
    AtTerminal tool({"--file", path_, "save", "bob"});
    ASSERT_TRUE(tool.Until(": "));
    ASSERT_FALSE(tool.EchoIsOn());
    tool.Type(key);
    const int status = tool.Wait();
    EXPECT_GT(status, 128) << "not ended by its signal";
    EXPECT_TRUE(tool.EchoIsOn()) << "echo stayed off after signal " << status - 128;
  }
  // Signals sent by others (a shell that does not restore the terminal, a
  // timer, a service manager): each ends the tool, with echo back on; a
  // SIGPIPE does not end it at all.
#if !CREDSTORE_UNDER_TSAN
  for (int signal : {SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGPIPE}) {
    AtTerminal tool({"--file", path_, "save", "bob"});
    ASSERT_TRUE(tool.Until(": "));
    ASSERT_FALSE(tool.EchoIsOn());
    tool.Signal(signal);
    if (signal == SIGPIPE) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_FALSE(tool.EchoIsOn()) << "SIGPIPE ended the prompt";
      tool.Signal(SIGTERM);
    }
    const int status = tool.Wait();
    EXPECT_EQ(status, 128 + (signal == SIGPIPE ? SIGTERM : signal));
    EXPECT_TRUE(tool.EchoIsOn()) << "echo stayed off after signal " << signal;
  }
  {
    // SIGKILL cannot be caught: echo stays off, as the docs say (stty sane
    // restores it).
    AtTerminal tool({"--file", path_, "save", "bob"});
    ASSERT_TRUE(tool.Until(": "));
    tool.Signal(SIGKILL);
    EXPECT_EQ(tool.Wait(), 128 + SIGKILL);
    EXPECT_FALSE(tool.EchoIsOn());
  }
#endif
  // A file that cannot match, and a folder that is not there, are explained
  // before any password is asked for.
  AtTerminal verify({"--file", path_, "verify", "bob"});
  EXPECT_EQ(verify.Wait(), 3) << "no credential file";
  EXPECT_EQ(verify.screen.find("Password"), std::string::npos) << verify.screen;
  AtTerminal save({"--file", dir_.File("missing/cred.bin"), "save", "bob"});
  EXPECT_EQ(save.Wait(), 2);
  EXPECT_NE(save.screen.find("does not exist"), std::string::npos) << save.screen;
  EXPECT_EQ(save.screen.find("Password"), std::string::npos) << save.screen;
}

// Ctrl-Z at the prompt: while the tool is stopped the terminal echoes (the
// shell's user types commands), and once continued echo is off again for
// the password. The tool runs as a shell runs a job: in a process group of
// its own in the terminal's foreground, under a session leader that waits
// (a group without one is orphaned, and the system drops its stops).
TEST_F(ToolTest, StoppedAtThePromptEchoesUntilContinued) {
#if CREDSTORE_UNDER_TSAN
  GTEST_SKIP() << "ThreadSanitizer holds back a signal that arrives in a blocking read";
#endif
  const std::string tool = CREDSTORE_TOOL_PATH;
  // As a shell starts a job: the child in a group of its own, made the
  // terminal's foreground by both (whichever comes first). A group not in
  // the foreground that calls tcsetpgrp gets SIGTTOU, which would stop it,
  // so the signal is blocked around the call (and unblocked before exec).
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  AtTerminal job({}, 0, [&] {
    sigprocmask(SIG_BLOCK, &ttou, &before);
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      tcsetpgrp(0, getpid());
      sigprocmask(SIG_SETMASK, &before, nullptr);
      execl(tool.c_str(), tool.c_str(), "--file", path_.c_str(), "save", "bob",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(child, child);
    tcsetpgrp(0, child);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    std::printf("job %d\n", static_cast<int>(child));
    std::fflush(stdout);
    int status = 0;
    waitpid(child, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  });
  ASSERT_TRUE(job.Until("Password for bob")) << job.screen;
  ASSERT_TRUE(job.Until("job ")) << job.screen;
  const pid_t pid = std::atoi(job.screen.substr(job.screen.find("job ") + 4).c_str());
  ASSERT_GT(pid, 0) << job.screen;
  ASSERT_FALSE(job.EchoIsOn());
  const auto stopped = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
  };
  const auto within = [](const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  };
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(within(stopped)) << "SIGTSTP did not stop the tool";
  EXPECT_TRUE(job.EchoIsOn()) << "echo stayed off while the tool was stopped";
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_TRUE(within([&] { return !stopped() && !job.EchoIsOn(); }))
      << "echo stayed on for the password once continued";
  job.Type("pa55word\n");
  ASSERT_TRUE(job.Until("Again: ")) << job.screen;
  job.Type("pa55word\n");
  EXPECT_EQ(job.Wait(), 0) << job.screen;
  EXPECT_EQ(job.screen.find("pa55word"), std::string::npos) << "echoed: " << job.screen;
  EXPECT_EQ(In({"verify", "bob", "--password-stdin"}, "pa55word\n").status, 0);
}

#endif  // the terminal test needs a pty

TEST_F(ToolTest, HelpAndVersion) {
  EXPECT_EQ(Tool({"--help"}).status, 0);
  EXPECT_NE(Tool({"--help"}).out.find("usage: credstore"), std::string::npos);
  // Every command's, which also names each option it takes (checked when
  // the command parses its words).
  for (const char* command :
       {"save", "verify", "load", "match", "delete", "inspect", "rekey", "migrate"}) {
    const Outcome r = Tool({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.out.find(std::string("credstore [--file PATH] ") + command), std::string::npos);
  }
  EXPECT_NE(Tool({"key", "--help"}).out.find("usage: credstore key [show]"), std::string::npos);
  EXPECT_EQ(Tool({"--version"}).out.rfind("credstore ", 0), 0u);
  EXPECT_EQ(Tool({"-V"}).out, Tool({"--version"}).out);
  EXPECT_NE(Tool({"-V"}).out.find("body key fingerprint "), std::string::npos);
  EXPECT_EQ(Tool({"-h"}).out, Tool({"--help"}).out);
  EXPECT_EQ(Tool({"help"}).out, Tool({"--help"}).out);
  EXPECT_EQ(Tool({"help", "rekey"}).out, Tool({"rekey", "--help"}).out);
  // The overview names every option and form the commands take.
  const std::string help = Tool({"--help"}).out;
  for (const char* form :
       {"--extra", "--password-stdin", "--password-file", "--allow-empty-password", "--mkdir",
        "--wait", "--json", "--key-file", "--from-key-file", "FILE...", "3 no credential file",
        "key protect --machine|--user"}) {
    EXPECT_NE(help.find(form), std::string::npos) << form;
  }
}

// Standard input that cannot be a password is refused and saves nothing:
// no line at all, an empty line (unless allowed), a NUL byte. A CR before
// the newline is dropped, as on the terminal.
TEST_F(ToolTest, PasswordsFromStandardInput) {
  const struct {
    std::string input;
    std::vector<std::string> extra;
    int status;
    const char* message;
  } kCases[] = {
      {"", {}, 2, "no password given"},
      {"\n", {}, 2, "--allow-empty-password"},
      {std::string("abc\0def\n", 8), {}, 2, "NUL"},
      {"\n", {"--allow-empty-password"}, 0, ""},
      {"pw\r\n", {}, 0, ""},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"save", "alice", "--password-stdin"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome r = In(args, c.input);
    EXPECT_EQ(r.status, c.status) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status != 0) {
      EXPECT_FALSE(test::Exists(path_)) << "saved after: " << c.message;
    }
  }
  EXPECT_EQ(In({"verify", "alice", "--password-stdin"}, "pw\n").status, 0) << "CR kept";
  EXPECT_EQ(In({"verify", "alice", "--password-stdin"}, "pw\r\n").status, 0);
}

// Options take --opt=value as well as --opt value, and -- ends them.
TEST_F(ToolTest, OptionForms) {
  ASSERT_EQ(
      Tool({"--file=" + path_, "save", "--extra=blue", "--", "-dash", "--password-stdin"}, "pw\n")
          .status,
      2)
      << "after --, --password-stdin is a second USER";
  ASSERT_EQ(
      Tool({"--file=" + path_, "save", "--password-stdin", "--extra=blue", "--", "-dash"}, "pw\n")
          .status,
      0);
  EXPECT_EQ(In({"load"}).out, "user id: \"-dash\"\nextra text: \"blue\"\n");
}

// --json: one object; texts as they are, bytes that are not UTF-8 as \u00XX
// (and such a text in hex as well).
TEST_F(ToolTest, JsonForScripts) {
  ASSERT_EQ(In({"save", "j\xc3\xbcrgen", "--extra", "a\"b\xff", "--password-stdin"}, "pw\n").status,
            0);
  const Outcome load = In({"load", "--json"});
  EXPECT_EQ(load.status, 0);
  EXPECT_EQ(load.out,
            "{\"user_id\": \"j\xc3\xbcrgen\", \"extra\": \"a\\\"b\\u00ff\", \"extra_hex\": "
            "\"612262ff\"}\n");
  const Outcome inspect = In({"inspect", "--json"});
  EXPECT_EQ(inspect.status, 0);
  for (const char* field : {"\"size\": 208", "\"magic_valid\": true", "\"digest_matches\": true",
                            "\"verdict\": \"accepted\"", "\"key_fingerprint\": \""}) {
    EXPECT_NE(inspect.out.find(field), std::string::npos) << field << " in " << inspect.out;
  }
}

// inspect's two forms give the facts each has, each in its place: the
// lines of the text and the members of the JSON, in order, for a format-2
// file read under a key file and for a format-1 file reads refuse.
TEST_F(ToolTest, InspectSaysEachFactInItsPlace) {
  const std::string key = dir_.File("format2.key");
  test::WriteAll(key, test::Bytes(32, 0x5a));
  ASSERT_TRUE(test::MakeOwnerOnly(key));
  ASSERT_EQ(
      In({"save", "alice", "--extra", "blue", "--key-file", key, "--password-stdin"}, "s3cret\n")
          .status,
      0);
  // No warning line: Windows's temporary folder lets others read.
  ASSERT_TRUE(test::MakeOwnerOnly(path_));
  // The line starts of the text, and the names of the JSON's members.
  const auto lines = [](const std::string& out) {
    std::vector<std::string> starts;
    for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
      starts.push_back(out.substr(at, out.find_first_of(":(", at) - at));
    }
    return starts;
  };
  const auto members = [](const std::string& out) {
    std::vector<std::string> names;
    for (std::size_t at = out.find('"'); at != std::string::npos; at = out.find('"', at + 1)) {
      const std::size_t end = out.find('"', at + 1);
      if (out.compare(end + 1, 2, ": ") == 0) names.push_back(out.substr(at + 1, end - at - 1));
      at = end;
    }
    return names;
  };
#ifdef _WIN32
  const std::vector<std::string> owner = {};
  const std::vector<std::string> ownerMembers = {};
#else
  const std::vector<std::string> owner = {"owner"};
  const std::vector<std::string> ownerMembers = {"owner", "owner_name"};
#endif
  const auto with = [](std::vector<std::string> a, const std::vector<std::string>& at,
                       std::size_t where) {
    a.insert(a.begin() + static_cast<std::ptrdiff_t>(where), at.begin(), at.end());
    return a;
  };
  const Outcome text = In({"inspect", "--key-file", key});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(lines(text.out), with({"file", "size", "key fingerprint", "magic text", "format",
                                   "body", "body digest", "key derivation", "key id", "journal",
                                   "reads take", "user id", "extra text", "verdict"},
                                  owner, 1))
      << text.out;
  const Outcome json = In({"inspect", "--json", "--key-file", key});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(
      members(json.out),
      with({"file",        "size",           "key_fingerprint", "magic_valid", "format",
            "kdf",         "algorithm",      "passes",          "memory_kib",  "lanes",
            "key_id",      "key_matches",    "key_position",    "ring_keys",   "key_source",
            "body_length", "digest_matches", "reads_take",      "journal",     "others_may_read",
            "user_id",     "extra",          "verdict"},
           ownerMembers, 20))
      << json.out;

  // Under another key reads take the file but refuse it: no texts.
  const Outcome otherKey = In({"inspect"});
  EXPECT_EQ(otherKey.status, 1);
  EXPECT_EQ(lines(otherKey.out),
            with({"file", "size", "key fingerprint", "magic text", "format", "body", "body digest",
                  "key derivation", "key id", "journal", "reads take", "verdict"},
                 owner, 1))
      << otherKey.out;

  // Format 1 whose body does not match: no texts, a reason.
  ASSERT_EQ(In({"save", "alice", "--format", "1", "--password-stdin"}, "s3cret\n").status, 0);
  test::Bytes bytes = test::ReadAll(path_);
  bytes[200] ^= 1;
  test::WriteAll(path_, bytes);
  ASSERT_TRUE(test::MakeOwnerOnly(path_));
  const Outcome refused = In({"inspect"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(lines(refused.out), with({"file", "size", "key fingerprint", "magic text", "format",
                                      "body", "body digest", "journal", "reads take", "verdict"},
                                     owner, 1))
      << refused.out;
  EXPECT_NE(refused.out.find("\nverdict: refused: body digest does not match the header\n"),
            std::string::npos)
      << refused.out;
  const Outcome refusedJson = In({"inspect", "--json"});
  EXPECT_EQ(
      members(refusedJson.out),
      with({"file", "size", "key_fingerprint", "magic_valid", "format", "key_source", "body_length",
            "digest_matches", "reads_take", "journal", "others_may_read", "verdict", "reason"},
           ownerMembers, 11))
      << refusedJson.out;
}

// A ring of two keys, the newest first: files under the old key read, and
// rekey moves them to the newest; a file already there is not written, and
// one under a key the ring lacks is refused, unchanged. Each fingerprint
// inspect prints is the key's that read the file.
TEST_F(ToolTest, RekeyMovesFilesToTheRingsNewestKey) {
  const auto keyFile = [&](const char* name, const std::string& lines) {
    const std::string at = dir_.File(name);
    test::WriteAll(at, test::Bytes(lines.begin(), lines.end()));
    EXPECT_TRUE(test::MakeOwnerOnly(at));
    return at;
  };
  const std::string oldKey = std::string(64, '1'), newKey = std::string(64, '2');
  const std::string oldFile = keyFile("old.key", oldKey + "\n");
  const std::string newFile = keyFile("new.key", newKey + "\n");
  const std::string ring = keyFile("ring.key", "# newest first\n" + newKey + "\n" + oldKey + "\n");
  const std::string stranger = keyFile("stranger.key", std::string(64, '3') + "\n");
  // One credential file a key, and one in format 1.
  const auto saved = [&](const char* name, const std::string& key) {
    const std::string at = dir_.File(name);
    std::vector<std::string> args = {"--file", at, "save", "alice", "--password-stdin"};
    if (!key.empty()) args.insert(args.end(), {"--format", "2", "--key-file", key});
    EXPECT_EQ(Tool(args, "s3cret\n").status, 0) << name;
    return at;
  };
  const std::string underOld = saved("old.bin", oldFile), underNew = saved("new.bin", newFile);
  const std::string underStranger = saved("stranger.bin", stranger);
  const std::string format1 = saved("format1.bin", "");
  const auto inspect = [](const std::string& file, const std::string& key, bool json = false) {
    std::vector<std::string> args = {"--file", file, "inspect", "--key-file", key};
    if (json) args.push_back("--json");
    return Tool(args).out;
  };
  const auto member = [](const std::string& json, const std::string& name) {
    const std::size_t at = json.find("\"" + name + "\": ");
    if (at == std::string::npos) return std::string("(absent)");
    const std::size_t from = at + name.size() + 4;
    return json.substr(from, json.find_first_of(",}", from) - from);
  };
  const auto fingerprint = [](const std::string& text) {
    const std::size_t at = text.find("key fingerprint: ");
    return at == std::string::npos ? std::string("(absent)")
                                   : text.substr(at + 17, text.find('\n', at) - at - 17);
  };

  // Read under the ring with its old key, which it names.
  const std::string oldText = inspect(underOld, ring);
  EXPECT_NE(oldText.find("verdict: accepted"), std::string::npos) << oldText;
  EXPECT_NE(oldText.find(" (key 2 of 2 in " + ring + ")\n"), std::string::npos) << oldText;
  const std::string oldJson = inspect(underOld, ring, true);
  EXPECT_EQ(member(oldJson, "key_position"), "2") << oldJson;
  EXPECT_EQ(member(oldJson, "ring_keys"), "2") << oldJson;
  EXPECT_EQ(member(oldJson, "key_fingerprint"), member(oldJson, "key_id")) << oldJson;
  const std::string newId = member(inspect(underNew, newFile, true), "key_id");
  // Two 32-byte keys, two fingerprints; neither is the build's body key's.
  const std::string oldPrint = fingerprint(inspect(underOld, oldFile));
  const std::string newPrint = fingerprint(inspect(underNew, newFile));
  const std::string buildPrint = fingerprint(Tool({"--file", format1, "inspect"}).out);
  EXPECT_NE(oldPrint, newPrint);
  EXPECT_EQ(newPrint, newId.substr(1, 16) + " (key 1 of 1 in " + newFile + ")");
  EXPECT_EQ(buildPrint.find(oldPrint.substr(0, 8)), std::string::npos) << buildPrint;
  // A key the ring lacks: named, nothing of the ring's shown.
  const std::string lacking = inspect(underStranger, ring);
  EXPECT_EQ(fingerprint(lacking), "none: the file's key id is in none of the 2 keys in " + ring);
  EXPECT_EQ(member(inspect(underStranger, ring, true), "key_fingerprint"), "null");
  // Format 1 under a key file's letters: that key's fingerprint, not the build's.
  const std::string letters = keyFile("letters.key", "qwertyuiopas\n");
  EXPECT_NE(fingerprint(inspect(format1, letters)).substr(0, 8), buildPrint.substr(0, 8));
  EXPECT_EQ(fingerprint(inspect(format1, letters)).substr(9), "(from the key file)");
  EXPECT_EQ(fingerprint(inspect(format1, oldFile)), buildPrint) << "a 32-byte key is format 2's";

  const struct {
    std::string file;
    int status;
    const char* says;  // on standard error
    bool written;
  } kCases[] = {
      {underOld, 0, "", true},
      {underNew, 0, "already under the newest key of ", false},
      {underStranger, 1, "sealed under another key", false},
      {format1, 1, "format 1 has one key", false},
  };
  const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  for (const auto& c : kCases) {
    // As the file system keeps it: Windows's to 100 ns.
    std::filesystem::last_write_time(c.file, past);
    const auto stamp = std::filesystem::last_write_time(c.file);
    const test::Bytes before = test::ReadAll(c.file);
    const Outcome r = Tool({"--file", c.file, "rekey", "--key-file", ring});
    EXPECT_EQ(r.status, c.status) << c.file << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadAll(c.file) != before, c.written) << c.file;
    EXPECT_EQ(std::filesystem::last_write_time(c.file) != stamp, c.written) << c.file;
  }
  // Moved: under the newest key, its password kept, read by the new key alone.
  const std::string moved = inspect(underOld, ring, true);
  EXPECT_EQ(member(moved, "key_id"), newId) << moved;
  EXPECT_EQ(member(moved, "key_position"), "1") << moved;
  EXPECT_EQ(Tool({"--file", underOld, "verify", "alice", "--password-stdin", "--key-file", newFile},
                 "s3cret\n")
                .status,
            0);
}

// A deployment rotates its key: a file under the old key is recognised as
// such, explained under the old key's file, and moved to this build's key
// with its password intact. Key files readable by others are refused.
TEST_F(ToolTest, KeyLifeCycle) {
  static constexpr std::uint8_t kOld[12] = {'o', 'l', 'd', 'k', 'e', 'y',
                                            'a', 'b', 'c', 'd', 'e', 'f'};
  FillerRandom::Seed(1766400000);
  CredentialRecord record;
  BuildCredentialRecord("alice", "s3cret", "blue", &record);
  ASSERT_EQ(test::WriteCredentialFile(SystemPlatform(), path_.c_str(),
                                      ScheduleBlowfishKey(kOld, 12), record),
            Status::kOk);
  const Outcome foreign = In({"inspect"});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_NE(foreign.out.find("verdict: refused: the fields do not decode as texts: probably "
                             "written under another key"),
            std::string::npos)
      << foreign.out;
  const Outcome load = In({"load"});
  EXPECT_EQ(load.status, 1);
  EXPECT_NE(load.err.find("another key"), std::string::npos) << load.err;
  EXPECT_EQ(load.out, "") << "noise was printed";

  const std::string keyFile = dir_.File("old.key");
  test::WriteAll(keyFile, test::Bytes(kOld, kOld + 12));
  ASSERT_TRUE(test::LetEveryoneRead(keyFile));
  const Outcome loose = In({"rekey", "--from-key-file", keyFile});
  EXPECT_EQ(loose.status, 2);
  EXPECT_NE(loose.err.find("chmod 600"), std::string::npos) << loose.err;
  ASSERT_TRUE(test::MakeOwnerOnly(keyFile));

  const Outcome underOld = In({"inspect", "--key-file=" + keyFile});
  EXPECT_EQ(underOld.status, 0) << underOld.out;
  EXPECT_NE(underOld.out.find("user id: 5 bytes, \"alice\""), std::string::npos);
  EXPECT_EQ(In({"rekey", "--from-key-file", keyFile}).status, 0);
  EXPECT_EQ(In({"verify", "alice", "--password-stdin"}, "s3cret\n").status, 0);
  EXPECT_EQ(In({"load"}).out, "user id: \"alice\"\nextra text: \"blue\"\n");
  const Outcome again = In({"rekey", "--from-key-file", keyFile});
  EXPECT_EQ(again.status, 1) << "a file under this build's key does not decode under the old";
  EXPECT_NE(again.err.find("does not decode under the key in"), std::string::npos) << again.err;

  const std::string version = Tool({"--version"}).out;
  const std::string fingerprint = version.substr(version.rfind(' ') + 1, 8);
  EXPECT_NE(In({"inspect"}).out.find("key fingerprint: " + fingerprint), std::string::npos);
  EXPECT_EQ(underOld.out.find("key fingerprint: " + fingerprint), std::string::npos);
}

// Format 2 from the shell: a file moved without its password, explained,
// moved to a key file's key and read with it; saves in either format.
TEST_F(ToolTest, FormatTwoLifeCycle) {
  SaveAlice();
  const Outcome migrated = In({"migrate"});
  EXPECT_EQ(migrated.status, 0) << migrated.err;
  EXPECT_EQ(test::ReadAll(path_).size(), 224u);
  EXPECT_EQ(In({"verify", "alice", "--password-stdin"}, "s3cret\n").status, 0);
  EXPECT_EQ(In({"verify", "alice", "--password-stdin"}, "s3creT\n").status, 1);
  EXPECT_EQ(In({"load"}).out, "user id: \"alice\"\nextra text: \"blue\"\n");
  const Outcome inspect = In({"inspect"});
  EXPECT_EQ(inspect.status, 0) << inspect.out;
  for (const char* line :
       {"format: 2\n", "body: 192 bytes read (the usual 192)\n",
        "key derivation: Argon2id (version 0x13), 2 passes over 19456 KiB, 1 lane\n",
        "(this build's key)\n", "verdict: accepted\n"}) {
    EXPECT_NE(inspect.out.find(line), std::string::npos) << line << " in " << inspect.out;
  }
  const Outcome again = In({"migrate"});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.err.find("already format 2"), std::string::npos) << again.err;
  // Stronger parameters need the password: refused, the file unchanged.
  const test::Bytes moved = test::ReadAll(path_);
  const Outcome strong = In({"migrate", "--strong"});
  EXPECT_EQ(strong.status, 1);
  EXPECT_NE(strong.err.find("only a save with the password"), std::string::npos) << strong.err;
  EXPECT_EQ(test::ReadAll(path_), moved);

  // The build's key as a text key file, and a 32-byte key to move to.
  const std::string buildKey = dir_.File("build.key"), newKey = dir_.File("new.key");
  test::WriteAll(buildKey, test::Bytes(test::kTestKeyBytes, test::kTestKeyBytes + 12));
  test::WriteAll(newKey, test::Bytes(32, 0x5a));
  ASSERT_TRUE(test::MakeOwnerOnly(buildKey));
  ASSERT_TRUE(test::MakeOwnerOnly(newKey));
  EXPECT_EQ(In({"rekey", "--from-key-file", buildKey, "--key-file", newKey}).status, 0);
  const Outcome unkeyed = In({"verify", "alice", "--password-stdin"}, "s3cret\n");
  EXPECT_EQ(unkeyed.status, 1);
  EXPECT_NE(unkeyed.err.find("another key"), std::string::npos) << unkeyed.err;
  EXPECT_EQ(In({"verify", "alice", "--password-stdin", "--key-file", newKey}, "s3cret\n").status,
            0);
  EXPECT_EQ(In({"match", "alice", "blue", "--key-file", newKey}).status, 0);
  EXPECT_EQ(In({"load", "--key-file", newKey}).out, "user id: \"alice\"\nextra text: \"blue\"\n");
  const Outcome json = In({"inspect", "--json", "--key-file", newKey});
  EXPECT_EQ(json.status, 0) << json.out;
  for (const char* field :
       {"\"format\": 2",
        "\"kdf\": {\"algorithm\": \"argon2id13\", \"passes\": 2, "
        "\"memory_kib\": 19456, \"lanes\": 1}",
        "\"key_matches\": true", "\"key_source\": \"key file\"", "\"user_id\": \"alice\""}) {
    EXPECT_NE(json.out.find(field), std::string::npos) << field << " in " << json.out;
  }
  const Outcome other = In({"inspect", "--json"});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.out.find("\"key_matches\": false"), std::string::npos) << other.out;
  EXPECT_NE(other.out.find("sealed under another key"), std::string::npos) << other.out;

  // Saves: format 2 with the stronger profile under the key file, and
  // format 1 again when asked.
  ASSERT_EQ(
      In({"save", "bob", "--format", "2", "--strong", "--key-file", newKey, "--password-stdin"},
         "pw\n")
          .status,
      0);
  EXPECT_NE(In({"inspect", "--key-file", newKey}).out.find("3 passes over 65536 KiB"),
            std::string::npos);
  // Moved to this build's key, it keeps its parameters, so its password.
  ASSERT_EQ(In({"rekey", "--from-key-file", newKey}).status, 0);
  EXPECT_NE(In({"inspect"}).out.find("3 passes over 65536 KiB"), std::string::npos);
  EXPECT_EQ(In({"verify", "bob", "--password-stdin"}, "pw\n").status, 0);
  ASSERT_EQ(In({"save", "bob", "--format", "1", "--password-stdin"}, "pw\n").status, 0);
  EXPECT_EQ(test::ReadAll(path_).size(), 208u);
  EXPECT_NE(In({"inspect"}).out.find("format: 1\n"), std::string::npos);

  for (const std::vector<std::string>& misuse :
       {std::vector<std::string>{"save", "bob", "--format", "3", "--password-stdin"},
        {"save", "bob", "--format", "1", "--strong", "--password-stdin"},
        {"save", "bob", "--format", "1", "--key-file", newKey, "--password-stdin"},
        {"save", "bob", "--format", "1", "--min-format", "2", "--password-stdin"},
        {"save", "bob", "--min-format", "3", "--password-stdin"}}) {
    const Outcome refused = In(misuse, "pw\n");
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("--"), std::string::npos) << refused.err;
  }
  const Outcome missing = In({"load", "--key-file", dir_.File("none")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("no such key file"), std::string::npos) << missing.err;
  test::WriteAll(dir_.File("short.key"), test::Bytes(31, 1));
  const Outcome shortKey = In({"load", "--key-file", dir_.File("short.key")});
  EXPECT_EQ(shortKey.status, 2);
  EXPECT_NE(shortKey.err.find("holds no key"), std::string::npos) << shortKey.err;
}

// A save keeps the format of the file it replaces unless told, so a service
// that saves at each start does not move a migrated file back; with
// --min-format it never writes an older one.
TEST_F(ToolTest, SaveKeepsTheFilesFormat) {
  const struct {
    const char* what;
    std::vector<std::string> before;  // what makes the file first
    std::vector<std::string> options;
    std::size_t size;  // the file's size after the save
    const char* kdf;   // format 2's profile after it, or ""
  } kCases[] = {
      {"a new file", {}, {}, 208, ""},
      {"a new file, at least format 2", {}, {"--min-format", "2"}, 224, "2 passes"},
      {"format 1 kept", {"save", "a", "--password-stdin"}, {}, 208, ""},
      {"format 1 raised",
       {"save", "a", "--password-stdin"},
       {"--min-format", "2"},
       224,
       "2 passes"},
      {"format 2 kept", {"save", "a", "--format", "2", "--password-stdin"}, {}, 224, "2 passes"},
      {"format 2 kept, at least format 1",
       {"save", "a", "--format", "2", "--password-stdin"},
       {"--min-format", "1"},
       224,
       "2 passes"},
      {"format 2's strong profile kept",
       {"save", "a", "--strong", "--password-stdin"},
       {},
       224,
       "3 passes"},
      {"format 2 moved back when told",
       {"save", "a", "--format", "2", "--password-stdin"},
       {"--format", "1"},
       208,
       ""},
      {"explicit parameters, format 2 from format 1",
       {"save", "a", "--password-stdin"},
       {"--passes", "4", "--memory", "20000"},
       224,
       "4 passes over 20000 KiB"},
      {"explicit parameters over a strong file",
       {"save", "a", "--strong", "--password-stdin"},
       {"--passes", "2", "--memory", "30000"},
       224,
       "2 passes over 30000 KiB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::remove(path_.c_str());
    if (!c.before.empty()) {
      ASSERT_EQ(In(c.before, "pw\n").status, 0);
    }
    std::vector<std::string> save = {"save", "app", "--password-stdin"};
    save.insert(save.end(), c.options.begin(), c.options.end());
    const Outcome saved = In(save, "new\n");
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(test::ReadAll(path_).size(), c.size);
    if (c.kdf[0] != 0) {
      EXPECT_NE(In({"inspect"}).out.find(c.kdf), std::string::npos);
    }
    EXPECT_EQ(In({"verify", "app", "--password-stdin"}, "new\n").status, 0);
  }
  // A format-1 save over a format-2 file under a key file needs the key
  // only for format 2: --key-file with a format-1 file is a usage error.
  std::remove(path_.c_str());
  ASSERT_EQ(In({"save", "a", "--password-stdin"}, "pw\n").status, 0);
  const std::string key = dir_.File("k");
  test::WriteAll(key, test::Bytes(32, 7));
  ASSERT_TRUE(test::MakeOwnerOnly(key));
  // --key-file and --strong are format 2's: either writes format 2 over a
  // format-1 file, as --format 2 would.
  const Outcome keyed = In({"save", "a", "--key-file", key, "--password-stdin"}, "pw\n");
  EXPECT_EQ(keyed.status, 0) << keyed.err;
  EXPECT_EQ(test::ReadAll(path_).size(), static_cast<std::size_t>(kFile2Size));
  EXPECT_EQ(In({"verify", "a", "--key-file", key, "--password-stdin"}, "pw\n").status, 0);
  ASSERT_EQ(In({"save", "a", "--format", "1", "--password-stdin"}, "pw\n").status, 0);
  ASSERT_EQ(In({"save", "a", "--strong", "--password-stdin"}, "pw\n").status, 0);
  EXPECT_NE(In({"inspect"}).out.find("65536 KiB"), std::string::npos);
  // A key file over a strong file keeps its profile, as a save without it.
  ASSERT_EQ(In({"save", "a", "--key-file", key, "--password-stdin"}, "pw2\n").status, 0);
  EXPECT_NE(In({"inspect", "--key-file", key}).out.find("65536 KiB"), std::string::npos);
  EXPECT_EQ(In({"verify", "a", "--key-file", key, "--password-stdin"}, "pw2\n").status, 0);
  // --min-format 2 makes a format-2 save, so the key file is its key.
  std::remove(path_.c_str());
  ASSERT_EQ(
      In({"save", "a", "--min-format", "2", "--key-file", key, "--password-stdin"}, "pw3\n").status,
      0);
  EXPECT_EQ(test::ReadAll(path_).size(), 224u);
  EXPECT_EQ(In({"verify", "a", "--key-file", key, "--password-stdin"}, "pw3\n").status, 0);
}

// A key file holding `lines`, owner-only.
std::string KeyFileOf(test::TempDir& dir, const char* name, const std::string& lines) {
  const std::string at = dir.File(name);
  test::WriteAll(at, test::Bytes(lines.begin(), lines.end()));
  EXPECT_TRUE(test::MakeOwnerOnly(at));
  return at;
}

// verify --upgrade writes a matched file below the policy again, under
// it, and says so; a file at the policy and a mismatch are never written.
// The exit status is the match's whatever the write did.
TEST_F(ToolTest, VerifyUpgradeWritesAFileBelowThePolicy) {
  const std::string oldKey = std::string(64, '1'), newKey = std::string(64, '2');
  const std::string oldFile = KeyFileOf(dir_, "old.key", oldKey + "\n");
  const std::string ring = KeyFileOf(dir_, "ring.key", newKey + "\n" + oldKey + "\n");
  using Args = std::vector<std::string>;
  const struct {
    const char* what;
    Args save;    // what makes the file
    Args verify;  // verify's options after USER
    const char* password;
    int status;
    const char* says;  // on standard error, or "" for nothing
    const char* kdf;   // inspect's line after it, or "" when unwritten
  } kCases[] = {
      {"format 1",
       {},
       {"--upgrade"},
       "pw",
       0,
       "upgraded to format 2 (t=2, m=19456 KiB)",
       "2 passes over 19456 KiB"},
      {"format 1, --format 2 --strong",
       {},
       {"--upgrade", "--format", "2", "--strong"},
       "pw",
       0,
       "upgraded to format 2 (t=3, m=65536 KiB)",
       "3 passes over 65536 KiB"},
      {"format 2 below the profile",
       {"--format", "2"},
       {"--upgrade", "--strong"},
       "pw",
       0,
       "upgraded to format 2 (t=3, m=65536 KiB)",
       "3 passes over 65536 KiB"},
      {"format 2 below explicit parameters",
       {"--strong"},
       {"--upgrade", "--passes", "4", "--memory", "65536"},
       "pw",
       0,
       "upgraded to format 2 (t=4, m=65536 KiB)",
       "4 passes over 65536 KiB"},
      {"format 2 at the profile", {"--strong"}, {"--upgrade", "--strong"}, "pw", 0, "", ""},
      {"format 2 above the profile", {"--strong"}, {"--upgrade"}, "pw", 0, "", ""},
      {"format 2 under the ring's older key",
       {"--format", "2", "--key-file", oldFile},
       {"--upgrade", "--key-file", ring},
       "pw",
       0,
       "upgraded to format 2 (t=2, m=19456 KiB)",
       "2 passes over 19456 KiB"},
      {"a wrong password", {}, {"--upgrade", "--strong"}, "px", 1, "", ""},
      {"a wrong password, format 2 below",
       {"--format", "2"},
       {"--upgrade", "--strong"},
       "px",
       1,
       "",
       ""},
      {"format 1 without --upgrade", {}, {}, "pw", 0, "", ""},
      {"format 1 under --min-format 2",
       {},
       {"--upgrade", "--min-format", "2"},
       "pw",
       1,
       "format 1",
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::remove(path_.c_str());
    Args save = {"save", "alice", "--password-stdin"};
    save.insert(save.end(), c.save.begin(), c.save.end());
    ASSERT_EQ(In(save, "pw\n").status, 0);
    const test::Bytes before = test::ReadAll(path_);
    Args verify = {"verify", "alice", "--password-stdin"};
    verify.insert(verify.end(), c.verify.begin(), c.verify.end());
    const Outcome r = In(verify, std::string(c.password) + "\n");
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.says[0] != 0) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.find("upgraded"), std::string::npos) << r.err;
    }
    const bool written = c.kdf[0] != 0;
    EXPECT_EQ(test::ReadAll(path_) != before, written);
    if (!written) continue;
    // In the new parameters (under the ring's newest key), the password kept.
    Args keyed;
    if (c.verify.size() > 1 && c.verify[1] == "--key-file") keyed = {"--key-file", ring};
    Args inspect = {"inspect"}, again = {"verify", "alice", "--password-stdin"};
    inspect.insert(inspect.end(), keyed.begin(), keyed.end());
    again.insert(again.end(), keyed.begin(), keyed.end());
    const Outcome shown = In(inspect);
    EXPECT_NE(shown.out.find(c.kdf), std::string::npos) << shown.out;
    if (!keyed.empty()) {
      EXPECT_NE(shown.out.find("(key 1 of 2"), std::string::npos) << shown.out;
    }
    EXPECT_EQ(In(again, "pw\n").status, 0);
  }
  // A file the write refuses (a second name: reads take it, saves do not)
  // is left, said why in the library's words; the match stands.
  std::remove(path_.c_str());
  ASSERT_EQ(In({"save", "alice", "--password-stdin"}, "pw\n").status, 0);
  const std::string link = dir_.File("link.bin");
  std::filesystem::create_hard_link(path_, link);
  const test::Bytes linked = test::ReadAll(path_);
  const Outcome left = In({"verify", "alice", "--upgrade", "--password-stdin"}, "pw\n");
  EXPECT_EQ(left.status, 0) << left.err;
  EXPECT_NE(left.err.find(": not upgraded: " +
                          std::string(DescribeCredentialStatus(CREDSTORE_STATUS_UPGRADE_FAILED))),
            std::string::npos)
      << left.err;
  EXPECT_EQ(test::ReadAll(path_), linked);
  std::remove(link.c_str());
  // The target is --upgrade's: without it, or format 1, a usage error.
  for (const Args& wrong :
       {Args{"--strong"}, Args{"--passes", "3", "--memory", "65536"},
        Args{"--upgrade", "--format", "1"}, Args{"--upgrade", "--passes", "3"},
        Args{"--upgrade", "--strong", "--passes", "3", "--memory", "65536"},
        Args{"--upgrade", "--passes", "0", "--memory", "65536"},
        Args{"--upgrade", "--passes", "-3", "--memory", "65536"},
        Args{"--upgrade", "--passes", "1", "--memory", "65536"},
        Args{"--upgrade", "--passes", "2", "--memory", "19456", "--read-min-passes", "3"}}) {
    Args verify = {"verify", "alice", "--password-stdin"};
    verify.insert(verify.end(), wrong.begin(), wrong.end());
    const Outcome r = In(verify, "pw\n");
    EXPECT_EQ(r.status, 2) << wrong.back() << ": " << r.err;
  }
  EXPECT_EQ(test::ReadAll(path_).size(), 208u) << "no refused policy wrote";
}

// inspect --format says whether each file meets a policy, and why not,
// in words and in its exit status.
TEST_F(ToolTest, InspectChecksAPolicy) {
  const std::string oldKey = std::string(64, '1'), newKey = std::string(64, '2');
  const std::string oldFile = KeyFileOf(dir_, "old.key", oldKey + "\n");
  const std::string ring = KeyFileOf(dir_, "ring.key", newKey + "\n" + oldKey + "\n");
  const auto saved = [&](const char* name, std::vector<std::string> options) {
    const std::string at = dir_.File(name);
    std::vector<std::string> args = {"--file", at, "save", "alice", "--password-stdin"};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(Tool(args, "pw\n").status, 0) << name;
    return at;
  };
  const std::string format1 = saved("f1.bin", {});
  const std::string plain = saved("plain.bin", {"--format", "2", "--key-file", ring});
  const std::string strong = saved("strong.bin", {"--strong", "--key-file", ring});
  const std::string older = saved("older.bin", {"--strong", "--key-file", oldFile});
  std::string damaged = saved("damaged.bin", {});
  test::Bytes bytes = test::ReadAll(damaged);
  bytes[150] ^= 1;
  test::WriteAll(damaged, bytes);
  // Sealed by 1.2.0 under the text key's older form; saves now stretch it.
  const std::string textRing = KeyFileOf(dir_, "text.key", "zendopaxilum\n");
  const std::string sealed120 = dir_.File("sealed120.bin");
  test::WriteAll(sealed120, test::FromHex(test::DataLines(k_text_key_txt).at(4)));
  using Args = std::vector<std::string>;
  const struct {
    std::string file;
    Args policy;
    int status;
    std::string says;
  } kCases[] = {
      {format1, {"--format", "2"}, 1, "not met: format 1\n"},
      {format1, {"--format", "1"}, 0, "policy (format 1): met\n"},
      {plain, {"--format", "2"}, 0, "policy (format 2, t=2, m=19456 KiB, the newest key): met\n"},
      {plain, {"--format", "2", "--strong"}, 1, "not met: t=2 below 3; m=19456 KiB below 65536\n"},
      {strong, {"--strong"}, 0, "): met\n"},
      {strong, {"--passes", "4", "--memory", "65536"}, 1, "not met: t=3 below 4\n"},
      {strong, {"--passes", "3", "--memory", "131072"}, 1, "not met: m=65536 KiB below 131072\n"},
      {older, {"--strong"}, 1, "not met: under key 2 of 2 in " + ring + ", not the newest\n"},
      {damaged, {"--format", "2"}, 1, "not met: the file is refused\n"},
      {sealed120,
       {"--format", "2"},
       1,
       "not met: under the newest key's older form, not the one saves write\n"},
  };
  for (const auto& c : kCases) {
    Args args = {"--file", c.file, "inspect", "--key-file", c.file == sealed120 ? textRing : ring};
    args.insert(args.end(), c.policy.begin(), c.policy.end());
    const Outcome r = Tool(args);
    EXPECT_EQ(r.status, c.status) << c.file << " " << c.says << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.says << " in " << r.out;
  }
  // Several files: 1 when any is below; JSON names the reasons.
  EXPECT_EQ(Tool({"inspect", "--key-file", ring, "--strong", strong, plain}).status, 1);
  EXPECT_EQ(Tool({"inspect", "--key-file", ring, "--format", "2", strong, plain}).status, 0);
  const Outcome json = Tool({"inspect", "--json", "--key-file", ring, "--strong", older});
  EXPECT_NE(json.out.find("\"policy_met\": false, \"policy_reasons\": [\"under key 2 of 2"),
            std::string::npos)
      << json.out;
  // Without a policy, inspect is as before: an accepted file is 0.
  const Outcome plainInspect = Tool({"--file", format1, "inspect"});
  EXPECT_EQ(plainInspect.status, 0);
  EXPECT_EQ(plainInspect.out.find("policy"), std::string::npos) << plainInspect.out;
  EXPECT_EQ(Tool({"--file", format1, "inspect", "--format", "1", "--strong"}).status, 2);
}

// migrate takes explicit parameters as it takes --strong, and the read range.
TEST_F(ToolTest, MigrateTakesExplicitParameters) {
  SaveAlice();
  const Outcome moved = In({"migrate", "--passes", "3", "--memory", "20000"});
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_NE(In({"inspect"}).out.find("3 passes over 20000 KiB"), std::string::npos);
  EXPECT_EQ(In({"verify", "alice", "--password-stdin"}, "s3cret\n").status, 0);
  const Outcome already = In({"migrate", "--passes", "3", "--memory", "20000"});
  EXPECT_EQ(already.status, 0);
  EXPECT_NE(already.err.find("already format 2"), std::string::npos) << already.err;
  const test::Bytes before = test::ReadAll(path_);
  const Outcome stronger = In({"migrate", "--passes", "4", "--memory", "20000"});
  EXPECT_EQ(stronger.status, 1);
  EXPECT_NE(stronger.err.find("weaker parameters than --passes/--memory (t=4, m=20000 KiB)"),
            std::string::npos)
      << stronger.err;
  // A file outside the read range is refused from its header.
  const Outcome outside = In({"migrate", "--read-max-passes", "2"});
  EXPECT_EQ(outside.status, 1) << outside.err;
  EXPECT_EQ(test::ReadAll(path_), before);
  EXPECT_EQ(In({"migrate", "--passes", "3"}).status, 2);
  EXPECT_EQ(In({"migrate", "--strong", "--passes", "3", "--memory", "20000"}).status, 2);
}

#ifndef _WIN32  // SIGPIPE and FIFOs; PipesAreNeverOpened is Windows' own
// A reader that goes away: exit 2, not death by SIGPIPE. A key file that is
// a FIFO is refused at once, not waited on.
TEST_F(ToolTest, ClosedPipesAndFifoKeyFiles) {
  SaveAlice();
  const std::string err = dir_.File("err.txt");
  const std::string command = std::string("{ sleep 0.3; '") + CREDSTORE_TOOL_PATH + "' --file '" +
                              path_ + "' inspect; echo \"status=$?\" >'" + err + "'; } | true";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(err);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "status=2\n");
  const std::string fifo = dir_.File("key.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Outcome rekey = In({"rekey", "--from-key-file", fifo});
  EXPECT_EQ(rekey.status, 2);
  EXPECT_NE(rekey.err.find("regular file"), std::string::npos) << rekey.err;
}
#endif

// Gives `path` the access a POSIX mode says; the DACLs the tests set on
// Windows say owner-only (0600), everyone may read (0604) and everyone
// may write (0602) alone.
bool SetMode(const std::string& path, int mode) {
#ifdef _WIN32
  switch (mode) {
    case 0600:
      return test::MakeOwnerOnly(path);
    case 0604:
      return test::LetEveryoneRead(path);
    case 0602:
      return test::LetEveryoneWrite(path);
  }
  return false;
#else
  return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
#endif
}

// Headless use: a password from a file that only its owner may read.
TEST_F(ToolTest, PasswordFromAFile) {
  const std::string file = dir_.File("password");
  const struct {
    const char* what;
    int mode;
    int status;
    const char* message;
  } kCases[] = {
      {"owner-only", 0600, 0, ""},
      {"others may write", 0602, 2, "refused: users other than its owner may write it"},
      // The modes container secret stores give: taken, with a warning.
      {"others may read", 0604, 0, "warning: group or others may read the password file"},
#ifndef _WIN32
      {"group may read", 0640, 0, "warning: group or others may read the password file"},
      {"all may read", 0444, 0, "warning: group or others may read the password file"},
      {"owner read-only", 0400, 0, ""},
      {"group may write", 0660, 2, "refused: users other than its owner may write it"},
#endif
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    test::WriteAll(file, {'s', '3', 'c', 'r', 'e', 't', '\r', '\n', 'x'});
    ASSERT_TRUE(SetMode(file, c.mode));
    const Outcome save = In({"save", "alice", "--password-file", file});
    EXPECT_EQ(save.status, c.status) << save.err;
    EXPECT_NE(save.err.find(c.message), std::string::npos) << save.err;
    if (c.status != 0) {
      // Refused before anything is made.
      const std::string deep = dir_.File("new/cred.bin");
      EXPECT_EQ(Tool({"--file", deep, "save", "alice", "--mkdir", "--password-file", file}).status,
                2);
      EXPECT_FALSE(test::Exists(dir_.File("new"))) << "--mkdir made a folder first";
    }
    if (c.status == 0) {
      EXPECT_EQ(In({"verify", "alice", "--password-stdin"}, "s3cret\n").status, 0);
      EXPECT_EQ(In({"verify", "alice", "--password-file=" + file}).status, 0);
    }
    std::remove(file.c_str());
  }
  std::filesystem::create_directory(file);
  const Outcome folder = In({"verify", "alice", "--password-file", file});
  EXPECT_EQ(folder.status, 2);
#ifdef _WIN32
  // Windows opens no folder as a file: access denied, said as such.
  EXPECT_NE(folder.err.find("Access denied"), std::string::npos) << folder.err;
#else
  EXPECT_NE(folder.err.find("regular file"), std::string::npos) << folder.err;
#endif
  std::filesystem::remove(file);
  EXPECT_EQ(In({"verify", "alice", "--password-file", dir_.File("none")}).status, 2);
#ifndef _WIN32
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  EXPECT_NE(In({"verify", "alice", "--password-file", file}).err.find("regular file"),
            std::string::npos)
      << "a FIFO was waited on";
  // Another user's password file is refused; root's is used.
  std::filesystem::remove(file);
  if (geteuid() == 0) {
    test::WriteAll(file, {'s', '3', 'c', 'r', 'e', 't'});
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    const Outcome foreign = In({"verify", "alice", "--password-file", file});
    EXPECT_EQ(foreign.status, 2);
    EXPECT_NE(foreign.err.find(": refused: owned by another user"), std::string::npos)
        << foreign.err;
  }
#endif
}

// --mkdir makes the missing folders, owner-only, and names them.
TEST_F(ToolTest, SaveMakesMissingFolders) {
  const std::string deep = dir_.File("a/b/cred.bin");
  const Outcome plain = Tool({"--file", deep, "save", "alice", "--password-stdin"}, "pw\n");
  EXPECT_EQ(plain.status, 2);
  EXPECT_NE(plain.err.find("the folder " + dir_.File("a/b") + " does not exist"), std::string::npos)
      << plain.err;
  const Outcome made =
      Tool({"--file", deep, "save", "alice", "--mkdir", "--password-stdin"}, "pw\n");
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.err.find("created the folder " + dir_.File("a") + " "), std::string::npos)
      << made.err;
  EXPECT_NE(made.err.find("created the folder " + dir_.File("a/b") + " "), std::string::npos);
#ifndef _WIN32  // Windows' folders take their parent's ACL
  struct stat st;
  ASSERT_EQ(stat(dir_.File("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  const Outcome again =
      Tool({"--file", deep, "save", "bob", "--mkdir", "--password-stdin"}, "pw\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err.find("created"), std::string::npos) << "an existing folder was made";
}

// inspect, rekey and delete take several files: each on its own, a summary,
// and an exit status that says whether all succeeded.
TEST_F(ToolTest, SeveralFilesEachOnTheirOwn) {
  SaveAlice();
  const std::string good = path_, bad = dir_.File("bad.bin"), other = dir_.File("other.bin");
  test::WriteAll(bad, test::Bytes(100, 'T'));
  const Outcome inspect = Tool({"inspect", good, bad});
  EXPECT_EQ(inspect.status, 1);
  EXPECT_NE(inspect.err.find("inspect: 1 of 2 files done, 1 not"), std::string::npos)
      << inspect.err;
  EXPECT_EQ(Tool({"inspect", good}).status, 0);
  ASSERT_EQ(Tool({"--file", other, "save", "bob", "--password-stdin"}, "pw\n").status, 0);
  const Outcome deleted = Tool({"delete", good, bad, other});
  EXPECT_EQ(deleted.status, 2) << deleted.err;
  EXPECT_FALSE(test::Exists(good));
  EXPECT_FALSE(test::Exists(other));
  EXPECT_TRUE(test::Exists(bad)) << "somebody's other file was deleted";
  EXPECT_NE(deleted.err.find("2 of 3 files done"), std::string::npos) << deleted.err;
}

// --wait: a file held by another save is tried again until it is free, or
// until the time is up.
TEST_F(ToolTest, WaitForAHeldFile) {
  SaveAlice();
  // Held as another save holds it, by a handle the tool the test starts
  // does not inherit.
#ifdef _WIN32
  const HANDLE held = ::CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto release = [held] { ::CloseHandle(held); };
#else
  const int held = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const auto release = [held] { close(held); };
#endif
  const Outcome never = In({"save", "bob", "--wait", "0.5", "--password-stdin"}, "pw\n");
  EXPECT_EQ(never.status, 2);
  EXPECT_NE(never.err.find("held"), std::string::npos) << never.err;
  std::thread releaser([release] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    release();
  });
  const Outcome later = In({"save", "bob", "--wait=10", "--password-stdin"}, "pw\n");
  releaser.join();
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(In({"load"}).out, "user id: \"bob\"\nextra text: \"\"\n");
  EXPECT_EQ(In({"delete", "--wait", "1"}).status, 0);
  EXPECT_EQ(In({"save", "bob", "--wait", "soon", "--password-stdin"}, "pw\n").status, 2);
}

#ifndef _WIN32  // /dev/full
// Output that cannot be written is an error, not a success.
TEST_F(ToolTest, AFailedWriteOfTheOutputIsAnError) {
  SaveAlice();
  const std::string command =
      std::string(CREDSTORE_TOOL_PATH) + " --file '" + path_ + "' load >/dev/full 2>/dev/null";
  const int status = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
}
#endif

#ifndef _WIN32  // owners, modes and links; KeyFilesOthersMayReadAreRefused is Windows' share
// Password and key files are judged on the descriptor that reads them: no
// link is followed, and only this user's or root's file that no one else
// may write (or read) is used.
TEST_F(ToolTest, SecretFilesOthersCouldPlantAreRefused) {
  SaveAlice();
  const std::string real = dir_.File("real"), link = dir_.File("link");
  test::WriteAll(real, {'s', '3', 'c', 'r', 'e', 't', '\n'});
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  std::filesystem::create_symlink(real, link);
  const struct {
    const char* what;
    std::string file;
    mode_t mode;
    uid_t owner;
    const char* message;
  } kCases[] = {
      {"group may write", real, 0620, geteuid(), "refused: users other than its owner may write"},
      {"others may write", real, 0602, geteuid(), "refused: users other than its owner may write"},
      {"another user's", real, 0600, 65534, "refused: owned by another user"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.owner != geteuid() && geteuid() != 0) continue;  // giving a file away needs root
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    ASSERT_EQ(chown(real.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    const Outcome r = In({"verify", "alice", "--password-file", c.file});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    ASSERT_EQ(chown(real.c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
  }
  // A link is followed as the library follows one to the credential file:
  // the caller's or root's, to a file judged as any other.
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  EXPECT_EQ(In({"verify", "alice", "--password-file", link}).status, 0);
  ASSERT_EQ(chmod(real.c_str(), 0602), 0);
  EXPECT_NE(In({"verify", "alice", "--password-file", link})
                .err.find("refused: users other than its owner may write"),
            std::string::npos);
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    const Outcome r = In({"verify", "alice", "--password-file", link});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("symbolic link on the way belongs to another user"), std::string::npos)
        << r.err;
  }
  // A folder on the way others may change is refused, named.
  const std::string shared = dir_.File("shared");
  std::filesystem::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  test::WriteAll(shared + "/password", {'s', '3', 'c', 'r', 'e', 't', '\n'});
  ASSERT_EQ(chmod((shared + "/password").c_str(), 0600), 0);
  const Outcome unsafe = In({"verify", "alice", "--password-file", shared + "/password"});
  EXPECT_EQ(unsafe.status, 2);
  EXPECT_NE(unsafe.err.find("the folder " + shared + " may be changed by another user"),
            std::string::npos)
      << unsafe.err;
}
#endif

#ifndef _WIN32  // other users: setuid in a child
// Runs the tool as `uid` with the supplementary groups `groups` (the test
// runs as root), in a child; its exit status, and its output and errors.
Outcome ToolAs(uid_t uid, const std::vector<gid_t>& groups, const std::vector<std::string>& args) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(65534) != 0 || setuid(uid) != 0) {
      _exit(126);
    }
    std::vector<char*> argv = {const_cast<char*>(CREDSTORE_TOOL_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  Outcome r;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    r.err.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Why the tool cannot be run as `uid` on this machine (a folder above the
// build, such as /root, closed to that user), or "" when it can.
std::string CannotRunAs(uid_t uid) {
  const Outcome r = ToolAs(uid, {}, {"--version"});
  if (r.status == 0) return "";
  return "the tool cannot be run as uid " + std::to_string(uid) + " (exit " +
         std::to_string(r.status) +
         (r.status == 127 ? ": a folder above it is closed to that user" : "") + ")";
}

// The secret files container runtimes and service managers hand over, as
// each lays them out, read by root and by a service's own user: a save and
// a verify through each, or the refusal that layout earns.
TEST_F(ToolTest, SecretsAsRuntimesMountThem) {
  if (geteuid() != 0) GTEST_SKIP() << "the layouts need root's links and files, and chown";
  namespace fs = std::filesystem;
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kFsGroup = 2000;
  const auto file = [](const fs::path& at, const char* text, mode_t mode, uid_t owner,
                       gid_t group) {
    test::WriteAll(at.string(), test::Bytes(text, text + std::strlen(text)));
    EXPECT_EQ(chown(at.c_str(), owner, group), 0);
    EXPECT_EQ(chmod(at.c_str(), mode), 0);
  };
  const auto folder = [](const fs::path& at, mode_t mode, uid_t owner, gid_t group) {
    fs::create_directories(at);
    EXPECT_EQ(chown(at.c_str(), owner, group), 0);
    EXPECT_EQ(chmod(at.c_str(), mode), 0);
  };
  // Kubernetes: the volume holds a timestamped folder with the files, the
  // link ..data to it, and a link per key into ..data; kubelet (root) owns
  // the links. With fsGroup the folder and files are root:fsGroup, the
  // files 0440 (defaultMode 0400 plus the group's read).
  const auto kubernetes = [&](const fs::path& volume, mode_t mode, gid_t group) {
    folder(volume, 01777, 0, 0);
    const fs::path stamped = volume / "..2027_01_03_10_00_00.123456789";
    folder(stamped, group == 0 ? 0755 : 02755, 0, group);
    file(stamped / "app_password", "s3cret\n", mode, 0, group);
    fs::create_directory_symlink(stamped.filename(), volume / "..data");
    fs::create_symlink("..data/app_password", volume / "app_password");
    return volume / "app_password";
  };
  // Docker (swarm) secrets: a file on a tmpfs at /run/secrets, root's,
  // 0444 unless the service says otherwise.
  const auto docker = [&](const fs::path& run, mode_t mode) {
    folder(run / "secrets", 0755, 0, 0);
    file(run / "secrets" / "app_password", "s3cret\n", mode, 0, 0);
    return run / "secrets" / "app_password";
  };
  // Compose's file secrets: the host's file, bind-mounted, with the host's
  // owner and mode.
  const auto compose = [&](const fs::path& run, uid_t hostOwner, mode_t mode) {
    folder(run / "secrets", 0755, 0, 0);
    file(run / "secrets" / "app_password", "s3cret\n", mode, hostOwner, hostOwner);
    return run / "secrets" / "app_password";
  };
  // systemd's LoadCredential=: $CREDENTIALS_DIRECTORY, the service user's,
  // 0500, each credential 0400.
  const auto systemd = [&](const fs::path& run, uid_t user) {
    const fs::path credentials = run / "credentials" / "myapp.service";
    folder(run / "credentials", 0755, 0, 0);
    folder(credentials, 0500, user, user);
    file(credentials / "password", "s3cret\n", 0400, user, user);
    return credentials / "password";
  };
  const char* const kWarned = "warning: group or others may read the password file";
  const struct {
    const char* what;
    std::function<fs::path(const fs::path&)> make;
    uid_t user;
    std::vector<gid_t> groups;
    int status;
    const char* message;  // in what the save says; "" for nothing at all
  } kCases[] = {
      {"kubernetes, 0644, as root",
       [&](const fs::path& at) { return kubernetes(at, 0644, 0); },
       0,
       {},
       0,
       kWarned},
      {"kubernetes, 0644, as a user",
       [&](const fs::path& at) { return kubernetes(at, 0644, 0); },
       kNobody,
       {},
       0,
       kWarned},
      {"kubernetes, 0400, as root",
       [&](const fs::path& at) { return kubernetes(at, 0400, 0); },
       0,
       {},
       0,
       ""},
      {"kubernetes fsGroup, 0440, as a user of the group",
       [&](const fs::path& at) { return kubernetes(at, 0440, kFsGroup); },
       kNobody,
       {kFsGroup},
       0,
       kWarned},
      {"kubernetes fsGroup, 0440, as a user outside the group",
       [&](const fs::path& at) { return kubernetes(at, 0440, kFsGroup); },
       kNobody,
       {},
       2,
       "Permission denied"},
      {"docker, 0444, as root",
       [&](const fs::path& at) { return docker(at, 0444); },
       0,
       {},
       0,
       kWarned},
      {"docker, 0444, as a user",
       [&](const fs::path& at) { return docker(at, 0444); },
       kNobody,
       {},
       0,
       kWarned},
      {"docker, 0400, as root", [&](const fs::path& at) { return docker(at, 0400); }, 0, {}, 0, ""},
      {"compose, the host user's file, as root",
       [&](const fs::path& at) { return compose(at, 1000, 0644); },
       0,
       {},
       2,
       "refused: owned by another user"},
      {"compose, root's file on the host, as root",
       [&](const fs::path& at) { return compose(at, 0, 0600); },
       0,
       {},
       0,
       ""},
      {"systemd, as the service's user",
       [&](const fs::path& at) { return systemd(at, kNobody); },
       kNobody,
       {},
       0,
       ""},
      {"systemd, as root", [&](const fs::path& at) { return systemd(at, 0); }, 0, {}, 0, ""},
  };
  // The rows as a user need the tool to be runnable as that user.
  const std::string asUser = CannotRunAs(kNobody);
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.user != 0 && !asUser.empty()) continue;
    const fs::path at = dir_.path() / ("layout" + std::to_string(n++));
    const fs::path secret = c.make(at);
    // The credential goes where the service's user may write.
    const fs::path state = at / "state";
    folder(state, 0700, c.user, c.user == 0 ? 0 : 65534);
    const std::string cred = (state / "cred.bin").string();
    const Outcome save = ToolAs(
        c.user, c.groups, {"--file", cred, "save", "app", "--password-file", secret.string()});
    EXPECT_EQ(save.status, c.status) << save.err;
    if (c.message[0] == 0) {
      EXPECT_EQ(save.err, "");
    } else {
      EXPECT_NE(save.err.find(c.message), std::string::npos) << save.err;
    }
    if (c.status != 0) continue;
    EXPECT_EQ(ToolAs(c.user, c.groups,
                     {"--file", cred, "verify", "app", "--password-file", secret.string()})
                  .status,
              0);
  }
  // A key file others may read is no secret, whichever runtime made it so.
  const std::string key = kubernetes(dir_.path() / "keys", 0644, 0).string();
  const Outcome refused = In({"inspect", "--key-file", key});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("others may read it"), std::string::npos) << refused.err;
  if (!asUser.empty()) GTEST_SKIP() << "the rows as a user: " << asUser;
}

// The library's verdict on the key file at `key`, as a host running as
// `uid` meets it: SetCredentialKeyFile, then a verify of alice's password
// in `cred`. The status, or -1 when the child did not report.
int LibraryVerdictAs(uid_t uid, const std::string& cred, const std::string& key) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(uid) != 0) _exit(126);
    SetCredentialFilePath(cred.c_str());
    if (SetCredentialKeyFile(key.c_str()) != 1) _exit(GetCredentialStatus());
    _exit(VerifyCredential("alice", "s3cret", nullptr) == 1 ? 0 : 100 + GetCredentialStatus());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One key file, one verdict: each layout of a key file, run through every
// command that takes --key-file and through the library (a host's
// SetCredentialKeyFile), as a service's own user. Every command takes it
// where the library does, and refuses it where the library does, in the
// same words.
TEST_F(ToolTest, EveryCommandJudgesAKeyFileAsTheLibraryDoes) {
  if (geteuid() != 0) GTEST_SKIP() << "the layouts need other users' links and files, and chown";
  namespace fs = std::filesystem;
  constexpr uid_t kUser = 65534, kOther = 1000;
  const std::string why = CannotRunAs(kUser);
  if (!why.empty()) GTEST_SKIP() << why;
  const test::Bytes keyBytes(32, 7);
  const auto own = [](const fs::path& at, uid_t owner, mode_t mode) {
    EXPECT_EQ(lchown(at.c_str(), owner, owner), 0) << at;
    if (!fs::is_symlink(at)) {
      EXPECT_EQ(chmod(at.c_str(), mode), 0) << at;
    }
  };
  const auto keyAt = [&](const fs::path& at, uid_t owner, mode_t mode) {
    test::WriteAll(at.string(), keyBytes);
    own(at, owner, mode);
  };
  const fs::path top = dir_.path() / "keys";
  fs::create_directory(top);
  own(top, kUser, 0755);
  const fs::path good = top / "good.key";
  keyAt(good, kUser, 0600);
  // The credential, sealed under the key, in the user's own folder.
  const fs::path state = dir_.path() / "state";
  fs::create_directory(state);
  own(state, kUser, 0700);
  const std::string cred = (state / "cred.bin").string(), password = (state / "pw").string();
  test::WriteAll(password, {'s', '3', 'c', 'r', 'e', 't', '\n'});
  own(password, kUser, 0600);
  const Outcome saved = ToolAs(kUser, {},
                               {"--file", cred, "save", "alice", "--extra", "blue", "--format", "2",
                                "--key-file", good.string(), "--password-file", password});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const test::Bytes sealed = test::ReadAll(cred);
  const auto link = [&](const char* name, const fs::path& to, uid_t owner) {
    fs::create_symlink(to, top / name);
    own(top / name, owner, 0);
    return top / name;
  };
  const auto folder = [&](const char* name, mode_t mode, uid_t owner) {
    fs::create_directory(top / name);
    own(top / name, owner, mode);
    keyAt(top / name / "k", kUser, 0600);
    return top / name / "k";
  };
  const auto mode = [&](const char* name, mode_t m, uid_t owner) {
    keyAt(top / name, owner, m);
    return top / name;
  };
  const struct {
    const char* what;
    fs::path key;
    int status;         // the library's: CREDSTORE_STATUS_OK, or why refused
    const char* words;  // in what every command says after "credstore: KEY: "
  } kRows[] = {
      {"own file, 0600", good, CREDSTORE_STATUS_OK, ""},
      {"own link to it", link("own-link", good, kUser), CREDSTORE_STATUS_OK, ""},
      {"root's link to it", link("root-link", good, 0), CREDSTORE_STATUS_OK, ""},
      {"another user's link to it", link("other-link", good, kOther),
       CREDSTORE_STATUS_FOREIGN_OWNER, "refused: a symbolic link on the way belongs to another"},
      {"in a 0777 folder", folder("open", 0777, 0), CREDSTORE_STATUS_UNSAFE_FOLDER,
       "refused: the folder "},
      {"in a sticky folder", folder("sticky", 01777, 0), CREDSTORE_STATUS_OK, ""},
      {"mode 0640", mode("0640.key", 0640, kUser), CREDSTORE_STATUS_KEY_FILE_REFUSED,
       "others may read it"},
      {"mode 0604", mode("0604.key", 0604, kUser), CREDSTORE_STATUS_KEY_FILE_REFUSED,
       "others may read it"},
      {"mode 0620", mode("0620.key", 0620, kUser), CREDSTORE_STATUS_WRITABLE_BY_OTHERS,
       "refused: users other than its owner may write it"},
      {"another user's file", mode("other.key", 0644, kOther), CREDSTORE_STATUS_FOREIGN_OWNER,
       "refused: owned by another user"},
      {"root's file", mode("root.key", 0600, 0), CREDSTORE_STATUS_PERMISSION_DENIED,
       "permission denied"},
      {"through its own folder link", link("folder-link", top / "sticky", kUser) / "k",
       CREDSTORE_STATUS_OK, ""},
      {"through another user's folder link", link("other-folder", top / "sticky", kOther) / "k",
       CREDSTORE_STATUS_FOREIGN_OWNER, "refused: the symbolic link "},
      {"missing", top / "none", CREDSTORE_STATUS_NO_FILE, "no such key file"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const std::string key = row.key.string();
    const int library = LibraryVerdictAs(kUser, cred, key);
    EXPECT_EQ(library, row.status == CREDSTORE_STATUS_OK ? 0 : row.status);
    std::string said;  // the first refusal's words, which every command repeats
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"save", "alice", "--extra", "blue", "--format", "2",
                                   "--key-file", key, "--password-file", password},
          {"verify", "alice", "--key-file", key, "--password-file", password},
          {"load", "--key-file", key},
          {"match", "alice", "blue", "--key-file", key},
          {"inspect", "--key-file", key},
          {"rekey", "--from-key-file", key},
          {"rekey", "--from-key-file", good.string(), "--key-file", key},
          {"migrate", "--key-file", key}}) {
      SCOPED_TRACE(command[0] + " " + command[1]);
      test::WriteAll(cred, sealed);
      own(cred, kUser, 0600);
      std::vector<std::string> args = {"--file", cred};
      args.insert(args.end(), command.begin(), command.end());
      const Outcome r = ToolAs(kUser, {}, args);
      if (row.status == CREDSTORE_STATUS_OK) {
        // A rekey from this key keeps the file under the build's key.
        EXPECT_EQ(r.status, 0) << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 2) << r.err;
      const std::string prefix = "credstore: " + key + ": ";
      const std::size_t at = r.err.find(prefix);
      ASSERT_NE(at, std::string::npos) << r.err;
      const std::string words =
          r.err.substr(at + prefix.size(), r.err.find('\n', at) - at - prefix.size());
      EXPECT_NE(words.find(row.words), std::string::npos) << words;
      if (said.empty()) said = words;
      EXPECT_EQ(words, said);
      EXPECT_EQ(test::ReadAll(cred), sealed) << "a refused key file changed the file";
    }
  }
}
#endif

#ifndef _WIN32  // renameat2 and modes
// The file read is the file judged: with the name swapped between a good
// file and one others may write while the tool reads it, each run either
// refuses or takes the good one; none takes the other's bytes as judged.
TEST_F(ToolTest, SecretFileJudgedOnWhatIsRead) {
  SaveAlice();
  const std::string name = dir_.File("password"), other = dir_.File("other");
  test::WriteAll(name, {'s', '3', 'c', 'r', 'e', 't', '\n'});
  test::WriteAll(other, {'w', 'r', 'o', 'n', 'g', '\n'});
  ASSERT_EQ(chmod(name.c_str(), 0600), 0);
  ASSERT_EQ(chmod(other.c_str(), 0666), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load())
      renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
  });
  int taken = 0, refused = 0, wrong = 0;
  for (int i = 0; i < 300 && wrong == 0; ++i) {
    const int status = In({"verify", "alice", "--password-file", name}).status;
    taken += status == 0;
    refused += status == 2;
    wrong += status == 1;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(wrong, 0) << "the bytes of a file others may write were taken (" << taken << " taken, "
                      << refused << " refused)";
}
#endif

#ifndef _WIN32  // Windows' names hold no control characters, and its A calls no UTF-8
// Every name the tool prints goes through the escaper: control bytes, the
// C1 controls as bytes and as UTF-8, and the bidirectional overrides.
TEST_F(ToolTest, EveryPrintedNameIsEscaped) {
  const std::string hostile =
      "\x1b[31m\x9b"
      "2J\xc2\x9b"
      "1m\xe2\x80\xae"
      "txt\xc3\xa9";
  const std::string escaped = "\\x1B[31m\\x9B2J\\xC2\\x9B1m\\xE2\\x80\\xAEtxt\xc3\xa9";
  const std::string folder = dir_.File(hostile);
  std::filesystem::create_directory(folder);
  const std::string notOurs = folder + "/notes.txt";
  test::WriteAll(notOurs, test::Bytes(5000, 'n'));
  const std::string cred = folder + "/cred.bin";
  ASSERT_EQ(Tool({"--file", cred, "save", "alice", "--password-stdin"}, "pw\n").status, 0);
  test::WriteAll(cred + "-journal", test::Bytes(300, 'j'));
  const std::string key = folder + "/old.key";
  test::WriteAll(key, {'o', 'l', 'd', 'k', 'e', 'y', 'a', 'b', 'c', 'd', 'e', 'f'});
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  const Outcome outcomes[] = {
      Tool({"--file", notOurs, "save", "alice", "--password-stdin"}, "pw\n"),
      Tool({"--file", cred, "inspect"}),
      Tool({"--file", cred, "rekey", "--from-key-file", key}),
  };
  for (const Outcome& r : outcomes) {
    const std::string all = r.out + r.err;
    for (const char* raw : {"\x1b", "\x9b", "\xc2\x9b", "\xe2\x80\xae"}) {
      EXPECT_EQ(all.find(raw), std::string::npos) << all;
    }
    EXPECT_NE(all.find(escaped), std::string::npos) << all;
  }
}
#endif

#ifndef _WIN32  // folder modes: Windows leaves a credential file's folders to the ACLs
// A folder on the path another user could change: the tool names it and
// says what to do, and --mkdir makes nothing under it.
TEST_F(ToolTest, UnsafeFoldersAreNamed) {
  const std::string shared = dir_.File("shared");
  std::filesystem::create_directory(shared);
  const std::string path = shared + "/cred.bin";
  ASSERT_EQ(Tool({"--file", path, "save", "alice", "--password-stdin"}, "pw\n").status, 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  const std::string words = "the folder " + shared + " may be changed by another user";
  const Outcome load = Tool({"--file", path, "load"});
  EXPECT_EQ(load.status, 1);
  EXPECT_NE(load.err.find(words), std::string::npos) << load.err;
  EXPECT_NE(load.err.find("chmod go-w " + shared), std::string::npos) << load.err;
  const Outcome save = Tool({"--file", path, "save", "bob", "--password-stdin"}, "pw\n");
  EXPECT_EQ(save.status, 2);
  EXPECT_NE(save.err.find(words), std::string::npos) << save.err;
  const Outcome inspect = Tool({"--file", path, "inspect", "--json"});
  EXPECT_NE(inspect.out.find(words), std::string::npos) << inspect.out;
  const Outcome remove = Tool({"--file", path, "delete"});
  EXPECT_EQ(remove.status, 2);
  EXPECT_NE(remove.err.find(words), std::string::npos) << remove.err;
  const Outcome mkdir = Tool(
      {"--file", shared + "/new/cred.bin", "save", "bob", "--mkdir", "--password-stdin"}, "pw\n");
  EXPECT_EQ(mkdir.status, 2);
  EXPECT_NE(mkdir.err.find(words), std::string::npos) << mkdir.err;
  EXPECT_FALSE(test::Exists(shared + "/new"));
}
#endif

// A refusal says the cause the file's format proves: format 2's tag and key
// identifier are no guesses. A folder named is the one at fault, as the
// path gives it.
TEST_F(ToolTest, RefusalsNameTheRealCause) {
  const std::string key = dir_.File("k");
  test::WriteAll(key, test::Bytes(32, 7));
  ASSERT_TRUE(test::MakeOwnerOnly(key));
  ASSERT_EQ(
      In({"save", "alice", "--format", "2", "--key-file", key, "--password-stdin"}, "pw\n").status,
      0);
  for (const std::vector<std::string>& read : {std::vector<std::string>{"load"},
                                               {"verify", "alice", "--password-stdin"},
                                               {"match", "alice", ""}}) {
    const Outcome r = In(read, "pw\n");
    EXPECT_EQ(r.status, 1) << read[0];
    EXPECT_NE(r.err.find("sealed under another key (format 2: its key identifier is not this "
                         "key's)"),
              std::string::npos)
        << read[0] << ": " << r.err;
    EXPECT_EQ(r.err.find("probably"), std::string::npos) << read[0] << ": " << r.err;
  }
  // A body changed by someone who could fix the unkeyed digest: the tag
  // refuses it, and says so.
  test::Bytes image = test::ReadAll(path_);
  ASSERT_EQ(image.size(), static_cast<std::size_t>(kFile2Size));
  image[100] ^= 1;
  SipHash128(image.data() + 16, image.data() + 32, kFile2Size - 32,
             reinterpret_cast<const std::uint8_t*>(kMagic2Text));
  test::WriteAll(path_, image);
  for (const std::vector<std::string>& read :
       {std::vector<std::string>{"load", "--key-file", key},
        {"verify", "alice", "--password-stdin", "--key-file", key},
        {"inspect", "--key-file", key}}) {
    const Outcome r = In(read, "pw\n");
    EXPECT_EQ(r.status, 1) << read[0];
    EXPECT_NE((r.out + r.err).find("the tag does not prove the sealed body"), std::string::npos)
        << read[0] << ": " << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("header's digest"), std::string::npos)
        << read[0] << ": " << r.err;
  }
  // Format 1's digest, and format 2's unkeyed one, keep their words.
  image[101] ^= 1;
  test::WriteAll(path_, image);
  EXPECT_NE(In({"load", "--key-file", key}).err.find("the body does not match the header's digest"),
            std::string::npos);
  ASSERT_EQ(In({"save", "alice", "--format", "1", "--password-stdin"}, "pw\n").status, 0);
  image = test::ReadAll(path_);
  image[100] ^= 1;
  test::WriteAll(path_, image);
  EXPECT_NE(In({"load"}).err.find("the body does not match the header's digest"),
            std::string::npos);

#ifndef _WIN32  // folder modes, left to the ACLs on Windows
  // A relative path: the folder at fault as the path names it.
  const std::string gw = dir_.File("gw");
  std::filesystem::create_directory(gw);
  ASSERT_EQ(Tool({"--file", gw + "/cred.bin", "save", "a", "--password-stdin"}, "pw\n").status, 0);
  ASSERT_EQ(chmod(gw.c_str(), 0777), 0);
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  const Outcome relative = Tool({"--file", "./gw/cred.bin", "load"});
  const Outcome bare = Tool({"--file", "gw/cred.bin", "load"});
  std::filesystem::current_path(was);
  for (const Outcome& r : {relative, bare}) {
    EXPECT_NE(r.err.find("the folder ./gw may be changed by another user"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("chmod go-w ./gw\n"), std::string::npos) << r.err;
  }
#endif
}

// A credential file others may read gives them the password's digest: the
// tool says so wherever it looks at one.
TEST_F(ToolTest, FilesOthersMayReadAreWarnedAbout) {
  SaveAlice();
  // A new file's DACL is its folder's on Windows.
  ASSERT_TRUE(test::MakeOwnerOnly(path_));
  EXPECT_EQ(In({"inspect"}).out.find("warning"), std::string::npos);
  EXPECT_NE(In({"inspect", "--json"}).out.find("\"others_may_read\": false"), std::string::npos);
  ASSERT_TRUE(test::LetEveryoneRead(path_));
  const Outcome inspect = In({"inspect"});
  EXPECT_EQ(inspect.status, 0);
  EXPECT_NE(inspect.out.find("warning: group or others may read it"), std::string::npos)
      << inspect.out;
  EXPECT_NE(In({"inspect", "--json"}).out.find("\"others_may_read\": true"), std::string::npos);
  const Outcome save = In({"save", "bob", "--password-stdin"}, "pw\n");
  EXPECT_EQ(save.status, 0);
  EXPECT_NE(save.err.find("warning: group or others may read this file"), std::string::npos)
      << save.err;
}

#ifdef _WIN32
// A pipe named as the credential file (or its folder), a key file or a
// password file is refused by the library's rule before anything opens
// it: its server never sees the tool.
TEST_F(ToolTest, PipesAreNeverOpened) {
  const std::string name = "credstore-tool-" + std::to_string(::GetCurrentProcessId());
  test::PipeServer server(name);
  ASSERT_TRUE(server.listening());
  SaveAlice();
  for (const std::string& pipe : {"\\\\.\\pipe\\" + name, "/\\./pipe/" + name,
                                  "\\?\?\\pipe\\" + name, "\\\\localhost\\pipe\\" + name}) {
    SCOPED_TRACE(pipe);
    for (const std::string& file : {pipe, pipe + "\\cred.bin"}) {
      // As for any file that is not regular: 2 where it would be written, 1 for a read.
      const std::pair<std::vector<std::string>, int> kCommands[] = {
          {{"save", "alice", "--password-stdin"}, 2},
          {{"save", "alice", "--mkdir", "--password-stdin"}, 2},
          {{"delete"}, 2},
          {{"verify", "alice", "--password-stdin"}, 1},
          {{"inspect"}, 1},
      };
      for (const auto& [command, status] : kCommands) {
        std::vector<std::string> args = {"--file", file};
        args.insert(args.end(), command.begin(), command.end());
        const Outcome r = Tool(args, "pw\n");
        EXPECT_EQ(r.status, status) << file << " " << command[0] << ": " << r.err;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
      }
    }
    const Outcome libraryKey = In({"load", "--key-file", pipe});
    EXPECT_EQ(libraryKey.status, 2);
    const Outcome toolKey = In({"inspect", "--key-file", pipe});
    EXPECT_EQ(toolKey.status, 2);
    EXPECT_NE(toolKey.err.find("not a regular file"), std::string::npos) << toolKey.err;
    const Outcome password = In({"verify", "alice", "--password-file", pipe});
    EXPECT_EQ(password.status, 2);
    EXPECT_NE(password.err.find("not a regular file"), std::string::npos) << password.err;
    EXPECT_FALSE(server.Connected()) << "the tool connected to the pipe";
  }
}

// A key file whose DACL lets everyone read it is refused by the tool's
// reader as by the library's; a password file is used, with a warning.
TEST_F(ToolTest, KeyFilesOthersMayReadAreRefused) {
  SaveAlice();
  const std::string key = dir_.File("build.key");
  test::WriteAll(key, test::Bytes(test::kTestKeyBytes, test::kTestKeyBytes + 12));
  ASSERT_TRUE(test::MakeOwnerOnly(key));
  EXPECT_EQ(In({"inspect", "--key-file", key}).status, 0);
  EXPECT_EQ(In({"load", "--key-file", key}).status, 0);
  ASSERT_TRUE(test::LetEveryoneRead(key));
  const Outcome inspect = In({"inspect", "--key-file", key});
  EXPECT_EQ(inspect.status, 2);
  EXPECT_NE(inspect.err.find("others may read it"), std::string::npos) << inspect.err;
  const Outcome load = In({"load", "--key-file", key});
  EXPECT_EQ(load.status, 2);
  EXPECT_NE(load.err.find(key), std::string::npos) << load.err;
  const std::string password = dir_.File("password");
  test::WriteAll(password, test::Bytes{'s', '3', 'c', 'r', 'e', 't', '\n'});
  ASSERT_TRUE(test::MakeOwnerOnly(password));
  const Outcome quiet = In({"verify", "alice", "--password-file", password});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("may read the password file"), std::string::npos) << quiet.err;
  ASSERT_TRUE(test::LetEveryoneRead(password));
  const Outcome warned = In({"verify", "alice", "--password-file", password});
  EXPECT_EQ(warned.status, 0) << warned.err;
  EXPECT_NE(warned.err.find("group or others may read the password file"), std::string::npos)
      << warned.err;
}
#endif

// Every cause a command can meet, through every command that can meet it:
// one exit status and the same words for each cause, whichever command
// says them (3 for no credential file, so a script can tell "not
// provisioned yet" from an error).
TEST_F(ToolTest, OneStatusAndTheSameWordsForEachCause) {
  SaveAlice();
  const test::Bytes good = test::ReadAll(path_);
  test::Bytes damaged = good, foreign(100, 'x');
  damaged[150] ^= 1;
  const test::Bytes otherKey = test::FromHex(test::DataLines(k_other_key_file_txt).at(0));
  enum Cause {
    kMissing,
    kNoFolder,
    kDamaged,
    kForeign,
    kOtherKey,
    kWritableByOthers,
    kDirectory,
    kForeignTwoNames
  };
  struct Row {
    Cause cause;
    std::vector<std::string> args;
    int status;
    const char* words;
  };
  const std::vector<std::string> load = {"load"}, verify = {"verify", "alice", "--password-stdin"},
                                 match = {"match", "alice", "blue"},
                                 save = {"save", "alice", "--password-stdin"}, remove = {"delete"},
                                 inspect = {"inspect"};
  const Row kRows[] = {
      {kMissing, load, 3, "no credential file"},
      {kMissing, verify, 3, "no credential file"},
      {kMissing, match, 3, "no credential file"},
      {kMissing, remove, 3, "no credential file"},
      {kMissing, inspect, 3, "no credential file"},
      {kNoFolder, load, 3, "no credential file"},
      {kNoFolder, remove, 3, "no credential file"},
      {kNoFolder, save, 2, "the folder "},
      {kDamaged, load, 1, "refused: damaged: the body does not match the header's digest"},
      {kDamaged, verify, 1, "refused: damaged: the body does not match the header's digest"},
      {kDamaged, match, 1, "refused: damaged: the body does not match the header's digest"},
      {kForeign, load, 1, "refused: not a credential file"},
      {kForeign, verify, 1, "refused: not a credential file"},
      {kForeign, save, 2, "refused: not a credential file"},
      {kForeign, remove, 2, "refused: not a credential file"},
      {kOtherKey, load, 1,
       "refused: the fields do not decode as texts: probably written under another key"},
      {kOtherKey, verify, 1,
       "refused: the fields do not decode as texts: probably written under another key"},
      {kOtherKey, match, 1,
       "refused: the fields do not decode as texts: probably written under another key"},
      {kWritableByOthers, load, 1, "refused: users other than its owner may write it"},
      {kWritableByOthers, verify, 1, "refused: users other than its owner may write it"},
      {kWritableByOthers, save, 2, "refused: users other than its owner may write it"},
      {kWritableByOthers, remove, 2, "refused: users other than its owner may write it"},
      // The writer's order: a second name is refused before the bytes are
      // judged, and the tool says what the save or delete would.
      {kForeignTwoNames, save, 2, "refused: it has a second name"},
      {kForeignTwoNames, remove, 2, "refused: it has a second name"},
#ifndef _WIN32
      // Windows opens no folder as a file: access denied, said as such.
      {kDirectory, load, 1, "refused: not a regular file"},
      {kDirectory, save, 2, "refused: not a regular file"},
      {kDirectory, remove, 2, "refused: not a regular file"},
#endif
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.args[0] + " for cause " + std::to_string(row.cause));
    std::filesystem::remove_all(path_);
    std::string file = path_;
    if (row.cause == kDamaged) test::WriteAll(path_, damaged);
    if (row.cause == kForeign) test::WriteAll(path_, foreign);
    if (row.cause == kOtherKey) test::WriteAll(path_, otherKey);
    if (row.cause == kDirectory) std::filesystem::create_directory(path_);
    if (row.cause == kNoFolder) file = dir_.File("none/cred.bin");
    if (row.cause == kWritableByOthers) {
      test::WriteAll(path_, good);
      ASSERT_TRUE(test::LetEveryoneWrite(path_));
    }
    std::filesystem::remove(path_ + ".other");
    if (row.cause == kForeignTwoNames) {
      test::WriteAll(path_, foreign);
      std::filesystem::create_hard_link(path_, path_ + ".other");
    }
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), {"--file", file});
    const Outcome r = Tool(args, "s3cret\n");
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_NE(r.err.find("credstore: " + file + ": " + row.words), std::string::npos) << r.err;
  }
  std::filesystem::remove_all(path_);
  SaveAlice();
  EXPECT_EQ(Tool({"load", "--file", path_}).status, 0) << "--file after the command";
  std::filesystem::remove_all(path_);
  const Outcome json = In({"inspect", "--json"});
  EXPECT_EQ(json.status, 3);
  EXPECT_NE(json.out.find("\"verdict\": \"missing\""), std::string::npos) << json.out;
}

// A ring of a text key and a 32-byte key, as an operator writes it.
const std::string kRingText =
    "# newest first\nquietmoonfox\n"
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n";

// The identifiers `credstore key` shows of the ring in kRingText, and every
// secret it must not: each key's bytes (and the stretched form's) in hex,
// and the letters.
struct RingFacts {
  std::vector<std::string> ids, secrets;
  std::string fingerprint;
  RingFacts() {
    KeyRing ring;
    EXPECT_TRUE(KeyRingFromFileBytes(reinterpret_cast<const std::uint8_t*>(kRingText.data()),
                                     kRingText.size(), nullptr, &ring));
    const KeyBytes* stretched = nullptr;
    EXPECT_EQ(ring.KeyOfForm(0, kKeyStretched, &stretched), Status::kOk);
    ids = {test::ToHex(ring.key(0).asGiven.id, 8), test::ToHex(stretched->id, 8),
           test::ToHex(ring.key(1).asGiven.id, 8)};
    secrets = {test::ToHex(ring.key(0).asGiven.bytes, 32), test::ToHex(stretched->bytes, 32),
               test::ToHex(ring.key(1).asGiven.bytes, 32), "quietmoonfox"};
    char hex[9];
    BodyKeyFingerprint(ring.body(), hex);
    fingerprint = hex;
  }
};

void ExpectShowsTheRing(const Outcome& shown, const RingFacts& facts) {
  EXPECT_EQ(shown.status, 0) << shown.err;
  const std::string& out = shown.out;
  EXPECT_NE(out.find("key 0:\n  kind: text (12 letters)\n  seals: yes"), std::string::npos) << out;
  EXPECT_NE(out.find("key 1:\n  kind: 32-byte\n  seals: no"), std::string::npos) << out;
  EXPECT_EQ(out.find(facts.ids[0]), std::string::npos)
      << "shows the 1.2.0 form's identifier, which a guess needs no stretch to check";
  EXPECT_NE(out.find("id (form 1, stretched, what saves write): " + facts.ids[1]),
            std::string::npos);
  EXPECT_NE(out.find("  id: " + facts.ids[2]), std::string::npos);
  EXPECT_NE(out.find("format 1: body key fingerprint " + facts.fingerprint), std::string::npos);
  for (const std::string& secret : facts.secrets) {
    EXPECT_EQ(out.find(secret), std::string::npos) << "shows a key's bytes: " << secret;
    EXPECT_EQ(shown.err.find(secret), std::string::npos) << secret;
  }
}

// credstore key: a ring's keys by their identifiers, newest first, never
// their bytes; a refused key file in the reader's words; protect is
// Windows' (DPAPI), elsewhere it says where the key goes instead.
TEST_F(ToolTest, KeyShowsARingByItsIdentifiers) {
  const RingFacts facts;
  const std::string keyFile = dir_.File("ring.key");
  test::WriteAll(keyFile, test::Bytes(kRingText.begin(), kRingText.end()));
  ASSERT_TRUE(test::MakeOwnerOnly(keyFile));
  const Outcome shown = Tool({"key", keyFile});
  ExpectShowsTheRing(shown, facts);
  EXPECT_EQ(Tool({"key", "show", keyFile}).out, shown.out);
  const Outcome json = Tool({"key", "show", "--json", keyFile});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out.find(facts.ids[0]), std::string::npos);
  EXPECT_NE(
      json.out.find("{\"index\": 0, \"kind\": \"text\", \"seals\": true, \"id_form1\": \"" +
                    facts.ids[1] + "\", \"body_key_fingerprint\": \"" + facts.fingerprint + "\"}"),
      std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("{\"index\": 1, \"kind\": \"32-byte\", \"seals\": false, \"id\": \"" +
                          facts.ids[2] + "\"}]}"),
            std::string::npos)
      << json.out;
  for (const std::string& secret : facts.secrets)
    EXPECT_EQ(json.out.find(secret), std::string::npos);

  const std::string notRing = dir_.File("not.key");
  test::WriteAll(notRing, test::Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  ASSERT_TRUE(test::MakeOwnerOnly(notRing));
  const std::string loose = dir_.File("loose.key");
  test::WriteAll(loose, test::Bytes(kRingText.begin(), kRingText.end()));
  ASSERT_TRUE(test::LetEveryoneRead(loose));
  for (const std::string& refused : {notRing, loose}) {
    const Outcome r = Tool({"key", refused});
    EXPECT_EQ(r.status, 2) << refused;
    EXPECT_NE(r.err.find("credstore: " + refused + ": the key file holds no key ring"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  const Outcome missing = Tool({"key", dir_.File("none")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("no such key file"), std::string::npos) << missing.err;
  struct Misuse {
    std::vector<std::string> args;
    const char* words;
  };
  for (const Misuse& m : std::vector<Misuse>{
           {{"key", "protect", keyFile}, "one of --machine and --user"},
           {{"key", "protect", "--machine", "--user", keyFile}, "one of --machine and --user"},
           {{"key", "protect", "--user"}, "key protect needs KEYFILE"},
           {{"key", "--machine", keyFile}, "are key protect's"},
           {{"key", "protect", "--json", "--user", keyFile}, "--json is key show's"},
           {{"key", keyFile, keyFile}, "key takes one KEYFILE"},
           {{"key", "show", keyFile, keyFile}, "key takes [show|protect] [KEYFILE]"}}) {
#ifndef _WIN32
    if (m.args[1] == "protect" && m.args.size() > 2 && m.args[2] != "--json") continue;
#endif
    const Outcome r = Tool(m.args);
    EXPECT_EQ(r.status, 2) << m.words;
    EXPECT_NE(r.err.find(m.words), std::string::npos) << r.err;
  }
#ifndef _WIN32
  const Outcome protect = Tool({"key", "protect", "--machine", keyFile});
  EXPECT_EQ(protect.status, 2);
  EXPECT_NE(protect.err.find("DPAPI is Windows'"), std::string::npos) << protect.err;
  EXPECT_NE(protect.err.find("LoadCredential=credstore-key:"), std::string::npos) << protect.err;
#endif
}

#ifdef _WIN32
// key protect --user: the blob is read as the key file it protects, by key
// and by inspect; an existing file stays unless --force; a file that is no
// ring is not protected.
TEST_F(ToolTest, KeyProtectWrapsAKeyFileForThisUser) {
  const RingFacts facts;
  const std::string keyFile = dir_.File("ring.key");
  test::WriteAll(keyFile, test::Bytes(kRingText.begin(), kRingText.end()));
  ASSERT_TRUE(test::MakeOwnerOnly(keyFile));
  const std::string blob = dir_.File("protected.key");
  const Outcome protect = Tool({"key", "protect", "--user", "--out", blob, keyFile});
  ASSERT_EQ(protect.status, 0) << protect.err;
  EXPECT_NE(protect.out.find("2 keys of " + keyFile + ", protected for this user alone"),
            std::string::npos)
      << protect.out;
  const test::Bytes bytes = test::ReadAll(blob);
  ASSERT_GE(bytes.size(), 20u);
  EXPECT_EQ(bytes[0], 1) << "a DPAPI blob, version 1";
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), kRingText.begin(), kRingText.end()),
            bytes.end())
      << "the keys in the clear";
  EXPECT_FALSE(test::Exists(blob + ".new"));
  const Outcome shown = Tool({"key", blob});
  ExpectShowsTheRing(shown, facts);
  EXPECT_NE(shown.out.find("key file: " + blob), std::string::npos);

  ASSERT_EQ(In({"save", "alice", "--key-file", keyFile, "--password-stdin"}, "s3cret\n").status, 0);
  const Outcome inspect = In({"inspect", "--key-file", blob});
  EXPECT_EQ(inspect.status, 0) << inspect.out << inspect.err;
  EXPECT_NE(inspect.out.find("format: 2"), std::string::npos) << inspect.out;
  EXPECT_EQ(In({"verify", "alice", "--key-file", blob, "--password-stdin"}, "s3cret\n").status, 0);

  const test::Bytes before = test::ReadAll(blob);
  const Outcome again = Tool({"key", "protect", "--user", "--out", blob, keyFile});
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("a file is there already"), std::string::npos) << again.err;
  EXPECT_EQ(test::ReadAll(blob), before);
  const Outcome forced = Tool({"key", "protect", "--user", "--force", "--out", blob, keyFile});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(test::ReadAll(blob), before) << "a new blob";
  EXPECT_EQ(Tool({"key", blob}).out, shown.out);

  const std::string notRing = dir_.File("not.key");
  test::WriteAll(notRing, test::Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  ASSERT_TRUE(test::MakeOwnerOnly(notRing));
  const Outcome refused = Tool({"key", "protect", "--user", "--out", dir_.File("x"), notRing});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("holds no key ring"), std::string::npos) << refused.err;
  EXPECT_FALSE(test::Exists(dir_.File("x")));
  // A ring near the most a key file holds grows past it when protected:
  // the host would refuse such a file, so it is not written.
  const std::string big = kRingText + std::string(1900, '#') + "\n";
  test::WriteAll(notRing, test::Bytes(big.begin(), big.end()));
  ASSERT_TRUE(test::MakeOwnerOnly(notRing));
  const Outcome over = Tool({"key", "protect", "--user", "--out", dir_.File("x"), notRing});
  EXPECT_EQ(over.status, 2);
  EXPECT_NE(over.err.find("over the 2048 a key file may hold"), std::string::npos) << over.err;
  EXPECT_FALSE(test::Exists(dir_.File("x")));
}
#endif

}  // namespace
}  // namespace credstore
