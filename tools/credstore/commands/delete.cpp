// credstore delete: deletes credential files, as the library does.

#include "command.h"
#include "credstore/credstore.h"
#include "files.h"
#include "options.h"
#include "output.h"

namespace credstore::tool {
namespace {

struct DeleteWords {
  Operands operands;
  double waitSeconds = 0;  // how long to retry a held file
};

int RunDelete(const char* path, const DeleteWords& args) {
  // Said as a save says it: another user's file is that, not just a
  // permission the system denied.
  const int unfit = CheckUpdateTarget(path, /*warnOthersRead=*/false);
  if (unfit >= 0) return unfit;
  const int deleted = WhileHeld(path, args.waitSeconds, [] { return DeleteCredentialFile(); });
  return deleted == 1 ? kSuccess : ExplainWriteFailure(path);
}

int MainDelete(const Command& command, const Invocation& words) {
  DeleteWords args;
  const Option options[] = {Seconds("wait", &args.waitSeconds)};
  return RunCommand(command, words, options, &args.operands, nullptr, NoMisuse,
                    [&](const char* path) { return RunDelete(path, args); });
}

const char kUsage[] =
    "usage: credstore [--file PATH] delete [--wait SECONDS] [FILE...]\n"
    "Deletes the credential file (or each FILE): only a file a save would\n"
    "replace. With --wait, a file held by another save or a peer is tried\n"
    "again for up to SECONDS.\n";

}  // namespace

const Command kDeleteCommand = Command("delete", kUsage, MainDelete).ManyFiles();

}  // namespace credstore::tool
