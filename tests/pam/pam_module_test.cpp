// pam_credstore.so through libpam, as a service would call it: a service
// file in a test folder (pam_start_confdir, nothing under /etc), the
// module named by its path, pam_authenticate and pam_acct_mgmt.
#include <credstore/credstore.h>
#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

// The module's log lines: this program's pam_syslog and pam_vsyslog take
// the place of libpam's (exported, so the module's calls bind to them).
namespace {
std::mutex logLock;
std::vector<std::string> logLines;
}  // namespace

extern "C" void pam_vsyslog(const pam_handle_t*, int, const char* format, va_list args) {
  char line[1024];
  std::vsnprintf(line, sizeof line, format, args);
  const std::lock_guard<std::mutex> hold(logLock);
  logLines.emplace_back(line);
}

extern "C" void pam_syslog(const pam_handle_t* pamh, int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  pam_vsyslog(pamh, priority, format, args);
  va_end(args);
}

namespace credstore::test {
namespace {

std::vector<std::string> TakeLog() {
  const std::lock_guard<std::mutex> hold(logLock);
  std::vector<std::string> lines;
  lines.swap(logLines);
  return lines;
}

// Answers every prompt without echo with the password, and counts them.
struct Answer {
  const char* password;
  int prompts = 0;
};

int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  auto* answer = static_cast<Answer*>(data);
  auto* out =
      static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof **responses));
  if (out == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
      ++answer->prompts;
      out[i].resp = ::strdup(answer->password);
    }
  }
  *responses = out;
  return PAM_SUCCESS;
}

struct Outcome {
  int auth;
  int account;
};

class PamModule : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("alice", "alice-pw", 1, dir_.File("alice.bin"));
    Save("bob", "bob-pw", 2, dir_.File("bob.bin"));
    // carol's name, another user's credential.
    Save("mallory", "carol-pw", 1, dir_.File("carol.bin"));
    Save("svc", "svc-pw", 1, dir_.File("shared.bin"));
    Save("nopw", "", 1, dir_.File("nopw.bin"));
    // libpam's fallback service, empty: no service but the test's is read.
    std::ofstream(dir_.File("other")).flush();
    TakeLog();
  }

  // Saves with the library the module links, in format 1 or 2.
  static void Save(const char* user, const char* password, int format, const std::string& path) {
    ASSERT_NE(SetCredentialFilePath(path.c_str()), nullptr);
    ASSERT_EQ(SetCredentialSaveFormat(format), 1);
    ASSERT_EQ(SaveCredential(user, password, nullptr), 1) << GetCredentialStatus();
  }

  // Writes the service file "svc" (auth and account lines, the same
  // options) and runs one login through it.
  Outcome Login(const std::string& options, const char* user, const char* password,
                int* prompts = nullptr) {
    {
      std::ofstream service(dir_.File("svc"));
      service << "auth required " << CREDSTORE_PAM_MODULE << " " << options << "\n"
              << "account required " << CREDSTORE_PAM_MODULE << " " << options << "\n";
    }
    Answer answer{password};
    const pam_conv conversation{Converse, &answer};
    pam_handle_t* pamh = nullptr;
    const int started = pam_start_confdir("svc", user, &conversation, dir_.path().c_str(), &pamh);
    EXPECT_EQ(started, PAM_SUCCESS);
    if (started != PAM_SUCCESS) return {started, started};
    Outcome outcome{pam_authenticate(pamh, 0), pam_acct_mgmt(pamh, 0)};
    pam_end(pamh, outcome.auth);
    if (prompts != nullptr) *prompts = answer.prompts;
    return outcome;
  }

  std::string Users() const { return "file=" + dir_.File("%u.bin"); }

  TempDir dir_;
};

const char* Name(int code) {
  switch (code) {
    case PAM_SUCCESS:
      return "PAM_SUCCESS";
    case PAM_AUTH_ERR:
      return "PAM_AUTH_ERR";
    case PAM_USER_UNKNOWN:
      return "PAM_USER_UNKNOWN";
    case PAM_AUTHINFO_UNAVAIL:
      return "PAM_AUTHINFO_UNAVAIL";
    case PAM_SERVICE_ERR:
      return "PAM_SERVICE_ERR";
    default:
      return "another code";
  }
}

// Each case's pair of codes, and no line of the log holds the password.
TEST_F(PamModule, ReturnsTheCodeOfEachCase) {
  // A file whose way in is a name check: the name, not the file, refuses.
  std::filesystem::create_directories(dir_.path() / "a");
  Save("a/b", "slash-pw", 1, dir_.File("a/b.bin"));
  std::filesystem::create_directories(dir_.path() / "inner");
  Save("..", "dots-pw", 1, dir_.File("cred.bin"));
  Save(".", "inner-pw", 1, dir_.File("inner/cred.bin"));
  Save(
      "ali\x01"
      "ce",
      "ctl-pw", 1,
      dir_.File("ali\x01"
                "ce.bin"));
  // Damaged: one byte of the body changed; loose: others may write it.
  Save("dora", "dora-pw", 1, dir_.File("dora.bin"));
  Bytes bytes = ReadAll(dir_.File("dora.bin"));
  bytes[100] ^= 1;
  WriteAll(dir_.File("dora.bin"), bytes);
  Save("lee", "lee-pw", 2, dir_.File("lee.bin"));
  ASSERT_EQ(::chmod(dir_.File("lee.bin").c_str(), 0666), 0);
  TakeLog();

  const std::string users = Users();
  const std::string nested = "file=" + dir_.File("inner/%u/cred.bin");
  const std::string shared = "file=" + dir_.File("shared.bin");
  const std::string longName(250, 'x');
  struct Case {
    const char* what;
    std::string options;
    const char* user;
    const char* password;
    int auth;
    int account;
  } cases[] = {
      {"format 1, right password", users, "alice", "alice-pw", PAM_SUCCESS, PAM_SUCCESS},
      {"format 1, wrong password, debug", users + " debug", "alice", "alice-px", PAM_AUTH_ERR,
       PAM_SUCCESS},
      {"format 2, right password", users, "bob", "bob-pw", PAM_SUCCESS, PAM_SUCCESS},
      {"format 2, wrong password", users, "bob", "alice-pw", PAM_AUTH_ERR, PAM_SUCCESS},
      {"no file", users, "dave", "dave-pw", PAM_USER_UNKNOWN, PAM_USER_UNKNOWN},
      {"another user's credential in the file", users, "carol", "carol-pw", PAM_AUTH_ERR,
       PAM_USER_UNKNOWN},
      {"a fixed file, another PAM user", shared, "alice", "svc-pw", PAM_AUTH_ERR, PAM_USER_UNKNOWN},
      {"user= a fixed user", shared + " user=svc", "alice", "svc-pw", PAM_SUCCESS, PAM_SUCCESS},
      {"user=%u is the default", shared + " user=%u", "svc", "svc-pw", PAM_SUCCESS, PAM_SUCCESS},
      {"user= another user than the file's", users + " user=svc", "alice", "alice-pw", PAM_AUTH_ERR,
       PAM_USER_UNKNOWN},
      {"a user name with '/'", users, "a/b", "slash-pw", PAM_USER_UNKNOWN, PAM_USER_UNKNOWN},
      {"a user name '..'", nested, "..", "dots-pw", PAM_USER_UNKNOWN, PAM_USER_UNKNOWN},
      {"a user name '.'", nested, ".", "inner-pw", PAM_USER_UNKNOWN, PAM_USER_UNKNOWN},
      {"a user name with a control byte", users,
       "ali\x01"
       "ce",
       "ctl-pw", PAM_USER_UNKNOWN, PAM_USER_UNKNOWN},
      {"an empty password, though the file holds it", users, "nopw", "", PAM_AUTH_ERR, PAM_SUCCESS},
      {"a damaged file", users, "dora", "dora-pw", PAM_AUTHINFO_UNAVAIL, PAM_AUTHINFO_UNAVAIL},
      {"a file others may write", users, "lee", "lee-pw", PAM_AUTHINFO_UNAVAIL,
       PAM_AUTHINFO_UNAVAIL},
      {"minimum_format=2, a format-1 file", users + " minimum_format=2", "alice", "alice-pw",
       PAM_AUTHINFO_UNAVAIL, PAM_AUTHINFO_UNAVAIL},
      {"minimum_format=2, a format-2 file", users + " minimum_format=2", "bob", "bob-pw",
       PAM_SUCCESS, PAM_SUCCESS},
      {"no minimum_format: the default again", users, "alice", "alice-pw", PAM_SUCCESS,
       PAM_SUCCESS},
      {"a path over 259 bytes", users, longName.c_str(), "pw", PAM_AUTHINFO_UNAVAIL,
       PAM_AUTHINFO_UNAVAIL},
      {"an unknown option", users + " minimum_fromat=2", "alice", "alice-pw", PAM_SERVICE_ERR,
       PAM_SERVICE_ERR},
      {"a relative file=", "file=alice.bin", "alice", "alice-pw", PAM_SERVICE_ERR, PAM_SERVICE_ERR},
      {"no file= at all", "debug", "alice", "alice-pw", PAM_SERVICE_ERR, PAM_SERVICE_ERR},
  };
  std::string table;
  for (const Case& c : cases) {
    const Outcome got = Login(c.options, c.user, c.password);
    table += std::string(c.what) + ": " + Name(got.auth) + ", " + Name(got.account) + "\n";
    EXPECT_EQ(got.auth, c.auth) << c.what << ": " << Name(got.auth);
    EXPECT_EQ(got.account, c.account) << c.what << ": " << Name(got.account);
    for (const std::string& line : TakeLog()) {
      table += "    " + line + "\n";
      if (c.password[0] != '\0') {
        EXPECT_EQ(line.find(c.password), std::string::npos) << c.what << ": " << line;
      }
      EXPECT_EQ(line.find('\x01'), std::string::npos) << c.what << ": " << line;
    }
  }
  std::printf("%s", table.c_str());
}

// upgrade: a login whose password matches a file below the policy writes
// it again, logged in one line without the password; a wrong password, a
// file at the policy and a module without upgrade never write.
TEST_F(PamModule, UpgradesOnlyWithUpgrade) {
  const std::string users = Users();
  Save("erin", "erin-pw", 2, dir_.File("erin.bin"));
  TakeLog();
  const struct {
    const char* what;
    const char* user;
    std::string options;
    const char* password;
    int auth;
    const char* logged;  // the upgrade's line, or "" for no write
  } cases[] = {
      {"without upgrade, format 1", "alice", users, "alice-pw", PAM_SUCCESS, ""},
      {"upgrade, a wrong password", "alice", users + " upgrade", "alice-px", PAM_AUTH_ERR, ""},
      {"upgrade, format 1", "alice", users + " upgrade", "alice-pw", PAM_SUCCESS,
       "upgraded to format 2 (t=2, m=19456 KiB)"},
      {"upgrade, format 2 at the profile", "alice", users + " upgrade format=2", "alice-pw",
       PAM_SUCCESS, ""},
      {"without upgrade, format 2 below strong", "erin", users, "erin-pw", PAM_SUCCESS, ""},
      {"upgrade strong, format 2 below it", "erin", users + " upgrade strong", "erin-pw",
       PAM_SUCCESS, "upgraded to format 2 (t=3, m=65536 KiB)"},
      {"upgrade to explicit parameters", "erin", users + " upgrade passes=4 memory=65536",
       "erin-pw", PAM_SUCCESS, "upgraded to format 2 (t=4, m=65536 KiB)"},
      {"upgrade to explicit parameters again", "erin", users + " upgrade passes=4 memory=65536",
       "erin-pw", PAM_SUCCESS, ""},
      {"a target without upgrade", "erin", users + " strong", "erin-pw", PAM_SERVICE_ERR, ""},
      {"passes= without memory=", "erin", users + " upgrade passes=4", "erin-pw", PAM_SERVICE_ERR,
       ""},
      {"parameters the library refuses", "erin", users + " upgrade passes=1 memory=1024", "erin-pw",
       PAM_AUTHINFO_UNAVAIL, ""},
      {"passes= not a number", "erin", users + " upgrade passes=x memory=65536", "erin-pw",
       PAM_SERVICE_ERR, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir_.File(std::string(c.user) + ".bin");
    const Bytes before = ReadAll(file);
    EXPECT_EQ(Login(c.options, c.user, c.password).auth, c.auth) << c.what;
    const bool written = c.logged[0] != 0;
    EXPECT_EQ(ReadAll(file) != before, written);
    const std::vector<std::string> log = TakeLog();
    const std::string upgraded = "user " + std::string(c.user) + ": " + file + ": " + c.logged;
    int upgrades = 0;
    for (const std::string& line : log) {
      if (line.find("upgraded") != std::string::npos) ++upgrades;
      EXPECT_EQ(line.find(c.password), std::string::npos) << line;
    }
    EXPECT_EQ(upgrades, written ? 1 : 0);
    if (written) {
      EXPECT_NE(std::find(log.begin(), log.end(), upgraded), log.end()) << upgraded;
    }
  }
  // A matched file the write refuses (a second name) is left, logged once;
  // the login stands.
  Save("finn", "finn-pw", 1, dir_.File("finn.bin"));
  ASSERT_EQ(::link(dir_.File("finn.bin").c_str(), dir_.File("finn2.bin").c_str()), 0);
  TakeLog();
  const Bytes before = ReadAll(dir_.File("finn.bin"));
  EXPECT_EQ(Login(users + " upgrade", "finn", "finn-pw").auth, PAM_SUCCESS);
  EXPECT_EQ(ReadAll(dir_.File("finn.bin")), before);
  const std::vector<std::string> log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "user finn: " + dir_.File("finn.bin") + ": not upgraded: " +
                        DescribeCredentialStatus(CREDSTORE_STATUS_UPGRADE_FAILED));
}

// What a refusal logs: the user and the file, and why.
TEST_F(PamModule, LogsTheUserTheFileAndTheReason) {
  Login(Users(), "alice", "alice-px");
  const std::vector<std::string> wrong = TakeLog();
  ASSERT_FALSE(wrong.empty());
  EXPECT_NE(wrong[0].find("user alice: " + dir_.File("alice.bin") + ": "), std::string::npos)
      << wrong[0];
  Login(Users(),
        "ali\x01"
        "ce",
        "pw");
  const std::vector<std::string> odd = TakeLog();
  ASSERT_FALSE(odd.empty());
  EXPECT_NE(odd[0].find("ali\\x01ce"), std::string::npos) << odd[0];
  // debug adds lines; a success logs only with it.
  Login(Users(), "bob", "bob-pw");
  EXPECT_TRUE(TakeLog().empty());
  Login(Users() + " debug", "bob", "bob-pw");
  const std::vector<std::string> debug = TakeLog();
  ASSERT_FALSE(debug.empty());
  EXPECT_NE(debug[0].find("accepted (format 2)"), std::string::npos) << debug[0];
}

// use_first_pass takes only a password an earlier module collected;
// try_first_pass asks when there is none.
TEST_F(PamModule, HonoursUseFirstPassAndTryFirstPass) {
  int prompts = -1;
  EXPECT_EQ(Login(Users() + " use_first_pass", "alice", "alice-pw", &prompts).auth, PAM_AUTH_ERR);
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(Login(Users() + " try_first_pass", "alice", "alice-pw", &prompts).auth, PAM_SUCCESS);
  EXPECT_EQ(prompts, 1);
}

// keyfile= names the keys as SetCredentialKeyFile takes them; without it
// the module goes back to the build's, for which the file is another key's.
TEST_F(PamModule, ReadsWithTheKeyFileNamed) {
  const std::string key = dir_.File("key");
  {
    std::ofstream out(key);
    out << "# rotated 2027\n" << std::string(64, 'c') << "\n";
  }
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  ASSERT_EQ(SetCredentialKeyFile(key.c_str()), 1) << GetCredentialStatus();
  Save("kim", "kim-pw", 2, dir_.File("kim.bin"));
  ASSERT_EQ(SetCredentialKeyFile(nullptr), 1);
  EXPECT_EQ(Login(Users() + " keyfile=" + key, "kim", "kim-pw").auth, PAM_SUCCESS);
  EXPECT_EQ(Login(Users() + " keyfile=" + key, "kim", "kim-px").auth, PAM_AUTH_ERR);
  EXPECT_EQ(Login(Users(), "kim", "kim-pw").auth, PAM_AUTHINFO_UNAVAIL);
  // A key file others may read is refused, and so is the login.
  ASSERT_EQ(::chmod(key.c_str(), 0604), 0);
  EXPECT_EQ(Login(Users() + " keyfile=" + key, "kim", "kim-pw").auth, PAM_AUTHINFO_UNAVAIL);
  // The file named last stays in no later login that names none.
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  EXPECT_EQ(Login(Users() + " keyfile=" + key, "kim", "kim-pw").auth, PAM_SUCCESS);
  EXPECT_EQ(Login(Users(), "kim", "kim-pw").auth, PAM_AUTHINFO_UNAVAIL);
}

// Two logins at once in one process, each with its own file: neither
// ever reads the other's (the library's path is process-wide).
TEST_F(PamModule, TwoThreadsReadTheirOwnFiles) {
  Save("erin", "erin-pw", 1, dir_.File("erin.bin"));
  const std::string options = Users();
  {
    std::ofstream service(dir_.File("svc"));
    service << "auth required " << CREDSTORE_PAM_MODULE << " " << options << "\n";
  }
  auto run = [this](const char* user, const char* password, int* failures) {
    for (int i = 0; i < 300; ++i) {
      Answer answer{password};
      const pam_conv conversation{Converse, &answer};
      pam_handle_t* pamh = nullptr;
      if (pam_start_confdir("svc", user, &conversation, dir_.path().c_str(), &pamh) !=
          PAM_SUCCESS) {
        ++*failures;
        continue;
      }
      const int got = pam_authenticate(pamh, 0);
      pam_end(pamh, got);
      if (got != PAM_SUCCESS) ++*failures;
    }
  };
  int aliceFailures = 0;
  int erinFailures = 0;
  std::thread first(run, "alice", "alice-pw", &aliceFailures);
  std::thread second(run, "erin", "erin-pw", &erinFailures);
  first.join();
  second.join();
  EXPECT_EQ(aliceFailures, 0);
  EXPECT_EQ(erinFailures, 0);
}

// The module as an administrator runs it: pamtester, with a service file
// under /etc/pam.d that the test installs and removes.
TEST_F(PamModule, AuthenticatesThroughPamtester) {
  if (::geteuid() != 0) GTEST_SKIP() << "installing a service under /etc/pam.d needs root";
  if (CREDSTORE_SANITIZED) {
    GTEST_SKIP() << "pamtester cannot load a module built with a sanitizer (its runtime must come "
                    "first); the dev preset runs this";
  }
  if (::access("/usr/bin/pamtester", X_OK) != 0) {
    GTEST_SKIP() << "pamtester is not installed (scripts/install-deps installs it)";
  }
  const std::string service = "credstore-test-" + std::to_string(::getpid());
  const std::string path = "/etc/pam.d/" + service;
  struct Removed {
    std::string path;
    ~Removed() { std::remove(path.c_str()); }
  } removed{path};
  {
    std::ofstream out(path);
    out << "auth required " << CREDSTORE_PAM_MODULE << " " << Users() << "\n"
        << "account required " << CREDSTORE_PAM_MODULE << " " << Users() << "\n";
  }
  auto pamtester = [&](const char* user, const char* password) {
    const std::string command = "printf '%s\\n' '" + std::string(password) +
                                "' | /usr/bin/pamtester " + service + " " + user +
                                " authenticate acct_mgmt >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(pamtester("alice", "alice-pw"), 0);
  EXPECT_NE(pamtester("alice", "alice-px"), 0);
  EXPECT_NE(pamtester("dave", "dave-pw"), 0);
}

}  // namespace
}  // namespace credstore::test
