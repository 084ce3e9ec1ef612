// credstore load: prints the stored user ID and extra text.
#include <cstdio>

#include "command.h"
#include "credstore/credstore.h"
#include "files.h"
#include "options.h"
#include "output.h"

namespace credstore::tool {
namespace {

// Prints the user ID and extra text of a stored credential, as text lines or as one JSON object.
// MainLoad describes the options and leaves parsing and the choice of path to RunCommand, which
// calls back into RunLoad. RunLoad has the library fill two local buffers, and a failed load is
// explained by ExplainStatus, whose result is the exit status.
struct LoadWords {
  Operands operands;
  bool json = false;
  const char* keyFile = nullptr;  // format 2's key
};

int RunLoad(const char* path, const LoadWords& args) {
  char userId[kFieldSize] = "", extra[kFieldSize] = "";
  // In place before the load, so both texts are wiped on the failure return as well.
  const WipeOnExit<char[kFieldSize]> forgetUserId(userId), forgetExtra(extra);
  // A file under another key is refused by the library (OTHER_KEY).
  if (LoadCredential(userId, sizeof userId, extra, sizeof extra) != 1) return ExplainStatus(path);
  if (args.json) {
    // JsonMember supplies the name with the value, and a second _hex member for text that is not
    // valid UTF-8, so the format string holds only the braces.
    std::printf("{%s, %s}\n", JsonMember("user_id", userId).c_str(),
                JsonMember("extra", extra).c_str());
  } else {
    std::printf("user id: %s\nextra text: %s\n", Shown(userId).c_str(), Shown(extra).c_str());
  }
  return kSuccess;
}

int MainLoad(const Command& command, const Invocation& words) {
  LoadWords args;
  const Option options[] = {Flag("json", &args.json), Text("key-file", &args.keyFile)};
  return RunCommand(command, words, options, &args.operands, &args.keyFile, NoMisuse,
                    [&](const char* path) { return RunLoad(path, args); });
}

const char kUsage[] =
    "usage: credstore [--file PATH] load [--json] [--key-file KEYFILE]\n"
    "Prints the stored user ID and extra text; with --json as one JSON object\n"
    "{\"user_id\": ..., \"extra\": ...}: texts as they are, each byte that is\n"
    "not part of valid UTF-8 as \\u00XX of its value; a text that is not valid\n"
    "UTF-8 is also given byte for byte as \"user_id_hex\" or \"extra_hex\".\n"
    "A format-2 file sealed under the key in KEYFILE is read with --key-file.\n";

}  // namespace

const Command kLoadCommand = Command("load", kUsage, MainLoad);

}  // namespace credstore::tool
