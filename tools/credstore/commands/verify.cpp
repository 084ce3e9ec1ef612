// credstore verify: checks a user ID and a password.
#include <cstdio>

#include "command.h"
#include "credstore/credstore.h"
#include "crypto/bytes.h"
#include "files.h"
#include "output.h"
#include "secrets.h"
#include "terminal.h"

namespace credstore::tool {
namespace {

int RunVerify(const char* path, const Arguments& args) {
  // A file that cannot match is explained before anybody types a password.
  {
    Parsed p = Parse(path, DeploymentBodyKey());
    const WipeOnExit<Parsed> forget(p);
    char buffer[96];
    if (p.state.source == CopySource::kNone || Refusal(p, buffer) != nullptr) {
      return Explain(path, p);
    }
  }
  char password[kPasswordCapacity];
  if (!ReadPassword(args, path, /*confirm=*/false, password)) {
    SecureWipe(password, sizeof password);
    return kError;
  }
  const int verified = VerifyCredential(args.positional[0], password, nullptr);
  SecureWipe(password, sizeof password);
  const int status = verified == 1 ? kSuccess : ExplainStatus(path);
  // The exit status says it to scripts; a person at a terminal gets a word.
  SayMatchOnTerminal(status);
  return status;
}

const char* const kOptions[] = {"password-stdin", "password-file=", "key-file=", nullptr};

const char kUsage[] =
    "usage: credstore [--file PATH] verify USER [--password-stdin | --password-file FILE]\n"
    "                 [--key-file KEYFILE]\n"
    "Exit 0 when the file holds USER and the password, else 1 (3: no credential\n"
    "file); on a terminal it also says \"match\" or \"no match\". A format-2 file\n"
    "sealed under the key in KEYFILE is read with --key-file.\n";

}  // namespace

const Command kVerifyCommand = {"verify",  kUsage,  kOptions,
                                1,         1,       "USER",
                                RunVerify, false,   /*asksPassword=*/true,
                                nullptr,   nullptr, /*keyFileForLibrary=*/true};

}  // namespace credstore::tool
