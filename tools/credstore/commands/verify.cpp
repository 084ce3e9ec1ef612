// credstore verify: checks a user ID and a password.
#include <cstdio>

#include "command.h"
#include "credstore/credstore.h"
#include "crypto/bytes.h"
#include "files.h"
#include "options.h"
#include "output.h"
#include "refusal.h"
#include "secrets.h"
#include "terminal.h"

namespace credstore::tool {
namespace {

struct VerifyWords {
  Operands operands;
  PasswordSource password;
  const char* keyFile = nullptr;  // format 2's key
};

int RunVerify(const char* path, const VerifyWords& args) {
  // A file that cannot match is explained before anybody types a password.
  {
    Parsed p = Parse(path, HostBodyKey());
    const WipeOnExit<Parsed> forget(p);
    if (p.state.source == CopySource::kNone || Refusal::Of(p)) {
      return Explain(path, p);
    }
  }
  char password[kPasswordCapacity];
  if (!ReadPassword(args.password, args.operands.positional[0], path, /*confirm=*/false,
                    password)) {
    SecureWipe(password, sizeof password);
    return kError;
  }
  const int verified = VerifyCredential(args.operands.positional[0], password, nullptr);
  SecureWipe(password, sizeof password);
  const int status = verified == 1 ? kSuccess : ExplainStatus(path);
  // The exit status says it to scripts; a person at a terminal gets a word.
  SayMatchOnTerminal(status);
  return status;
}

int MainVerify(const Command& command, const Invocation& words) {
  VerifyWords args;
  const Option options[] = {
      Flag("password-stdin", &args.password.fromStdin),
      Text("password-file", &args.password.file),
      Text("key-file", &args.keyFile),
  };
  return RunCommand(
      command, words, options, &args.operands, &args.keyFile,
      [&] { return args.password.Misuse(); },
      [&](const char* path) { return RunVerify(path, args); });
}

const char kUsage[] =
    "usage: credstore [--file PATH] verify USER [--password-stdin | --password-file FILE]\n"
    "                 [--key-file KEYFILE]\n"
    "Exit 0 when the file holds USER and the password, else 1 (3: no credential\n"
    "file); on a terminal it also says \"match\" or \"no match\". A format-2 file\n"
    "sealed under the key in KEYFILE is read with --key-file.\n";

}  // namespace

const Command kVerifyCommand =
    Command("verify", kUsage, MainVerify).Operands(1, 1, "USER").AsksPassword();

}  // namespace credstore::tool
