// The command line of one command, in git's parse-options way: each command
// binds its options to the members of its own struct in a table, and that
// table parses them; its usage text names each of them (checked in debug
// builds whenever the command runs). Then the files it runs on.
#ifndef CREDSTORE_TOOLS_CREDSTORE_OPTIONS_H_
#define CREDSTORE_TOOLS_CREDSTORE_OPTIONS_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "credstore/credstore.h"

namespace credstore::tool {

// Says `format` (with `what`) and how to get help, on standard error;
// returns kError.
int UsageError(const char* format, const char* what);

// An option as it may be named in a message: without a value after '='
// (which may be a password typed in the wrong place), escaped.
std::string OptionName(const char* arg);

// What an option's value is, and the member it is kept in.
enum class OptionKind {
  kFlag,     // no value: a bool, set
  kText,     // a const char*, the value as given
  kFormat,   // an int: 1 or 2
  kSeconds,  // a double: 0 to 86400
  kCount,    // an unsigned int: 1 to 4294967295
};

struct Option {
  const char* name;  // without the leading "--"
  OptionKind kind;
  void* member;
};

inline Option Flag(const char* name, bool* member) { return {name, OptionKind::kFlag, member}; }
inline Option Text(const char* name, const char** member) {
  return {name, OptionKind::kText, member};
}
inline Option FormatNumber(const char* name, int* member) {
  return {name, OptionKind::kFormat, member};
}
inline Option Seconds(const char* name, double* member) {
  return {name, OptionKind::kSeconds, member};
}
inline Option Count(const char* name, unsigned* member) {
  return {name, OptionKind::kCount, member};
}

// The words of a command that are not options.
struct Operands {
  const char* positional[4] = {};
  int count = 0;
  std::vector<const char*> files;  // FILE... of the commands that take several
  const char* file = nullptr;      // --file after the command's name
};

// Takes the options of `command` (the `count` of `options`, --file too)
// and its operands from `words` into their members and `operands`: -1 to
// go on, else the exit status (0 after printing its help). An option with
// a value given twice is a usage error, --file too when it came before
// the command's name.
int ParseCommandLine(const Command& command, const Invocation& words, const Option* options,
                     std::size_t count, Operands* operands);

// Once parsed and judged: the files to run on (`operands`' FILE..., else
// its --file, else the path before the name), the key file the library's
// calls use (`libraryKeyFile`, when the command has one) set: -1 to go
// on, else the exit status said.
int PrepareFiles(const Invocation& words, Operands* operands, const char* libraryKeyFile);

// Says how many of several files were done (nothing for one).
void SayFilesDone(const Command& command, std::size_t files, int failed);

// A command's whole run: parses `words` with `options` (bound to the
// command's own struct), asks `misuse` for a usage error its options make
// (or null), and runs `run` on each file, all or nothing each; the worst
// exit status. `libraryKeyFile` is read once the words are parsed.
template <std::size_t N, typename Misuse, typename Run>
int RunCommand(const Command& command, const Invocation& words, const Option (&options)[N],
               Operands* operands, const char* const* libraryKeyFile, Misuse misuse, Run run) {
  int status = ParseCommandLine(command, words, options, N, operands);
  if (status >= 0) return status;
  if (const char* wrong = misuse()) return UsageError("%s", wrong);
  status = PrepareFiles(words, operands, libraryKeyFile != nullptr ? *libraryKeyFile : nullptr);
  if (status >= 0) return status;
  int worst = kSuccess, failed = 0;
  for (const char* file : operands->files) {
    SetCredentialFilePath(file);
    const int result = run(file);
    if (result != kSuccess) ++failed;
    if (result > worst) worst = result;
  }
  SayFilesDone(command, operands->files.size(), failed);
  return worst;
}

// For commands whose options make no usage error of their own.
inline const char* NoMisuse() { return nullptr; }

}  // namespace credstore::tool

#endif  // CREDSTORE_TOOLS_CREDSTORE_OPTIONS_H_
