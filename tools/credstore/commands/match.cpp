// credstore match: checks a user ID and an extra text.

#include "command.h"
#include "credstore/credstore.h"
#include "output.h"

namespace credstore::tool {
namespace {

int RunMatch(const char* path, const Arguments& args) {
  if (MatchUserIdAndExtra(args.positional[0], args.positional[1]) == 1) return kSuccess;
  return ExplainStatus(path);
}

const char* const kOptions[] = {nullptr};

const char kUsage[] =
    "usage: credstore [--file PATH] match USER EXTRA\n"
    "Exit 0 when the file holds exactly USER and the extra text EXTRA, else 1.\n";

}  // namespace

const Command kMatchCommand = {"match", kUsage, kOptions, 2, 2, "USER and EXTRA", RunMatch};

}  // namespace credstore::tool
