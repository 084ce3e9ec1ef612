#include "output.h"

#include <cstdio>
#include <cstring>

#include "command.h"
#include "credstore/credstore.h"
#include "credstore_installation.h"
#include "files.h"
#include "refusal.h"
#include "store/status.h"
#include "terminal.h"

namespace credstore::tool {

namespace {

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

// The code point of the valid UTF-8 sequence of `n` bytes at `p`.
unsigned CodePoint(const unsigned char* p, int n) {
  unsigned code = n == 1 ? p[0] : p[0] & (0x7Fu >> n);
  for (int i = 1; i < n; ++i) code = (code << 6) | (p[i] & 0x3Fu);
  return code;
}

// Code points that steer a terminal or hide rather than show: the C1
// controls (U+0080-U+009F, CSI among them), and the invisible format
// characters, which can make a name read as another: the zero-width ones
// and the bidirectional marks (U+200B-U+200F), the line and paragraph
// separators, embeddings and overrides (U+2028-U+202E), the word joiner,
// invisible operators and isolates (U+2060-U+2069), and the byte order
// mark (U+FEFF).
bool Steers(unsigned code) {
  return (code >= 0x80 && code <= 0x9F) || (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x2069) || code == 0xFEFF;
}

// A path or text as it can be shown to a person: control bytes, DEL, the
// bytes 0x80-0x9F that are no part of a UTF-8 character (an 8-bit
// terminal takes 0x9B for CSI) and the code points that Steers as \xNN of
// each byte, so no name can move the cursor, colour the screen, turn its
// letters round or hide one. Other bytes stay as they are (backslashes too: they
// are Windows's folder separator).
}  // namespace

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

int PathError(const char* path, const char* message) {
  std::fprintf(stderr, "credstore: %s: %s\n", Printable(path).c_str(), message);
  return kError;
}

// The system's word for why the last call failed.
const char* SystemReason() { return SystemErrorText(); }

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
    out += std::string(", \"") + name + "_hex\": \"" + Hex(text, std::strlen(text)) + "\"";
  }
  return out;
}

std::string Hex(const void* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const auto* p = static_cast<const unsigned char*>(bytes); n-- != 0; ++p) {
    hex += kDigits[*p >> 4];
    hex += kDigits[*p & 15];
  }
  return hex;
}

std::string Fingerprint(const BodyKey& key) {
  char hex[9];
  BodyKeyFingerprint(key, hex);
  return hex;
}

// Why the library will not believe or write a file, or null when it may.
const char* TrustRule(FileTrust trust) {
  switch (trust) {
    case FileTrust::kTrusted:
      return nullptr;
    case FileTrust::kNotRegular:
      return "not a regular file";
    case FileTrust::kForeignOwner:
      return "owned by another user (only this user's or root's files are used)";
    case FileTrust::kWritableByOthers:
      return "users other than its owner may write it (its group or others: chmod go-w it)";
    case FileTrust::kPseudoFile:
      return "a pseudo file: its size is not what it holds (/proc, /sys)";
    case FileTrust::kForeignLink:
      return "a symbolic link on the way belongs to another user (only this user's or root's "
             "links are followed)";
    case FileTrust::kUnsafeFolder:
      return "a folder on the way may be changed by another user (it must belong to this user "
             "or root, and group and others may not write it unless it is sticky)";
    case FileTrust::kReadableByOthers:
      return "users other than its owner may read it (a key file is a secret)";
    case FileTrust::kUnknown:
      break;
  }
  return "its owner and mode could not be read";
}

// Which folder or link on the way to `path` is refused, and what to do,
// for a person.
std::string UnsafeWay(const char* path) {
  char fault[1024] = "";
  const Status status = CheckPathFolders(ToolPlatform(), path, fault, sizeof fault);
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

namespace {

// FOREIGN_OWNER stands for another user's file or link: which one.
std::string ForeignWords(const char* path) {
  if (CheckPathFolders(ToolPlatform(), path, nullptr, 0) == Status::kForeignOwner) {
    return UnsafeWay(path);
  }
  return TrustRule(LinkOfAnotherUser(path) ? FileTrust::kForeignLink : FileTrust::kForeignOwner);
}

}  // namespace

int SayKeyFileStatus(const char* keyFile, int status) {
  const std::string words =
      status == CREDSTORE_STATUS_NO_FILE ? "no such key file" : Words(keyFile, status);
  std::fprintf(stderr, "credstore: %s: %s\n", Printable(keyFile).c_str(), words.c_str());
  return kError;
}

std::string Words(const char* path, int status) {
  switch (status) {
    case CREDSTORE_STATUS_NO_FILE:
      return "no credential file";
    case CREDSTORE_STATUS_NO_FOLDER:
      return "no credential file: its folder does not exist";
    case CREDSTORE_STATUS_PATH_TOO_LONG:
      return "the path is too long";
    case CREDSTORE_STATUS_PERMISSION_DENIED:
      return "permission denied";
    case CREDSTORE_STATUS_HELD:
      return "held by another save or another program; try again, or give --wait SECONDS";
    case CREDSTORE_STATUS_NOT_REGULAR:
      return std::string("refused: ") + TrustRule(FileTrust::kNotRegular);
    case CREDSTORE_STATUS_FOREIGN_OWNER:
      return "refused: " + ForeignWords(path);
    case CREDSTORE_STATUS_WRITABLE_BY_OTHERS:
      return std::string("refused: ") + TrustRule(FileTrust::kWritableByOthers);
    case CREDSTORE_STATUS_UNSAFE_FOLDER:
      return "refused: " + UnsafeWay(path);
    case CREDSTORE_STATUS_NOT_CREDENTIAL_FILE:
      return "refused: not a credential file (it does not start with the magic text); delete it "
             "first to replace it";
    case CREDSTORE_STATUS_TOO_SHORT:
      return "refused: damaged: too short for a header and a body; save the credential again";
    case CREDSTORE_STATUS_DAMAGED:
      return "refused: damaged: the body does not match the header's digest; save the "
             "credential again";
    case CREDSTORE_STATUS_OTHER_KEY:
      return std::string("refused: ") + Refusal::NoTexts().words();
    case CREDSTORE_STATUS_WRITE_FAILED:
      return "writing failed: the disk is full, or a write or sync failed";
    case CREDSTORE_STATUS_READ_FAILED:
      return "reading it failed";
    case CREDSTORE_STATUS_SECOND_NAME:
      return "refused: it has a second name (a hard link), which a save or delete would change "
             "too; remove the other name";
    case CREDSTORE_STATUS_KDF_PARAMETERS_REFUSED:
    case CREDSTORE_STATUS_UNSUPPORTED_FORMAT:
    case CREDSTORE_STATUS_FORMAT_REFUSED:
      return std::string("refused: ") + Refusal::NotRead(static_cast<Status>(status)).words();
    case CREDSTORE_STATUS_KEY_FILE_REFUSED:
      return "the key file holds no key ring (exactly 32 bytes, or lines of 12 lowercase "
             "letters or 64 hex digits), is over 2048 bytes, is protected (DPAPI) for another "
             "machine or user, or others may read it (chmod 600 it)";
    case CREDSTORE_STATUS_UPGRADED:
      return "verified, and written again under the policy";
    case CREDSTORE_STATUS_UPGRADE_FAILED:
      return "verified; the file is below the policy and was left as it was (it changed since "
             "it was read, its texts do not fit format 2, or the write failed)";
    case CREDSTORE_STATUS_NO_KEY:
      return "no key: this build carries none and the installation has none for this file "
             "(looked at " CREDSTORE_KEY_PLACES
             "); install it (credstore key --help, "
             "docs/operators.md \"Installing the key\") or give --key-file";
    case CREDSTORE_STATUS_PASSWORD_NEEDED:
      return "format 2 under weaker parameters than asked: only a save with the password can "
             "strengthen it";
    default:
      break;
  }
  return "failed (status " + std::to_string(status) + ")";
}

namespace {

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
    case CREDSTORE_STATUS_KDF_PARAMETERS_REFUSED:
    case CREDSTORE_STATUS_UNSUPPORTED_FORMAT:
    case CREDSTORE_STATUS_FORMAT_REFUSED:
      return false;
    default:
      return true;
  }
}

// Says what a journal in the way is, and what to do about it; kError.
int ExplainJournalInTheWay(const char* path) {
  std::fprintf(stderr,
               "credstore: %s-journal: in the way of saves and deletes: it is not an "
               "interrupted save of this library's, or this user cannot remove it (the folder "
               "is not writable); once no save is running, its owner or an administrator "
               "should look at it and remove it\n",
               Printable(path).c_str());
  return kError;
}

}  // namespace

int SayStatus(const char* path, int status, bool update) {
  if (status == CREDSTORE_STATUS_NO_MATCH) return kNo;
  if (status == CREDSTORE_STATUS_JOURNAL_IN_THE_WAY) return ExplainJournalInTheWay(path);
  const bool missing =
      status == CREDSTORE_STATUS_NO_FILE || (!update && status == CREDSTORE_STATUS_NO_FOLDER);
  const std::string words = update && status == CREDSTORE_STATUS_NO_FOLDER
                                ? std::string("its folder does not exist")
                                : Words(path, status);
  std::fprintf(stderr, "credstore: %s: %s\n", Printable(path).c_str(), words.c_str());
  if (missing) return kNoFile;
  return update || IsSystemError(status) ? kError : kNo;
}

void SayMatchOnTerminal(int status) {
  if ((status == kSuccess || status == kNo) && StdoutIsTerminal()) {
    std::printf("%s\n", status == kSuccess ? "match" : "no match");
  }
}

int ExplainWriteFailure(const char* path) { return SayStatus(path, GetCredentialStatus(), true); }

// The file keeps its mode through a save; whoever may read it has the
// password's digest (the key can be taken from the library).
void WarnOthersMayRead(const char* path) {
  std::fprintf(stderr,
               "credstore: %s: warning: group or others may read this file, and whoever reads "
               "it can test guesses against the password offline; chmod 600 it\n",
               Printable(path).c_str());
}

}  // namespace credstore::tool
