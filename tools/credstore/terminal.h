// The tool's few services from the system: reading a password from the
// terminal without echo, keeping secrets out of core dumps, the mode of a
// key file, protecting a key with the system's data protection, and the
// system's text for the last error; one implementation per platform
// (terminal_posix.cpp, terminal_win32.cpp).
#ifndef CREDSTORE_TOOLS_CREDSTORE_TERMINAL_H_
#define CREDSTORE_TOOLS_CREDSTORE_TERMINAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace credstore::tool {

// How reading one line ended.
enum class LineEnd {
  kLine,        // a line, ended by a newline or by the end of input
  kNoInput,     // the input ended before any byte
  kNul,         // the line holds a NUL byte
  kTooLong,     // the line does not fit
  kNoTerminal,  // there is no terminal to ask
};

// Reads one line into `out` (terminated, at most `capacity` - 1 bytes)
// through `next`, which yields one byte and returns false at the end of
// input. A carriage return before the newline (or the end) is dropped.
template <typename NextByte>
LineEnd ReadLine(NextByte next, char* out, std::size_t capacity) {
  std::size_t n = 0;
  bool any = false, nul = false;
  for (char c; next(&c);) {
    any = true;
    if (c == '\n') break;
    if (c == 0) nul = true;
    if (n + 1 >= capacity) {
      out[0] = 0;
      return LineEnd::kTooLong;
    }
    out[n++] = c;
  }
  if (n > 0 && out[n - 1] == '\r') --n;
  out[n] = 0;
  if (!any) return LineEnd::kNoInput;
  return nul ? LineEnd::kNul : LineEnd::kLine;
}

// Shows `prompt` on the terminal and reads one line into `out` with echo
// off. Echo comes back before it returns, and also when a signal (Ctrl-C,
// Ctrl-\, Ctrl-Z, a hang-up, a kill) ends or stops the tool meanwhile: the
// terminal is restored before the signal takes its usual effect.
LineEnd ReadPasswordFromTerminal(const char* prompt, char* out, std::size_t capacity);

// From now on the process writes no core dump and cannot be dumped by a
// core pattern or read by a debugger of the same user (not dumpable), so
// a password, digest or key in memory cannot end up in one.
void KeepSecretsOutOfDumps();

// A closed output pipe makes writes fail (and the tool exit 2) rather than
// kill the tool with SIGPIPE.
void IgnoreBrokenPipes();

// What the system says of a file ReadSmallFile opened, judged on the
// descriptor it reads, never on the name again (POSIX mode bits; on
// Windows its DACL, as the library judges a credential file's: whether it
// lets anyone but the owner, SYSTEM and Administrators write it, or read
// it; the owner is left to the ACLs).
struct SmallFile {
  bool link = false;          // a symbolic link is at the name: follow it (Platform::FollowLink)
  bool regular = false;       // a regular file, not a FIFO, device or folder
  bool foreignOwner = false;  // owned by a user other than the caller or root
  bool othersWrite = false;   // group or others may write it
  bool othersRead = false;    // group or others may read it
};

// Opens `name` in `folder` (held by Platform::OpenFolder) without following
// a link there, judges what it opened, and reads a regular file whole into
// `out` with the system's own calls (no stdio buffer keeps a copy), never
// waiting on a FIFO or device: at most `capacity` bytes, their count in
// *size. False with the system's error set, or when `facts` shows a link
// or a file that is not regular (then nothing is read, and *size is -1 for
// the latter).
bool ReadSmallFile(const Folder& folder, const char* name, unsigned char* out, std::size_t capacity,
                   long* size, SmallFile* facts);

// Whether `path` itself is a symbolic link of a user other than the caller
// or root (for the words of a refusal; never for a verdict).
bool LinkOfAnotherUser(const char* path);

// The name of the user with ID `uid`, or "" when the system has none.
std::string UserName(long long uid);

// Forgets the last system error, before a call whose failure is explained.
void ClearSystemError();

// True when standard output (error) is a terminal: a person, not a
// script, reads it.
bool StdoutIsTerminal();
bool StderrIsTerminal();

// Makes one folder, readable and writable by its owner only (0700 on
// POSIX). False with the system's error set.
bool MakeOwnerOnlyFolder(const char* path);

// Makes the folder of the installation's key file. POSIX: as
// MakeOwnerOnlyFolder. Windows: with a protected DACL (nothing inherited:
// ProgramData lets Users add files and folders to every folder in it):
// SYSTEM and the Administrators every right, for the folder and what is
// made in it; its owner every right; Users read and traverse the folder
// alone, so a service of its own account reaches its key and reads who
// may change the folder. Owned by the Administrators when the caller acts
// as one. False with the system's error set.
bool MakeKeyFolder(const char* path);

// Whether the system can protect a key for this machine or user (Windows
// DPAPI); POSIX has no such thing.
bool SystemProtectsKeys();

// Protects `size` bytes with the system's data protection into *blob:
// for any process of this machine with `machine`
// (CRYPTPROTECT_LOCAL_MACHINE: a service), else for the calling user
// alone. False with the system's error set.
bool ProtectKey(const std::uint8_t* bytes, std::size_t size, bool machine,
                std::vector<std::uint8_t>* blob);

// Writes `bytes` as the file at `path`, which its owner, SYSTEM and the
// Administrators alone may open (Windows: a protected DACL of those
// three; owned by the Administrators when the caller acts as one, so a
// service of another account takes it): written whole under a name beside it (PATH.new), flushed,
// then put in place at once, replacing a file there only with `replace`. kOk; kExists when a file
// is there (or at PATH.new); else with the system's error set. POSIX: never needed (protect is
// Windows'), kFailed.
FileStatus WriteProtectedKeyFile(const char* path, const std::uint8_t* bytes, std::size_t size,
                                 bool replace);

// The system's own words for the error of the last failed call (errno's
// text, or FormatMessageA's on Windows); a fixed text when none was set.
const char* SystemErrorText();

}  // namespace credstore::tool

#endif  // CREDSTORE_TOOLS_CREDSTORE_TERMINAL_H_
