// credstore: provisions, checks and explains a credential file from a shell.
// Save, verify, load, match and delete go through the library's public
// operations, so the tool sees exactly what a host sees; inspect and rekey
// use the store's own parser and writer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "credstore/credstore.h"
#include "crypto/blowfish.h"
#include "crypto/bytes.h"
#include "store/credential_store.h"
#include "store/status.h"
#include "terminal.h"

namespace credstore::tool {
namespace {

constexpr int kSuccess = 0;  // success, or a match
constexpr int kNo = 1;       // no match, or a refused file
constexpr int kError = 2;    // usage or system error
constexpr std::size_t kPasswordCapacity = 1024;

const char kMainHelp[] =
    "usage: credstore [--file PATH] COMMAND [ARGS]\n"
    "\n"
    "Keeps one credential (user ID, password digest, extra text) in an\n"
    "encrypted file. PATH defaults to $CREDSTORE_FILE.\n"
    "\n"
    "commands:\n"
    "  save USER [--extra TEXT] [--password-stdin] [--allow-empty-password]\n"
    "                                   store a credential\n"
    "  verify USER [--password-stdin]   check a user ID and password\n"
    "  load [--json]                    print the user ID and extra text\n"
    "  match USER EXTRA                 check a user ID and extra text\n"
    "  delete                           delete the file\n"
    "  inspect [--json] [--key-file K]  explain the file, or why it is refused\n"
    "  rekey --from-key-file K          re-encrypt the file from the key in K\n"
    "                                   to this build's key\n"
    "  help [COMMAND]                   this text, or one command's\n"
    "\n"
    "options: -h, --help; -V, --version (with the build key's fingerprint);\n"
    "--opt=value works for every option that takes a value; -- ends options.\n"
    "\n"
    "Passwords are asked for on the terminal without echo, or read as one line\n"
    "from standard input with --password-stdin; never from the command line.\n"
    "Exit status: 0 success or match, 1 no match or refused file, 2 usage or\n"
    "system error (on every command).\n";

struct Command;

// A command's arguments once its options are taken out.
struct Arguments {
  const char* positional[4] = {};
  int count = 0;
  std::vector<const char*> files;  // inspect, rekey, delete: the files to work on
  const char* extra = nullptr;
  const char* keyFile = nullptr;
  const char* passwordFile = nullptr;
  bool fromStdin = false;
  bool allowEmpty = false;
  bool json = false;
  bool makeFolders = false;
  double waitSeconds = 0;  // save, delete: how long to retry a held file
};

struct Command {
  const char* name;
  const char* help;
  const char* const* options;  // long options it takes; a trailing '=' takes a value
  int minPositional, maxPositional;
  const char* positionalUsage;
  int (*run)(const char* path, const Arguments& args);
  bool manyFiles = false;  // takes FILE... after its options
};

int UsageError(const char* format, const char* what) {
  std::fprintf(stderr, "credstore: ");
  std::fprintf(stderr, format, what);
  std::fprintf(stderr, "\nTry 'credstore --help'.\n");
  return kError;
}

int Utf8Length(const unsigned char* p);

// The code point of the valid UTF-8 sequence of `n` bytes at `p`.
unsigned CodePoint(const unsigned char* p, int n) {
  unsigned code = n == 1 ? p[0] : p[0] & (0x7Fu >> n);
  for (int i = 1; i < n; ++i) code = (code << 6) | (p[i] & 0x3Fu);
  return code;
}

// Code points that steer a terminal rather than show: the C1 controls
// (U+0080-U+009F, CSI among them) and the bidirectional overrides and
// isolates, which can make a name read as another.
bool Steers(unsigned code) {
  return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

// A path or text as it can be shown to a person: control bytes, DEL, the
// bytes 0x80-0x9F that are no part of a UTF-8 character (an 8-bit
// terminal takes 0x9B for CSI) and the code points that Steers as \xNN of
// each byte, so no name can move the cursor, colour the screen or turn
// its letters round. Other bytes stay as they are (backslashes too: they
// are Windows's folder separator).
std::string Printable(const char* text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const int valid = Utf8Length(p);
    const int n = valid > 0 ? valid : 1;
    const bool escape =
        valid > 0 ? *p < 0x20 || *p == 0x7F || Steers(CodePoint(p, n)) : *p >= 0x80 && *p <= 0x9F;
    for (int i = 0; i < n; ++i, ++p) {
      if (escape) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", *p);
        out += escaped;
      } else {
        out += static_cast<char>(*p);
      }
    }
  }
  return out;
}

// An option as it may be named in a message: without a value after '='
// (which may be a password typed in the wrong place), escaped.
std::string OptionName(const char* arg) {
  return Printable(std::string(arg, std::strcspn(arg, "=")).c_str());
}

int PathError(const char* path, const char* message) {
  std::fprintf(stderr, "credstore: %s: %s\n", Printable(path).c_str(), message);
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

// The length of the valid UTF-8 sequence at `p`, or 0.
int Utf8Length(const unsigned char* p) {
  if (p[0] < 0x80) return 1;
  int n = 0;
  unsigned min = 0;
  if ((p[0] & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
  } else if ((p[0] & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
  } else if ((p[0] & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  unsigned code = p[0] & (0x7Fu >> n);
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3Fu);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

// A text as a JSON string: valid UTF-8 as it is, but for the code points
// that Steers, DEL and control characters, as \uXXXX of their value; every
// byte that is not part of valid UTF-8 as \u00XX of its value.
std::string Json(const char* text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const int n = Utf8Length(p);
    char escaped[8];
    if (n == 1 && (*p == '"' || *p == '\\')) {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (n > 1 && Steers(CodePoint(p, n))) {
      // The same code point, written so no terminal that shows the JSON
      // acts on it.
      std::snprintf(escaped, sizeof escaped, "\\u%04x", CodePoint(p, n));
      out += escaped;
      p += n;
      continue;
    } else if (n > 1 || (n == 1 && *p >= 0x20 && *p != 0x7F)) {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
      p += n;
      continue;
    } else {
      // A control character, or a byte that is not part of valid UTF-8.
      std::snprintf(escaped, sizeof escaped, "\\u%04x", *p);
      out += escaped;
    }
    ++p;
  }
  return out + "\"";
}

std::string Json(bool value) { return value ? "true" : "false"; }

// A text as a JSON member; one that is not valid UTF-8 (which the string
// form cannot give back byte for byte) also as NAME_hex, its bytes in hex.
std::string JsonMember(const char* name, const char* text) {
  std::string out = std::string("\"") + name + "\": " + Json(text);
  bool valid = true;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
    const int n = Utf8Length(p);
    if (n == 0) {
      valid = false;
      break;
    }
    p += n;
  }
  if (!valid) {
    out += std::string(", \"") + name + "_hex\": \"";
    static const char kDigits[] = "0123456789abcdef";
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
      out += kDigits[*p >> 4];
      out += kDigits[*p & 15];
    }
    out += "\"";
  }
  return out;
}

std::string Fingerprint(const BodyKey& key) {
  char hex[9];
  BodyKeyFingerprint(key, hex);
  return hex;
}

// Reads a file that holds a secret (a key or a password) into `out`, its
// byte count in *n, judging the file it opened rather than the name: a
// regular file, no link, this user's or root's, that no other user may
// write or read (as ssh holds private keys). Says what is wrong and
// returns false; `out` is wiped then.
bool ReadSecretFile(const char* path, const char* what, unsigned char* out, std::size_t capacity,
                    long* n) {
  SmallFile facts;
  const bool read = ReadSmallFile(path, out, capacity, n, &facts);
  const char* refusal = nullptr;
  if (facts.link) {
    refusal = "must not be a symbolic link";
  } else if (*n < 0) {
    refusal = "must be a regular file";
  } else if (!read) {
    SecureWipe(out, capacity);
    PathError(path, SystemReason());
    return false;
  } else if (facts.foreignOwner) {
    refusal = "belongs to another user (only this user's or root's are used)";
  } else if (facts.othersWrite) {
    refusal = "may be written by group or others; chmod 600 it";
  } else if (facts.othersRead) {
    refusal = "may be read by group or others; chmod 600 it";
  }
  if (refusal == nullptr) return true;
  SecureWipe(out, capacity);
  std::fprintf(stderr, "credstore: %s: the %s %s\n", Printable(path).c_str(), what, refusal);
  return false;
}

// Reads a key file: exactly 12 lowercase letters and an optional newline,
// under ReadSecretFile's rules. Keys `cipher`. The bytes pass through no
// stdio buffer and are wiped.
bool LoadKeyFile(const char* path, BlowfishCipher* cipher) {
  std::uint8_t key[16];
  long n = 0;
  if (!ReadSecretFile(path, "key file", key, sizeof key, &n)) return false;
  bool ok = n == 12 || (n == 13 && key[12] == '\n');
  for (std::size_t i = 0; ok && i < 12; ++i) ok = key[i] >= 'a' && key[i] <= 'z';
  if (ok) {
    cipher->SetKey(key, 12);
  } else {
    std::fprintf(stderr,
                 "credstore: %s: a key file holds exactly 12 lowercase letters "
                 "(and a newline)\n",
                 Printable(path).c_str());
  }
  SecureWipe(key, sizeof key);
  return ok;
}

// Reads the password: one line of standard input, or the terminal without
// echo, twice when `confirm`. Says what went wrong and returns false.
bool ReadPassword(const Arguments& args, const char* path, bool confirm,
                  char (&password)[kPasswordCapacity]) {
  KeepSecretsOutOfDumps();
  LineEnd end;
  if (args.passwordFile != nullptr) {
    // As a key file: a regular file its owner alone may read, one line.
    unsigned char bytes[kPasswordCapacity];
    long n = 0;
    if (!ReadSecretFile(args.passwordFile, "password file", bytes, sizeof bytes, &n)) return false;
    long at = 0;
    end = ReadLine(
        [&](char* c) {
          if (at >= n) return false;
          *c = static_cast<char>(bytes[at++]);
          return true;
        },
        password, sizeof password);
    SecureWipe(bytes, sizeof bytes);
  } else if (args.fromStdin) {
    // Unbuffered, so no copy of the password stays in stdio's buffer.
    if (std::setvbuf(stdin, nullptr, _IONBF, 0) != 0) {
      std::fprintf(stderr, "credstore: standard input cannot be made unbuffered\n");
      return false;
    }
    end = ReadLine(
        [](char* c) {
          const int got = std::fgetc(stdin);
          *c = static_cast<char>(got);
          return got != EOF;
        },
        password, sizeof password);
  } else {
    const std::string prompt = std::string("Password for ") + Printable(args.positional[0]) +
                               " in " + Printable(path) + ": ";
    end = ReadPasswordFromTerminal(prompt.c_str(), password, sizeof password);
    if (end == LineEnd::kLine && confirm) {
      char again[kPasswordCapacity];
      const LineEnd second = ReadPasswordFromTerminal("Again: ", again, sizeof again);
      const bool same = second == LineEnd::kLine && std::strcmp(password, again) == 0;
      SecureWipe(again, sizeof again);
      if (second != LineEnd::kLine) end = second;
      if (second == LineEnd::kLine && !same) {
        std::fprintf(stderr, "credstore: the two passwords differ\n");
        return false;
      }
    }
  }
  switch (end) {
    case LineEnd::kLine:
      break;
    case LineEnd::kNoInput:
      std::fprintf(stderr, "credstore: no password given%s\n",
                   args.passwordFile != nullptr ? ": the password file is empty"
                   : args.fromStdin             ? ": standard input ended before a line"
                                                : "");
      return false;
    case LineEnd::kNul:
      std::fprintf(stderr, "credstore: the password holds a NUL byte\n");
      return false;
    case LineEnd::kTooLong:
      std::fprintf(stderr, "credstore: the password is longer than %zu bytes\n",
                   kPasswordCapacity - 2);
      return false;
    case LineEnd::kNoTerminal:
      std::fprintf(stderr,
                   "credstore: no terminal to ask for the password "
                   "(use --password-stdin without one)\n");
      return false;
  }
  if (confirm && password[0] == 0 && !args.allowEmpty) {
    std::fprintf(stderr,
                 "credstore: the password is empty; give --allow-empty-password "
                 "to store an empty one\n");
    return false;
  }
  return true;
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
      return "users other than its owner may write it (mode o+w, or an ACL entry)";
    case FileTrust::kPseudoFile:
      return "a pseudo file: its size is not what it holds (/proc, /sys)";
    case FileTrust::kForeignLink:
      return "a symbolic link on the way belongs to another user (only this user's or root's "
             "links are followed)";
    case FileTrust::kUnsafeFolder:
      return "a folder on the way may be changed by another user (it must belong to this user "
             "or root, and group and others may not write it unless it is sticky)";
    case FileTrust::kUnknown:
      break;
  }
  return "its owner and mode could not be read";
}

// Which folder or link on the way to `path` is refused, and what to do,
// for a person.
std::string UnsafeWay(const char* path) {
  char fault[1024] = "";
  const Status status = CheckPathFolders(SystemPlatform(), path, fault, sizeof fault);
  const std::string at = Printable(fault);
  if (status == Status::kForeignOwner) {
    return "the symbolic link " + at +
           " belongs to another user (only this user's or root's links are followed); remove "
           "it, or use the path it leads to";
  }
  return "the folder " + at +
         " may be changed by another user (it must belong to this user or root, and group "
         "and others may not write it unless it is sticky); move the file, or chmod go-w " +
         at;
}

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

struct Parsed {
  Status status;
  CurrentCredential state;
  FileReport report;         // the credential file's
  FileReport journalReport;  // the journal's, when it was looked at
  char userId[kFieldSize];
  char extra[kFieldSize];
};

// Finds the current credential as the library does (the store's one read
// path), under `key`, keeping the reports. With `digestOut` the stored
// digest is handed out too.
Parsed Parse(const char* path, const BodyKey& key, std::uint8_t* digestOut = nullptr,
             bool showJournal = false) {
  Parsed p{};
  std::uint8_t unwanted[kMd5DigestSize];
  ReadDetail detail;
  detail.state = &p.state;
  detail.fileReport = &p.report;
  detail.journalReport = &p.journalReport;
  detail.alwaysLookAtJournal = showJournal;
  p.status = ReadCurrentCredential(
      SystemPlatform(), path, key,
      {p.userId, kFieldSize, digestOut != nullptr ? digestOut : unwanted, p.extra, kFieldSize},
      detail);
  SecureWipe(unwanted, sizeof unwanted);
  return p;
}

constexpr char kOtherKey[] =
    "the fields do not decode as texts: probably written under another key";

// The report of the copy whose refusal decides: the file's.
const char* FileRefusal(const CopyState& copy, const FileReport& report, char (&buffer)[96]) {
  if (copy.trust != FileTrust::kTrusted) return TrustRule(copy.trust);
  if (copy.pseudo) return TrustRule(FileTrust::kPseudoFile);
  if (copy.readFailed) return "reading it failed";
  return Reason(copy.verdict, report, buffer);
}

// Why a parsed file is refused, or null when reads take a copy of it that
// decodes. A file that cannot be opened is no refusal (see IsSystemError).
const char* Refusal(const Parsed& p, char (&buffer)[96]) {
  if (p.state.source == CopySource::kNone) {
    if (p.state.file.open != FileStatus::kOk) return nullptr;
    return FileRefusal(p.state.file, p.report, buffer);
  }
  if (!p.report.fieldsDecode && p.state.source == CopySource::kFile) return kOtherKey;
  if (p.state.source == CopySource::kJournal && !p.journalReport.fieldsDecode) return kOtherKey;
  return nullptr;
}

// Statuses that are the system's doing, not the file's: exit 2.
bool IsSystemError(int status) {
  switch (status) {
    case CREDSTORE_STATUS_NOT_REGULAR:
    case CREDSTORE_STATUS_FOREIGN_OWNER:
    case CREDSTORE_STATUS_WRITABLE_BY_OTHERS:
    case CREDSTORE_STATUS_UNSAFE_FOLDER:
    case CREDSTORE_STATUS_NOT_CREDENTIAL_FILE:
    case CREDSTORE_STATUS_TOO_SHORT:
    case CREDSTORE_STATUS_DAMAGED:
    case CREDSTORE_STATUS_OTHER_KEY:
    case CREDSTORE_STATUS_NO_MATCH:
      return false;
    default:
      return true;
  }
}

// Says what a journal in the way is, and what to do about it.
int ExplainJournalInTheWay(const char* path) {
  std::fprintf(stderr,
               "credstore: %s-journal: this file is in the way of saves and deletes: it is not "
               "an interrupted save of this library's, or this user cannot remove it (the "
               "folder is not writable). Once no save is running, its owner or an "
               "administrator should look at it and remove it.\n",
               Printable(path).c_str());
  return kError;
}

// After a save or delete that returned 0: its status, said on standard
// error (exit 2).
int ExplainWriteFailure(const char* path) {
  const int status = GetCredentialStatus();
  if (status == CREDSTORE_STATUS_JOURNAL_IN_THE_WAY) return ExplainJournalInTheWay(path);
  if (status == CREDSTORE_STATUS_UNSAFE_FOLDER) return PathError(path, UnsafeWay(path).c_str());
  return PathError(path, DescribeCredentialStatus(status));
}

// After a library call that returned 0: its status, said on standard
// error. A refused file is 1, a system error 2, no match 1 and silent.
int ExplainStatus(const char* path) {
  const int status = GetCredentialStatus();
  if (status == CREDSTORE_STATUS_NO_MATCH) return kNo;
  if (status == CREDSTORE_STATUS_JOURNAL_IN_THE_WAY) return ExplainJournalInTheWay(path);
  if (status == CREDSTORE_STATUS_OTHER_KEY || status == CREDSTORE_STATUS_UNSAFE_FOLDER) {
    std::fprintf(stderr, "credstore: %s: refused: %s\n", Printable(path).c_str(),
                 status == CREDSTORE_STATUS_OTHER_KEY ? kOtherKey : UnsafeWay(path).c_str());
    return kNo;
  }
  if (IsSystemError(status)) return PathError(path, DescribeCredentialStatus(status));
  std::fprintf(stderr, "credstore: %s: refused: %s\n", Printable(path).c_str(),
               DescribeCredentialStatus(status));
  return kNo;
}

// A look at the file that found no credential to take, or one that does
// not decode: why, on standard error.
int Explain(const char* path, const Parsed& p) {
  if (p.status == Status::kJournalInTheWay) return ExplainJournalInTheWay(path);
  char buffer[96];
  const std::string way = p.status == Status::kUnsafeFolder ? UnsafeWay(path) : "";
  const char* refusal = way.empty() ? Refusal(p, buffer) : way.c_str();
  if (refusal == nullptr) {
    return PathError(path, DescribeCredentialStatus(static_cast<int>(p.status)));
  }
  std::fprintf(stderr, "credstore: %s: refused: %s\n", Printable(path).c_str(), refusal);
  return kNo;
}

// The file keeps its mode through a save; whoever may read it has the
// password's digest (the key can be taken from the library).
void WarnOthersMayRead(const char* path) {
  std::fprintf(stderr,
               "credstore: %s: warning: group or others may read this file, and whoever reads "
               "it can test guesses against the password offline; chmod 600 it\n",
               Printable(path).c_str());
}

// Whether a save could write `path`, said before a password is asked for.
int CheckSaveTarget(const char* path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    std::fprintf(stderr, "credstore: %s: the folder %s does not exist\n", Printable(path).c_str(),
                 Printable(folder.string().c_str()).c_str());
    return kError;
  }
  Parsed p = Parse(path, DeploymentBodyKey());
  const WipeOnExit<Parsed> forget(p);
  if (p.state.file.open == FileStatus::kOk && p.state.file.trust != FileTrust::kTrusted) {
    const std::string way = p.status == Status::kUnsafeFolder ? UnsafeWay(path) : "";
    std::fprintf(stderr, "credstore: %s: not written: %s\n", Printable(path).c_str(),
                 way.empty() ? TrustRule(p.state.file.trust) : way.c_str());
    return kError;
  }
  if (p.state.source == CopySource::kNone && p.state.file.open == FileStatus::kOk &&
      !p.state.file.replaceable) {
    std::fprintf(stderr,
                 "credstore: %s: not written: the file is not a credential file (it does not "
                 "start with the magic text); delete it first to replace it\n",
                 Printable(path).c_str());
    return kError;
  }
  if (p.state.file.open == FileStatus::kOk && p.state.file.secondName) {
    return PathError(path, DescribeCredentialStatus(CREDSTORE_STATUS_SECOND_NAME));
  }
  if (p.state.file.open == FileStatus::kOk && p.state.file.othersRead) {
    WarnOthersMayRead(path);
  }
  return -1;
}

// Creates the folders of `path` that are missing, owner-only, and says
// which. False (said why) when one cannot be made.
bool MakeMissingFolders(const char* path) {
  // No folder is made under one another user could change: every folder
  // before the first missing one passes the rule first.
  const Status way = CheckPathFolders(SystemPlatform(), path, nullptr, 0);
  if (way == Status::kUnsafeFolder || way == Status::kForeignOwner) {
    PathError(path, UnsafeWay(path).c_str());
    return false;
  }
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  for (std::filesystem::path folder = std::filesystem::path(path).parent_path();
       !folder.empty() && !std::filesystem::exists(folder, error); folder = folder.parent_path()) {
    missing.push_back(folder);
    if (folder == folder.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::string folder = it->string();
    if (!MakeOwnerOnlyFolder(folder.c_str())) {
      PathError(folder.c_str(), SystemReason());
      return false;
    }
    std::fprintf(stderr, "credstore: created the folder %s (owner only)\n",
                 Printable(folder.c_str()).c_str());
  }
  return true;
}

// Runs `call` (a save or delete), and while it fails because the file is
// held by another save or a peer, again, for up to `seconds`; on a
// terminal, a line says so. Returns the last call's result.
template <typename Call>
int WhileHeld(const char* path, double seconds, Call call) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  bool told = false;
  for (;;) {
    const int result = call();
    if (result == 1 || GetCredentialStatus() != CREDSTORE_STATUS_HELD ||
        std::chrono::steady_clock::now() >= deadline) {
      if (told) std::fprintf(stderr, "\n");
      return result;
    }
    if (StderrIsTerminal()) {
      const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now());
      std::fprintf(stderr, "\rcredstore: %s is held by another save; waiting, %.0f s left ",
                   Printable(path).c_str(), left.count() + 0.5);
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int RunSave(const char* path, const Arguments& args) {
  const char* userId = args.positional[0];
  for (const char* text : {userId, args.extra}) {
    if (text != nullptr && std::strlen(text) > static_cast<std::size_t>(kMaxFieldText)) {
      const std::string message = std::string(text == userId ? "the user ID" : "the extra text") +
                                  " is " + std::to_string(std::strlen(text)) + " bytes; at most " +
                                  std::to_string(kMaxFieldText) + " fit";
      return UsageError("%s", message.c_str());
    }
  }
  if (args.makeFolders && !MakeMissingFolders(path)) return kError;
  const int unfit = CheckSaveTarget(path);
  if (unfit >= 0) return unfit;
  char password[kPasswordCapacity];
  if (!ReadPassword(args, path, /*confirm=*/true, password)) {
    SecureWipe(password, sizeof password);
    return kError;
  }
  const int saved = WhileHeld(path, args.waitSeconds,
                              [&] { return SaveCredential(userId, password, args.extra); });
  SecureWipe(password, sizeof password);
  return saved == 1 ? kSuccess : ExplainWriteFailure(path);
}

int RunVerify(const char* path, const Arguments& args) {
  // A file that cannot match is explained before anybody types a password.
  {
    Parsed p = Parse(path, DeploymentBodyKey());
    const WipeOnExit<Parsed> forget(p);
    char buffer[96];
    if (p.state.source == CopySource::kNone || Refusal(p, buffer) != nullptr) {
      return Explain(path, p);
    }
  }
  char password[kPasswordCapacity];
  if (!ReadPassword(args, path, /*confirm=*/false, password)) {
    SecureWipe(password, sizeof password);
    return kError;
  }
  const int verified = VerifyCredential(args.positional[0], password, nullptr);
  SecureWipe(password, sizeof password);
  const int status = verified == 1 ? kSuccess : ExplainStatus(path);
  // The exit status says it to scripts; a person at a terminal gets a word.
  if (status != kError && StdoutIsTerminal()) {
    std::printf("%s\n", verified == 1 ? "match" : "no match");
  }
  return status;
}

int RunLoad(const char* path, const Arguments& args) {
  char userId[kFieldSize] = "", extra[kFieldSize] = "";
  const WipeOnExit<char[kFieldSize]> forgetUserId(userId), forgetExtra(extra);
  // A file under another key is refused by the library (OTHER_KEY).
  if (LoadCredential(userId, sizeof userId, extra, sizeof extra) != 1) return ExplainStatus(path);
  if (args.json) {
    std::printf("{%s, %s}\n", JsonMember("user_id", userId).c_str(),
                JsonMember("extra", extra).c_str());
  } else {
    std::printf("user id: %s\nextra text: %s\n", Shown(userId).c_str(), Shown(extra).c_str());
  }
  return kSuccess;
}

int RunMatch(const char* path, const Arguments& args) {
  if (MatchUserIdAndExtra(args.positional[0], args.positional[1]) == 1) return kSuccess;
  return ExplainStatus(path);
}

int RunDelete(const char* path, const Arguments& args) {
  const int deleted = WhileHeld(path, args.waitSeconds, [] { return DeleteCredentialFile(); });
  return deleted == 1 ? kSuccess : ExplainWriteFailure(path);
}

// The journal beside the file, in a word: none, whole, partial or foreign.
std::string JournalState(const Parsed& p) {
  const CopyState& j = p.state.journal;
  if (!p.state.journalLookedAt || j.open == FileStatus::kMissing) return "none";
  if (j.open == FileStatus::kOk && j.trust == FileTrust::kTrusted && !j.readFailed) {
    if (j.verdict == FileVerdict::kAccepted) return "whole";
    if (j.prefixOfImage) return "partial";
  }
  return "foreign";
}

// The journal, for a person: what it is and whether reads take it.
std::string JournalLine(const char* path, const Parsed& p) {
  const std::string state = JournalState(p);
  const std::string name = Printable((std::string(path) + kJournalSuffix).c_str());
  if (state == "none") return "none";
  if (state == "whole") {
    return name + ": a whole image of an interrupted save" +
           (p.state.source == CopySource::kJournal ? ", which reads take"
                                                   : ", which reads ignore (the file is accepted)");
  }
  if (state == "partial") return name + ": the cut-short start of an interrupted save, ignored";
  return name + ": not an image of ours; reads ignore it, and saves stop at it";
}

int RunInspect(const char* path, const Arguments& args) {
  BlowfishCipher keyFromFile;
  if (args.keyFile != nullptr && !LoadKeyFile(args.keyFile, &keyFromFile)) return kError;
  const BodyKey& key = args.keyFile != nullptr ? keyFromFile : DeploymentBodyKey();
  Parsed p = Parse(path, key, nullptr, /*showJournal=*/true);
  const WipeOnExit<Parsed> forget(p);
  if (p.state.file.open != FileStatus::kOk && p.state.source == CopySource::kNone) {
    return PathError(path, DescribeCredentialStatus(static_cast<int>(p.status)));
  }
  const FileReport& r = p.report;
  std::error_code unknown;
  const auto size = std::filesystem::file_size(path, unknown);
  char buffer[96];
  const std::string way = p.status == Status::kUnsafeFolder ? UnsafeWay(path) : "";
  const char* refusal = way.empty() ? Refusal(p, buffer) : way.c_str();
  const CopyState& file = p.state.file;
  const bool parsed =
      file.open == FileStatus::kOk && file.trust == FileTrust::kTrusted && !file.readFailed;
  const bool headerRead = parsed && file.verdict != FileVerdict::kShortHeader;
  const bool magicOk = headerRead && file.verdict != FileVerdict::kBadMagic;
  const bool accepted = p.state.source != CopySource::kNone;
  const char* takes = p.state.source == CopySource::kFile      ? "file"
                      : p.state.source == CopySource::kJournal ? "journal"
                                                               : "none";
  const std::string journalState = JournalState(p);
  if (args.json) {
    std::string out = "{\"file\": " + Json(path);
    if (!unknown) out += ", \"size\": " + std::to_string(size);
    out += ", \"key_fingerprint\": \"" + Fingerprint(key) + "\"";
    if (headerRead) out += ", \"magic_valid\": " + Json(magicOk);
    if (magicOk) out += ", \"body_length\": " + std::to_string(r.bodyLength);
    if (magicOk && r.bodyLength > 0) out += ", \"digest_matches\": " + Json(r.digestMatches);
    out += ", \"reads_take\": \"" + std::string(takes) + "\"";
    out += ", \"journal\": \"" + journalState + "\"";
    if (parsed) out += ", \"others_may_read\": " + Json(file.othersRead);
    if (accepted && refusal == nullptr) {
      out += ", " + JsonMember("user_id", p.userId) + ", " + JsonMember("extra", p.extra);
    }
    out += ", \"verdict\": \"";
    out += refusal == nullptr ? "accepted\"" : "refused\", \"reason\": " + Json(refusal);
    std::printf("%s}\n", out.c_str());
    return refusal == nullptr ? kSuccess : kNo;
  }
  std::printf("file: %s\n", Printable(path).c_str());
  if (parsed && file.othersRead) {
    std::printf(
        "warning: group or others may read it; whoever reads it can test guesses against the "
        "password offline (chmod 600 it)\n");
  }
  if (!unknown) {
    std::printf("size: %llu bytes%s\n", static_cast<unsigned long long>(size),
                size > static_cast<std::uintmax_t>(kMaxFileRead)
                    ? " (the reader looks at the first 432)"
                    : "");
  }
  std::printf("key fingerprint: %s%s\n", Fingerprint(key).c_str(),
              args.keyFile != nullptr ? " (from the key file)" : " (this build's key)");
  if (headerRead) {
    std::printf("magic text: %s\n", magicOk ? "valid" : "invalid");
    if (magicOk) {
      std::printf("body: %d bytes read%s\n", static_cast<int>(r.bodyLength),
                  r.bodyLength == kRecordSize ? " (the usual 176)" : " (not the usual 176)");
    }
    if (magicOk && r.bodyLength > 0) {
      std::printf("body digest: %s\n", r.digestMatches ? "matches the header" : "does not match");
    }
  }
  std::printf("journal: %s\n", JournalLine(path, p).c_str());
  std::printf("reads take: %s\n", p.state.source == CopySource::kFile ? "the file"
                                  : p.state.source == CopySource::kJournal
                                      ? "the journal: the file is refused, and "
                                        "an interrupted save left its new "
                                        "image there; the next save settles it"
                                      : "nothing");
  if (accepted && refusal == nullptr) {
    const FileReport& taken = p.state.source == CopySource::kFile ? r : p.journalReport;
    std::printf("user id: %d bytes, %s\n", static_cast<int>(taken.userIdLength),
                Shown(p.userId).c_str());
    std::printf("extra text: %d bytes, %s\n", static_cast<int>(taken.extraLength),
                Shown(p.extra).c_str());
  }
  if (refusal == nullptr) {
    std::printf("verdict: accepted\n");
    return kSuccess;
  }
  std::printf("verdict: refused: %s\n", refusal);
  return kNo;
}

// Moves the file from the key in a key file to this build's key, keeping
// the user ID, the extra text and the password's digest, with the same
// all-or-nothing save as SaveCredential.
int RunRekey(const char* path, const Arguments& args) {
  BlowfishCipher oldKey;
  if (!LoadKeyFile(args.keyFile, &oldKey)) return kError;
  std::uint8_t digest[kMd5DigestSize];
  Parsed p = Parse(path, oldKey, digest);
  const WipeOnExit<Parsed> forget(p);
  char buffer[96];
  if (p.state.source == CopySource::kNone && Refusal(p, buffer) == nullptr) {
    SecureWipe(digest, sizeof digest);
    return PathError(path, DescribeCredentialStatus(static_cast<int>(p.status)));
  }
  const char* refusal = Refusal(p, buffer);
  int status = kNo;
  if (refusal == kOtherKey) {
    std::fprintf(stderr, "credstore: %s: refused: does not decode under the key in %s\n",
                 Printable(path).c_str(), Printable(args.keyFile).c_str());
  } else if (refusal != nullptr) {
    std::fprintf(stderr, "credstore: %s: refused: %s\n", Printable(path).c_str(), refusal);
  } else {
    FillerRandom::Seed(static_cast<std::uint32_t>(std::time(nullptr)));
    CredentialRecord record;
    BuildCredentialRecordWithDigest(p.userId, digest, p.extra, &record);
    const Status written = WriteCredentialFile(SystemPlatform(), path, DeploymentBodyKey(), record);
    SecureWipe(&record, sizeof record);
    status = written == Status::kOk
                 ? kSuccess
                 : PathError(path, DescribeCredentialStatus(static_cast<int>(written)));
  }
  SecureWipe(digest, sizeof digest);
  return status;
}

const char* const kSaveOptions[] = {
    "extra=", "password-stdin", "password-file=", "allow-empty-password",
    "mkdir",  "wait=",          nullptr};
const char* const kVerifyOptions[] = {"password-stdin", "password-file=", nullptr};
const char* const kDeleteOptions[] = {"wait=", nullptr};
const char* const kJsonOptions[] = {"json", nullptr};
const char* const kInspectOptions[] = {"json", "key-file=", nullptr};
const char* const kRekeyOptions[] = {"from-key-file=", nullptr};
const char* const kNoOptions[] = {nullptr};

const Command kCommands[] = {
    {"save",
     "usage: credstore [--file PATH] save USER [--extra TEXT] [--password-stdin |\n"
     "                 --password-file FILE] [--allow-empty-password] [--mkdir]\n"
     "                 [--wait SECONDS]\n"
     "Stores USER, the digest of a password and TEXT (default empty). The\n"
     "password is asked for twice on the terminal, or read as one line from\n"
     "standard input with --password-stdin, or from FILE with --password-file\n"
     "(a regular file, not a link, this user's or root's, that only its owner\n"
     "may read, as systemd's LoadCredential= gives them); a CR before the\n"
     "newline is dropped.\n"
     "An empty password is refused unless --allow-empty-password is given.\n"
     "USER and TEXT hold at most 39 bytes. The file's folder must exist, or\n"
     "with --mkdir is created (each missing folder owner-only, 0700). With\n"
     "--wait, a file held by another save or a peer is tried again for up to\n"
     "SECONDS.\n",
     kSaveOptions, 1, 1, "USER", RunSave},
    {"verify",
     "usage: credstore [--file PATH] verify USER [--password-stdin | --password-file FILE]\n"
     "Exit 0 when the file holds USER and the password, else 1; on a terminal\n"
     "it also says \"match\" or \"no match\".\n",
     kVerifyOptions, 1, 1, "USER", RunVerify},
    {"load",
     "usage: credstore [--file PATH] load [--json]\n"
     "Prints the stored user ID and extra text; with --json as one JSON object\n"
     "{\"user_id\": ..., \"extra\": ...}: texts as they are, each byte that is\n"
     "not part of valid UTF-8 as \\u00XX of its value; a text that is not valid\n"
     "UTF-8 is also given byte for byte as \"user_id_hex\" or \"extra_hex\".\n",
     kJsonOptions, 0, 0, "", RunLoad},
    {"match",
     "usage: credstore [--file PATH] match USER EXTRA\n"
     "Exit 0 when the file holds exactly USER and the extra text EXTRA, else 1.\n",
     kNoOptions, 2, 2, "USER and EXTRA", RunMatch},
    {"delete",
     "usage: credstore [--file PATH] delete [--wait SECONDS] [FILE...]\n"
     "Deletes the credential file (or each FILE): only a file a save would\n"
     "replace. With --wait, a file held by another save or a peer is tried\n"
     "again for up to SECONDS.\n",
     kDeleteOptions, 0, 0, "", RunDelete, true},
    {"inspect",
     "usage: credstore [--file PATH] inspect [--json] [--key-file KEYFILE] [FILE...]\n"
     "Explains the file (or each FILE): size, the key's fingerprint, magic text,\n"
     "body length and digest, the journal beside it and which copy reads take,\n"
     "the stored texts, and the rule that refuses it if one does; under the key\n"
     "in KEYFILE instead of this build's with --key-file. Never shows the digest\n"
     "of the password. --json prints one JSON object a file.\n",
     kInspectOptions, 0, 0, "", RunInspect, true},
    {"rekey",
     "usage: credstore [--file PATH] rekey --from-key-file KEYFILE [FILE...]\n"
     "Re-encrypts the file (or each FILE) from the key in KEYFILE to this\n"
     "build's key, keeping the user ID, the extra text and the password's\n"
     "digest (no password is needed), each with the same all-or-nothing save as\n"
     "SaveCredential. A key file holds exactly 12 lowercase letters and an\n"
     "optional newline, and may be read by its owner only.\n",
     kRekeyOptions, 0, 0, "", RunRekey, true},
};

const Command* FindCommand(const char* name) {
  for (const Command& c : kCommands) {
    if (std::strcmp(name, c.name) == 0) return &c;
  }
  return nullptr;
}

// Takes one option of `command` out of argv at *i; returns -1 or the exit
// status of the usage error it reported (or 0 after printing help).
int TakeOption(const Command& command, int argc, char** argv, int* i, Arguments* args) {
  const char* arg = argv[*i];
  if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
    std::fputs(command.help, stdout);
    return kSuccess;
  }
  if (std::strncmp(arg, "--password", 10) == 0 && std::strcmp(arg, "--password-stdin") != 0 &&
      std::strncmp(arg, "--password-file", 15) != 0) {
    // Named without its value, which may be a password.
    const std::string name(arg, std::strcspn(arg, "="));
    return UsageError(
        "%s: passwords are not taken from the command line: use "
        "--password-stdin or the prompt",
        name.c_str());
  }
  if (arg[1] != '-') return UsageError("unknown option '%s'", OptionName(arg).c_str());
  const char* equals = std::strchr(arg, '=');
  const std::string name(arg + 2, equals != nullptr ? static_cast<std::size_t>(equals - arg - 2)
                                                    : std::strlen(arg + 2));
  for (const char* const* o = command.options; *o != nullptr; ++o) {
    const std::string option = *o;
    const bool takesValue = option.back() == '=';
    if ((takesValue ? option.substr(0, option.size() - 1) : option) != name) continue;
    const char* value = nullptr;
    if (takesValue) {
      if (equals != nullptr) {
        value = equals + 1;
      } else if (*i + 1 < argc) {
        value = argv[++*i];
      } else {
        return UsageError("option '%s' needs a value", OptionName(arg).c_str());
      }
    } else if (equals != nullptr) {
      return UsageError("option '--%s' takes no value", name.c_str());
    }
    if (name == "extra") args->extra = value;
    if (name == "key-file" || name == "from-key-file") args->keyFile = value;
    if (name == "password-stdin") args->fromStdin = true;
    if (name == "password-file") args->passwordFile = value;
    if (name == "mkdir") args->makeFolders = true;
    if (name == "wait") {
      char* end = nullptr;
      args->waitSeconds = std::strtod(value, &end);
      if (end == value || *end != 0 || !(args->waitSeconds >= 0) || args->waitSeconds > 86400) {
        return UsageError("%s", "--wait takes a number of seconds from 0 to 86400");
      }
    }
    if (name == "allow-empty-password") args->allowEmpty = true;
    if (name == "json") args->json = true;
    return -1;
  }
  return UsageError("unknown option '%s'", OptionName(arg).c_str());
}

int RunCommand(const Command& command, const char* path, int argc, char** argv) {
  Arguments args;
  bool options = true;
  for (int i = 0; i < argc; ++i) {
    if (options && std::strcmp(argv[i], "--") == 0) {
      options = false;
    } else if (options && argv[i][0] == '-' && argv[i][1] != 0) {
      const int taken = TakeOption(command, argc, argv, &i, &args);
      if (taken >= 0) return taken;
    } else if (args.count < command.maxPositional) {
      args.positional[args.count++] = argv[i];
    } else if (command.manyFiles) {
      args.files.push_back(argv[i]);
    } else {
      std::string message = std::string(command.name) + " takes " +
                            (command.maxPositional == 0 ? "no arguments" : command.positionalUsage);
      if (std::strcmp(command.name, "save") == 0 || std::strcmp(command.name, "verify") == 0) {
        message += "; the password is never an argument";
      }
      return UsageError("%s", message.c_str());
    }
  }
  if (args.count < command.minPositional) {
    return UsageError("%s", (std::string(command.name) + " takes " + command.positionalUsage +
                             ": " + (args.count == 0 ? "USER is missing" : "EXTRA is missing"))
                                .c_str());
  }
  if (std::strcmp(command.name, "rekey") == 0 && args.keyFile == nullptr) {
    return UsageError("%s", "rekey needs --from-key-file KEYFILE");
  }
  if (args.passwordFile != nullptr && args.fromStdin) {
    return UsageError("%s", "give --password-stdin or --password-file, not both");
  }
  if (args.files.empty()) {
    if (path == nullptr || path[0] == 0) {
      return UsageError("%s", "no credential file: give --file PATH or set CREDSTORE_FILE");
    }
    args.files.push_back(path);
  }
  // Every command but delete may hold a password, a digest or a key.
  if (std::strcmp(command.name, "delete") != 0) KeepSecretsOutOfDumps();
  for (const char* file : args.files) {
    if (std::strlen(file) >= 260) {
      return UsageError("%s: the path is 260 bytes or longer", Printable(file).c_str());
    }
  }
  // Each file on its own, all or nothing each; the exit status is the worst.
  int worst = kSuccess, failed = 0;
  for (const char* file : args.files) {
    SetCredentialFilePath(file);
    const int status = command.run(file, args);
    if (status != kSuccess) ++failed;
    if (status > worst) worst = status;
  }
  if (args.files.size() > 1) {
    std::fprintf(stderr, "credstore: %s: %zu of %zu files done%s\n", command.name,
                 args.files.size() - static_cast<std::size_t>(failed), args.files.size(),
                 failed == 0 ? "" : (", " + std::to_string(failed) + " not").c_str());
  }
  return worst;
}

int Main(int argc, char** argv) {
  const char* path = std::getenv("CREDSTORE_FILE");
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      std::fputs(kMainHelp, stdout);
      return kSuccess;
    }
    if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
      std::printf("credstore %s (body key fingerprint %s)\n", CREDSTORE_VERSION,
                  Fingerprint(DeploymentBodyKey()).c_str());
      return kSuccess;
    }
    if (std::strcmp(arg, "--file") == 0) {
      if (i + 1 == argc) return UsageError("option '%s' needs a value", OptionName(arg).c_str());
      path = argv[++i];
    } else if (std::strncmp(arg, "--file=", 7) == 0) {
      path = arg + 7;
    } else {
      return UsageError("unknown option '%s'", OptionName(arg).c_str());
    }
  }
  if (i == argc) return UsageError("%s", "no command given");
  if (std::strcmp(argv[i], "help") == 0) {
    const Command* about = i + 1 < argc ? FindCommand(argv[i + 1]) : nullptr;
    if (i + 1 < argc && about == nullptr) {
      return UsageError("unknown command '%s'", OptionName(argv[i + 1]).c_str());
    }
    std::fputs(about != nullptr ? about->help : kMainHelp, stdout);
    return kSuccess;
  }
  const Command* command = FindCommand(argv[i]);
  if (command == nullptr) return UsageError("unknown command '%s'", OptionName(argv[i]).c_str());
  return RunCommand(*command, path, argc - i - 1, argv + i + 1);
}

// A failed write of the output (a full disk, a closed pipe) is an error.
int Finish(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "credstore: writing the output failed: %s\n", SystemReason());
    return kError;
  }
  return status;
}

}  // namespace
}  // namespace credstore::tool

int main(int argc, char** argv) {
  credstore::tool::IgnoreBrokenPipes();
  credstore::tool::ClearSystemError();
  return credstore::tool::Finish(credstore::tool::Main(argc, argv));
}
