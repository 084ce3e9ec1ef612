// credstore match: checks a user ID and an extra text.

#include "command.h"
#include "credstore/credstore.h"
#include "files.h"
#include "options.h"
#include "output.h"

namespace credstore::tool {
namespace {

// Checks a user ID and an extra text against the stored credential and answers by exit status.
// MainMatch hands the parsing to RunCommand, which calls RunMatch with the path; the comparison
// itself is the library's.
struct MatchWords {
  Operands operands;
  const char* keyFile = nullptr;  // format 2's key
};

int RunMatch(const char* path, const MatchWords& args) {
  // Both operands exist here because kMatchCommand asks for exactly two. Any result but 1 goes to
  // ExplainStatus, which separates a mismatch from a missing file.
  const int status =
      MatchUserIdAndExtra(args.operands.positional[0], args.operands.positional[1]) == 1
          ? kSuccess
          : ExplainStatus(path);
  // Called for either outcome, and it leaves the status as it is.
  SayMatchOnTerminal(status);
  return status;
}

int MainMatch(const Command& command, const Invocation& words) {
  MatchWords args;
  const Option options[] = {Text("key-file", &args.keyFile)};
  return RunCommand(command, words, options, &args.operands, &args.keyFile, NoMisuse,
                    [&](const char* path) { return RunMatch(path, args); });
}

const char kUsage[] =
    "usage: credstore [--file PATH] match USER EXTRA [--key-file KEYFILE]\n"
    "Exit 0 when the file holds exactly USER and the extra text EXTRA, else 1\n"
    "(3: no credential file); on a terminal it also says \"match\" or \"no match\".\n"
    "A format-2 file sealed under the key in KEYFILE is read with --key-file.\n";

}  // namespace

const Command kMatchCommand = Command("match", kUsage, MainMatch).Operands(2, 2, "USER and EXTRA");

}  // namespace credstore::tool
