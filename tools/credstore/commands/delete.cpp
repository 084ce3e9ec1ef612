// credstore delete: deletes credential files, as the library does.

#include "command.h"
#include "credstore/credstore.h"
#include "files.h"
#include "output.h"

namespace credstore::tool {
namespace {

int RunDelete(const char* path, const Arguments& args) {
  // Said as a save says it: another user's file is that, not just a
  // permission the system denied.
  const int unfit = CheckUpdateTarget(path, /*warnOthersRead=*/false);
  if (unfit >= 0) return unfit;
  const int deleted = WhileHeld(path, args.waitSeconds, [] { return DeleteCredentialFile(); });
  return deleted == 1 ? kSuccess : ExplainWriteFailure(path);
}

const char* const kOptions[] = {"wait=", nullptr};

const char kUsage[] =
    "usage: credstore [--file PATH] delete [--wait SECONDS] [FILE...]\n"
    "Deletes the credential file (or each FILE): only a file a save would\n"
    "replace. With --wait, a file held by another save or a peer is tried\n"
    "again for up to SECONDS.\n";

}  // namespace

const Command kDeleteCommand = {"delete", kUsage, kOptions,  0,
                                0,        "",     RunDelete, /*manyFiles=*/true};

}  // namespace credstore::tool
