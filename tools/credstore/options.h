// The command line of one command: its options, from the command's own
// table, and its arguments, taken into Arguments; the usage errors.
#ifndef CREDSTORE_TOOLS_CREDSTORE_OPTIONS_H_
#define CREDSTORE_TOOLS_CREDSTORE_OPTIONS_H_

#include <string>

#include "command.h"

namespace credstore::tool {

// Says `format` (with `what`) and how to get help, on standard error;
// returns kError.
int UsageError(const char* format, const char* what);

// An option as it may be named in a message: without a value after '='
// (which may be a password typed in the wrong place), escaped.
std::string OptionName(const char* arg);

// Takes the options and arguments of `command` from the `argc` words at
// `argv`, then runs it on each file (`path` when none is named); the worst
// exit status. An option with a value given twice is a usage error, --file
// too when `fileGiven` (before the command's name).
int RunCommand(const Command& command, const char* path, int argc, char** argv,
               bool fileGiven = false);

}  // namespace credstore::tool

#endif  // CREDSTORE_TOOLS_CREDSTORE_OPTIONS_H_
