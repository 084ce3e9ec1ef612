// credstore match: checks a user ID and an extra text.

#include "command.h"
#include "credstore/credstore.h"
#include "files.h"
#include "output.h"

namespace credstore::tool {
namespace {

int RunMatch(const char* path, const Arguments& args) {
  const int status = MatchUserIdAndExtra(args.positional[0], args.positional[1]) == 1
                         ? kSuccess
                         : ExplainStatus(path);
  SayMatchOnTerminal(status);
  return status;
}

const char* const kOptions[] = {"key-file=", nullptr};

const char kUsage[] =
    "usage: credstore [--file PATH] match USER EXTRA [--key-file KEYFILE]\n"
    "Exit 0 when the file holds exactly USER and the extra text EXTRA, else 1\n"
    "(3: no credential file); on a terminal it also says \"match\" or \"no match\".\n"
    "A format-2 file sealed under the key in KEYFILE is read with --key-file.\n";

}  // namespace

const Command kMatchCommand = {"match", kUsage,           kOptions, 2,
                               2,       "USER and EXTRA", RunMatch, false,
                               false,   nullptr,          nullptr,  /*keyFileForLibrary=*/true};

}  // namespace credstore::tool
