#include "secrets.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "credstore/credstore.h"
#include "crypto/bytes.h"
#include "files.h"
#include "output.h"
#include "store/credential_store.h"
#include "store/key_source.h"
#include "terminal.h"

namespace credstore::tool {

namespace {

// Walks `path` as the library walks the credential file's (every folder on
// the way judged, a link on the way or at the end followed only when it is
// the caller's or root's) and reads the file it leads to. False when not
// read; *way then holds the words when the way itself is refused.
bool ReadThroughWalk(const char* path, unsigned char* out, std::size_t capacity, long* n,
                     SmallFile* facts, std::string* way) {
  Platform& platform = ToolPlatform();
  ScopedFolder folder(platform);
  char name[kNameCapacity];
  *n = 0;
  *facts = SmallFile();
  FileStatus walked = platform.OpenFolder(path, folder.out(), name, nullptr, 0);
  if (walked == FileStatus::kForeignLink || walked == FileStatus::kUnsafeFolder) {
    *way = "refused: " + UnsafeWay(path);
    return false;
  }
  if (walked == FileStatus::kDevice) *n = -1;
  if (walked != FileStatus::kOk) return false;
  bool read = ReadSmallFile(folder.get(), name, out, capacity, n, facts);
  if (read || !facts->link) return read;
  // A link at the name: where it leads is judged as the walk judges.
  walked = platform.FollowLink(folder.out(), name);
  if (walked == FileStatus::kForeignLink || walked == FileStatus::kUnsafeFolder) {
    *way = std::string("refused: ") + TrustRule(walked == FileStatus::kForeignLink
                                                    ? FileTrust::kForeignLink
                                                    : FileTrust::kUnsafeFolder);
    return false;
  }
  if (walked != FileStatus::kOk) return false;
  read = ReadSmallFile(folder.get(), name, out, capacity, n, facts);
  // A link again: one put there after the first was followed.
  if (facts->link) *n = -1;
  return read;
}

// Reads a password file into `out`, its byte count in *n, judging the file
// it opened rather than the name: a regular file, reached as the library
// reaches the credential file, this user's or root's, that no other user
// may write, said in the library's words for the same facts. One others
// may read is taken with a warning: secret stores in containers mount
// files 0444 or 0440 on read-only file systems, their mode the store's
// decision, not the caller's. Says what is wrong and returns false; `out`
// is wiped then.
bool ReadPasswordFile(const char* path, unsigned char* out, std::size_t capacity, long* n) {
  SmallFile facts;
  std::string way;
  const bool read = ReadThroughWalk(path, out, capacity, n, &facts, &way);
  if (!way.empty() || (!read && *n >= 0)) {
    SecureWipe(out, capacity);
    PathError(path, way.empty() ? SystemReason() : way.c_str());
    return false;
  }
  int refused = CREDSTORE_STATUS_OK;
  if (*n < 0) {
    refused = CREDSTORE_STATUS_NOT_REGULAR;
  } else if (facts.foreignOwner) {
    refused = CREDSTORE_STATUS_FOREIGN_OWNER;
  } else if (facts.othersWrite) {
    refused = CREDSTORE_STATUS_WRITABLE_BY_OTHERS;
  } else if (facts.othersRead) {
    std::fprintf(stderr,
                 "credstore: %s: warning: group or others may read the password file; chmod 600 "
                 "it where you can\n",
                 Printable(path).c_str());
  }
  if (refused == CREDSTORE_STATUS_OK) return true;
  SecureWipe(out, capacity);
  PathError(path, Words(path, refused).c_str());
  return false;
}

}  // namespace

// Reads a key file with the library's reader (the verdict SetCredentialKeyFile
// gives, in its words): a text key keys both formats, 32 bytes format 2
// alone. The bytes pass through no stdio buffer and are wiped.
bool LoadKeyFile(const char* path, FileKeys* keys) {
  std::uint8_t key[kMaxKeyFileSize];
  std::int32_t n = 0;
  const Status read = ReadKeyFile(ToolPlatform(), path, key, &n);
  const bool ok = read == Status::kOk &&
                  KeyRingFromFileBytes(key, static_cast<std::size_t>(n), nullptr, &keys->ring);
  SecureWipe(key, sizeof key);
  if (!ok) {
    SayKeyFileStatus(path, static_cast<int>(read == Status::kOk ? Status::kKeyFileRefused : read));
  }
  return ok;
}

bool ReadPassword(const PasswordSource& source, const char* userId, const char* path, bool confirm,
                  char (&password)[kPasswordCapacity]) {
  KeepSecretsOutOfDumps();
  LineEnd end;
  if (source.file != nullptr) {
    // As a key file: a regular file its owner alone may read, one line.
    unsigned char bytes[kPasswordCapacity];
    long n = 0;
    if (!ReadPasswordFile(source.file, bytes, sizeof bytes, &n)) return false;
    long at = 0;
    end = ReadLine(
        [&](char* c) {
          if (at >= n) return false;
          *c = static_cast<char>(bytes[at++]);
          return true;
        },
        password, sizeof password);
    SecureWipe(bytes, sizeof bytes);
  } else if (source.fromStdin) {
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
    const std::string prompt =
        std::string("Password for ") + Printable(userId) + " in " + Printable(path) + ": ";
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
                   source.file != nullptr ? ": the password file is empty"
                   : source.fromStdin     ? ": standard input ended before a line"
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
  if (confirm && password[0] == 0 && !source.allowEmpty) {
    std::fprintf(stderr,
                 "credstore: the password is empty; give --allow-empty-password "
                 "to store an empty one\n");
    return false;
  }
  return true;
}

const char* PasswordSource::Misuse() const {
  return file != nullptr && fromStdin ? "give --password-stdin or --password-file, not both"
                                      : nullptr;
}

}  // namespace credstore::tool
