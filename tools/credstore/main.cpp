// credstore: provisions, checks and explains a credential file from a shell.
// Save, verify, load, match and delete go through the library's public
// operations, so the tool sees exactly what a host sees; inspect uses the
// store's own parser to say why a file would be refused.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "credstore/credstore.h"
#include "crypto/bytes.h"
#include "store/credential_file.h"
#include "terminal.h"

namespace credstore::tool {
namespace {

constexpr int kSuccess = 0;   // success, or a match
constexpr int kNo = 1;        // no match, or a refused file
constexpr int kError = 2;     // usage or system error
constexpr std::size_t kPasswordCapacity = 1024;

const char kMainHelp[] =
    "usage: credstore [--file PATH] COMMAND [ARGS]\n"
    "\n"
    "Keeps one credential (user ID, password digest, extra text) in an\n"
    "encrypted file. PATH defaults to $CREDSTORE_FILE.\n"
    "\n"
    "commands:\n"
    "  save USER [--extra TEXT] [--password-stdin]  store a credential\n"
    "  verify USER [--password-stdin]               check a user ID and password\n"
    "  load                                         print the user ID and extra text\n"
    "  match USER EXTRA                             check a user ID and extra text\n"
    "  delete                                       delete the file\n"
    "  inspect                                      explain the file, or why it is refused\n"
    "\n"
    "Passwords are asked for on the terminal without echo, or read as one line\n"
    "from standard input with --password-stdin; never from the command line.\n"
    "Exit status: 0 success or match, 1 no match or refused file, 2 usage or\n"
    "system error. 'credstore COMMAND --help' describes one command.\n";

struct Command {
  const char* name;
  const char* help;
  int (*run)(const char* path, int argc, char** argv);
};

int UsageError(const char* message) {
  std::fprintf(stderr, "credstore: %s (try 'credstore --help')\n", message);
  return kError;
}

int UsageError(const char* command, const char* message) {
  std::fprintf(stderr, "credstore: %s: %s (try 'credstore %s --help')\n", command, message,
               command);
  return kError;
}

int PathError(const char* path, const char* message) {
  std::fprintf(stderr, "credstore: %s: %s\n", path, message);
  return kError;
}

// The system's word for why the last call failed.
const char* SystemReason() { return SystemErrorText(); }

// A text as it can be shown on one line: quoted, other bytes as \xNN.
std::string Shown(const char* text) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p >= 0x20 && *p < 0x7F && *p != '"' && *p != '\\') {
      out += static_cast<char>(*p);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", *p);
      out += escaped;
    }
  }
  return out + "\"";
}

bool IsOption(const char* arg) { return arg[0] == '-' && arg[1] == '-'; }

int RefusePasswordOption(const char* arg) {
  if (std::strncmp(arg, "--password", 10) == 0 && std::strcmp(arg, "--password-stdin") != 0) {
    return UsageError(
        "passwords are not taken from the command line: use --password-stdin or the prompt");
  }
  return -1;
}

// Reads the password: one line of standard input (one trailing newline
// removed), or the terminal without echo, twice when `confirm`.
bool ReadPassword(bool fromStdin, bool confirm, char (&password)[kPasswordCapacity]) {
  if (fromStdin) {
    // Unbuffered, so no copy of the password stays in stdio's buffer.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    if (std::fgets(password, sizeof password, stdin) == nullptr) {
      password[0] = 0;
      return std::feof(stdin) != 0;  // empty input: the empty password
    }
    const std::size_t n = std::strlen(password);
    if (n > 0 && password[n - 1] == '\n') {
      password[n - 1] = 0;
    } else if (!std::feof(stdin)) {
      std::fprintf(stderr, "credstore: the password is longer than %zu bytes\n",
                   kPasswordCapacity - 2);
      return false;
    }
    return true;
  }
  if (!ReadPasswordFromTerminal("Password: ", password, sizeof password)) {
    std::fprintf(stderr, "credstore: no password read from the terminal "
                         "(use --password-stdin without one)\n");
    return false;
  }
  if (!confirm) return true;
  char again[kPasswordCapacity];
  const bool read = ReadPasswordFromTerminal("Again: ", again, sizeof again);
  const bool same = read && std::strcmp(password, again) == 0;
  SecureWipe(again, sizeof again);
  if (!same) std::fprintf(stderr, "credstore: the two passwords differ\n");
  return same;
}

const char* Reason(FileVerdict verdict, const FileReport& report, char (&buffer)[96]) {
  switch (verdict) {
    case FileVerdict::kAccepted:
      return "accepted";
    case FileVerdict::kShortHeader:
      std::snprintf(buffer, sizeof buffer, "file is %d bytes: shorter than the 32-byte header",
                    static_cast<int>(report.bytesParsed));
      return buffer;
    case FileVerdict::kBadMagic:
      if (!report.headerHasTerminator) return "header holds no 0 byte: the magic text never ends";
      std::snprintf(buffer, sizeof buffer, "magic text differs at byte %d",
                    static_cast<int>(report.magicDiffersAt));
      return buffer;
    case FileVerdict::kNoBody:
      return "file is 32 bytes: no body after the header";
    case FileVerdict::kDigestMismatch:
      return "body digest does not match the header";
  }
  return "refused";
}

// Why the library will not believe or write a file, or null when it may.
const char* TrustRule(FileTrust trust) {
  switch (trust) {
    case FileTrust::kTrusted:
      return nullptr;
    case FileTrust::kNotRegular:
      return "not a regular file";
    case FileTrust::kForeignOwner:
      return "owned by another user (only this user's or root's files are believed)";
    case FileTrust::kWorldWritable:
      return "anybody may write it (mode o+w)";
    case FileTrust::kUnknown:
      break;
  }
  return "its owner and mode could not be read";
}

struct Parsed {
  std::int32_t size;  // -1: could not be opened
  FileTrust trust;
  FileVerdict verdict;
  FileReport report;
  char userId[kFieldSize];
  char extra[kFieldSize];
};

// Reads and parses the file as the library does, keeping the report.
Parsed Parse(const char* path) {
  Parsed p{};
  std::uint8_t file[kMaxFileRead];
  p.size = ReadCredentialFileBytes(SystemPlatform(), path, file, &p.trust);
  if (p.size < 0 || p.trust != FileTrust::kTrusted) return p;
  std::uint8_t digest[kMd5DigestSize];
  p.verdict = ParseCredentialFile(SystemPlatform(), DeploymentBodyKey(), file, p.size, p.userId,
                                  sizeof p.userId, digest, p.extra, sizeof p.extra, &p.report);
  SecureWipe(digest, sizeof digest);
  return p;
}

// After a read that returned 0: a system error (2) or a refused file (1),
// said on standard error; a file that reads fine was simply no match (1).
int ExplainFailedRead(const char* path) {
  ClearSystemError();
  const Parsed p = Parse(path);
  if (p.size < 0) return PathError(path, SystemReason());
  if (p.trust != FileTrust::kTrusted) {
    std::fprintf(stderr, "credstore: %s: refused: %s\n", path, TrustRule(p.trust));
  } else if (p.verdict != FileVerdict::kAccepted) {
    char buffer[96];
    std::fprintf(stderr, "credstore: %s: refused: %s\n", path, Reason(p.verdict, p.report, buffer));
  }
  return kNo;
}

// The arguments of save and verify: USER, --password-stdin and, for save,
// --extra TEXT. Returns -1 when they are fine, else the exit status of the
// usage error it reported.
struct UserArguments {
  const char* userId = nullptr;
  const char* extra = nullptr;
  bool fromStdin = false;
};

int ParseUserArguments(const char* command, bool takesExtra, int argc, char** argv,
                       UserArguments* out) {
  for (int i = 0; i < argc; ++i) {
    if (RefusePasswordOption(argv[i]) >= 0) return kError;
    if (std::strcmp(argv[i], "--password-stdin") == 0) {
      out->fromStdin = true;
    } else if (takesExtra && std::strcmp(argv[i], "--extra") == 0 && i + 1 < argc) {
      out->extra = argv[++i];
    } else if (IsOption(argv[i])) {
      return UsageError(command, "unknown option or missing value");
    } else if (out->userId == nullptr) {
      out->userId = argv[i];
    } else {
      return UsageError(command, "takes one USER; the password is never an argument");
    }
  }
  if (out->userId == nullptr) return UsageError(command, "USER is missing");
  return -1;
}

int RunSave(const char* path, int argc, char** argv) {
  UserArguments args;
  const int usage = ParseUserArguments("save", /*takesExtra=*/true, argc, argv, &args);
  if (usage >= 0) return usage;
  for (const char* text : {args.userId, args.extra}) {
    if (text != nullptr && std::strlen(text) > static_cast<std::size_t>(kMaxFieldText)) {
      std::fprintf(stderr, "credstore: %s is %zu bytes; at most %d fit\n",
                   text == args.userId ? "the user ID" : "the extra text", std::strlen(text),
                   static_cast<int>(kMaxFieldText));
      return kError;
    }
  }
  char password[kPasswordCapacity];
  if (!ReadPassword(args.fromStdin, /*confirm=*/true, password)) {
    SecureWipe(password, sizeof password);
    return kError;
  }
  ClearSystemError();
  const int saved = SaveCredential(args.userId, password, args.extra);
  SecureWipe(password, sizeof password);
  if (saved == 1) return kSuccess;
  // The save's own error, before the look at the file sets another.
  const std::string reason = SystemReason();
  std::uint8_t file[kMaxFileRead];
  FileTrust trust = FileTrust::kTrusted;
  const std::int32_t size = ReadCredentialFileBytes(SystemPlatform(), path, file, &trust);
  if (size >= 0 && trust != FileTrust::kTrusted) {
    std::fprintf(stderr, "credstore: %s: not written: %s\n", path, TrustRule(trust));
  } else if (size >= 0 && !Replaceable(file, size)) {
    std::fprintf(stderr,
                 "credstore: %s: not written: the file is not a credential file (it does not "
                 "start with the magic text); delete it first to replace it\n",
                 path);
  } else {
    return PathError(path, reason.c_str());
  }
  return kError;
}

int RunVerify(const char* path, int argc, char** argv) {
  UserArguments args;
  const int usage = ParseUserArguments("verify", /*takesExtra=*/false, argc, argv, &args);
  if (usage >= 0) return usage;
  char password[kPasswordCapacity];
  if (!ReadPassword(args.fromStdin, /*confirm=*/false, password)) {
    SecureWipe(password, sizeof password);
    return kError;
  }
  const int verified = VerifyCredential(args.userId, password, nullptr);
  SecureWipe(password, sizeof password);
  if (verified == 1) return kSuccess;
  return ExplainFailedRead(path);
}

int RunLoad(const char* path, int argc, char**) {
  if (argc != 0) return UsageError("load takes no arguments");
  char userId[kFieldSize] = "", extra[kFieldSize] = "";
  if (LoadCredential(userId, sizeof userId, extra, sizeof extra) != 1) {
    return ExplainFailedRead(path);
  }
  std::printf("user id: %s\nextra text: %s\n", Shown(userId).c_str(), Shown(extra).c_str());
  return kSuccess;
}

int RunMatch(const char* path, int argc, char** argv) {
  if (argc != 2 || IsOption(argv[0]) || IsOption(argv[1])) {
    return UsageError("match takes USER and EXTRA");
  }
  if (MatchUserIdAndExtra(argv[0], argv[1]) == 1) return kSuccess;
  return ExplainFailedRead(path);
}

int RunDelete(const char* path, int argc, char**) {
  if (argc != 0) return UsageError("delete takes no arguments");
  ClearSystemError();
  if (DeleteCredentialFile() == 0) return PathError(path, SystemReason());
  return kSuccess;
}

int RunInspect(const char* path, int argc, char**) {
  if (argc != 0) return UsageError("inspect takes no arguments");
  ClearSystemError();
  const Parsed p = Parse(path);
  if (p.size < 0) return PathError(path, SystemReason());
  const FileReport& r = p.report;
  std::printf("file: %s\n", path);
  if (p.trust != FileTrust::kTrusted) {
    std::printf("verdict: refused: %s\n", TrustRule(p.trust));
    return kNo;
  }
  std::error_code unknown;
  const auto size = std::filesystem::file_size(path, unknown);
  if (!unknown) {
    std::printf("size: %llu bytes%s\n", static_cast<unsigned long long>(size),
                size > static_cast<std::uintmax_t>(kMaxFileRead)
                    ? " (the reader looks at the first 432)"
                    : "");
  }
  if (p.verdict != FileVerdict::kShortHeader) {
    const bool magicOk = p.verdict != FileVerdict::kBadMagic;
    std::printf("magic text: %s\n", magicOk ? "valid" : "invalid");
    if (magicOk) {
      std::printf("body: %d bytes read%s\n", static_cast<int>(r.bodyLength),
                  r.bodyLength == kRecordSize ? " (the usual 176)" : " (not the usual 176)");
    }
    if (magicOk && r.bodyLength > 0) {
      std::printf("body digest: %s\n", r.digestMatches ? "matches the header" : "does not match");
    }
  }
  if (p.verdict == FileVerdict::kAccepted) {
    std::printf("user id: %d bytes, %s\n", static_cast<int>(r.userIdLength),
                Shown(p.userId).c_str());
    std::printf("extra text: %d bytes, %s\n", static_cast<int>(r.extraLength),
                Shown(p.extra).c_str());
    std::printf("verdict: accepted\n");
    return kSuccess;
  }
  char buffer[96];
  std::printf("verdict: refused: %s\n", Reason(p.verdict, r, buffer));
  return kNo;
}

const Command kCommands[] = {
    {"save",
     "usage: credstore [--file PATH] save USER [--extra TEXT] [--password-stdin]\n"
     "Stores USER, the digest of a password and TEXT (default empty). The\n"
     "password is asked for twice on the terminal, or read as one line from\n"
     "standard input with --password-stdin. USER and TEXT hold at most 39 bytes.\n",
     RunSave},
    {"verify",
     "usage: credstore [--file PATH] verify USER [--password-stdin]\n"
     "Exit 0 when the file holds USER and the password, else 1.\n",
     RunVerify},
    {"load",
     "usage: credstore [--file PATH] load\n"
     "Prints the stored user ID and extra text.\n",
     RunLoad},
    {"match",
     "usage: credstore [--file PATH] match USER EXTRA\n"
     "Exit 0 when the file holds exactly USER and the extra text EXTRA, else 1.\n",
     RunMatch},
    {"delete",
     "usage: credstore [--file PATH] delete\n"
     "Deletes the file, whatever it holds.\n",
     RunDelete},
    {"inspect",
     "usage: credstore [--file PATH] inspect\n"
     "Explains the file: size, magic text, body length and digest, the stored\n"
     "texts, and the rule that refuses it if one does. Never shows the digest\n"
     "of the password.\n",
     RunInspect},
};

int Main(int argc, char** argv) {
  const char* path = std::getenv("CREDSTORE_FILE");
  int i = 1;
  for (; i < argc && IsOption(argv[i]); ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kMainHelp, stdout);
      return kSuccess;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("credstore %s\n", CREDSTORE_VERSION);
      return kSuccess;
    }
    if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
      path = argv[++i];
    } else if (std::strncmp(argv[i], "--file=", 7) == 0) {
      path = argv[i] + 7;
    } else {
      return UsageError("unknown option");
    }
  }
  if (i == argc) return UsageError("no command given");
  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[i], c.name) == 0) command = &c;
  }
  if (command == nullptr) return UsageError("unknown command");
  for (int j = i + 1; j < argc; ++j) {
    if (std::strcmp(argv[j], "--help") == 0) {
      std::fputs(command->help, stdout);
      return kSuccess;
    }
  }
  if (path == nullptr || path[0] == 0) {
    return UsageError("no credential file: give --file PATH or set CREDSTORE_FILE");
  }
  if (SetCredentialFilePath(path) == nullptr) {
    return PathError(path, "the path is 260 bytes or longer");
  }
  return command->run(path, argc - i - 1, argv + i + 1);
}

}  // namespace
}  // namespace credstore::tool

int main(int argc, char** argv) { return credstore::tool::Main(argc, argv); }
