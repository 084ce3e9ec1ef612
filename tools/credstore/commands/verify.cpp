// credstore verify: checks a user ID and a password.
#include <cstdio>

#include "command.h"
#include "credstore/credstore.h"
#include "crypto/bytes.h"
#include "files.h"
#include "options.h"
#include "output.h"
#include "policy.h"
#include "refusal.h"
#include "secrets.h"
#include "terminal.h"

namespace credstore::tool {
namespace {

// The options are gathered into one VerifyWords, checked for combinations that contradict each
// other and turned into a library policy, and only then does RunVerify handle a path. RunVerify
// looks at the file without a password first, then asks for one and leaves the verdict to the
// library. SayUpgrade and ExplainStatus both work from the status that VerifyCredential leaves
// behind, so they have to follow it directly.
struct VerifyWords {
  Operands operands;
  PasswordSource password;
  const char* keyFile = nullptr;  // format 2's key
  bool upgrade = false;           // write a matched file below the policy again
  PolicyWords policy;
};

// What an upgrading verify did, on standard error: the library's status
// says whether it wrote, and what it left.
void SayUpgrade(const char* path) {
  // A status other than these two prints nothing, so a match that led to no write stays silent
  // here.
  const int status = GetCredentialStatus();
  if (status == CREDSTORE_STATUS_UPGRADED) {
    // The figures are asked of the library rather than taken from the options, which may name no
    // passes or memory at all.
    unsigned passes = 0, memory = 0;
    GetCredentialFileKdf(&passes, &memory);
    std::fprintf(stderr, "credstore: %s: upgraded to format 2 (%s)\n", Printable(path).c_str(),
                 KdfWords(passes, memory).c_str());
  } else if (status == CREDSTORE_STATUS_UPGRADE_FAILED) {
    std::fprintf(stderr, "credstore: %s: not upgraded: %s\n", Printable(path).c_str(),
                 DescribeCredentialStatus(status));
  }
}

int RunVerify(const char* path, const VerifyWords& args) {
  // A file that cannot match is explained before anybody types a password.
  {
    Parsed p = Parse(path, HostBodyKey());
    // The guard is declared after p, so it wipes p while p still exists. The inner block ends
    // before the prompt, so the file's texts do not stay in memory while someone types.
    const WipeOnExit<Parsed> forget(p);
    // The two tests differ: no copy may have been taken at all, or one was taken but is refused,
    // for example because its fields do not decode.
    if (p.state.source == CopySource::kNone || Refusal::Of(p)) {
      return Explain(path, p);
    }
  }
  char password[kPasswordCapacity];
  if (!ReadPassword(args.password, args.operands.positional[0], path, /*confirm=*/false,
                    password)) {
    // A failed read may have left part of a password in the buffer, so this path wipes it too.
    SecureWipe(password, sizeof password);
    return kError;
  }
  // Nothing from the earlier look is passed on, so the verdict is this call's alone even if the
  // file changed during the prompt.
  const int verified = VerifyCredential(args.operands.positional[0], password, nullptr);
  SecureWipe(password, sizeof password);
  if (verified == 1 && args.upgrade) SayUpgrade(path);
  // A failed upgrade does not alter the result: with a match and UPGRADE_FAILED, "not upgraded" is
  // printed and kSuccess is still returned.
  const int status = verified == 1 ? kSuccess : ExplainStatus(path);
  // The exit status says it to scripts; a person at a terminal gets a word.
  SayMatchOnTerminal(status);
  return status;
}

int MainVerify(const Command& command, const Invocation& words) {
  VerifyWords args;
  // The entries hold addresses of members of args, and the lambdas below capture args by
  // reference, so it must outlive RunCommand.
  const Option options[] = {
      Flag("password-stdin", &args.password.fromStdin),
      Text("password-file", &args.password.file),
      Text("key-file", &args.keyFile),
      Flag("upgrade", &args.upgrade),
      FormatOption(&args.policy),
      MinFormatOption(&args.policy),
      StrongOption(&args.policy),
      PassesOption(&args.policy),
      MemoryOption(&args.policy),
      ReadMinPassesOption(&args.policy),
      ReadMinMemoryOption(&args.policy),
      ReadMaxPassesOption(&args.policy),
      ReadMaxMemoryOption(&args.policy),
  };
  return RunCommand(
      command, words, options, &args.operands, &args.keyFile,
      [&]() -> const char* {
        // What saves write matters only to a verify that writes.
        if (!args.upgrade && (args.policy.format != 0 || args.policy.ProfileGiven())) {
          return "--format, --strong, --passes and --memory say what --upgrade writes: give "
                 "--upgrade";
        }
        // A format of 0 means none was given, so a bare --upgrade passes and the policy below gets
        // 2.
        if (args.upgrade && args.policy.format == 1) return "--upgrade writes format 2";
        if (const char* wrong = ProfileMisuse(args.policy)) return wrong;
        return args.password.Misuse();
      },
      [&](const char* path) {
        // The policy a host would set; without --upgrade it never writes.
        const int set = SetPolicyOrSay(
            PolicyOf(args.policy, args.upgrade ? 2 : 1,
                     args.policy.minFormat != 0 ? args.policy.minFormat : 1, args.upgrade));
        // A negative value means the policy was set. Otherwise it is the exit status, and the file
        // is not looked at.
        return set >= 0 ? set : RunVerify(path, args);
      });
}

const char kUsage[] =
    "usage: credstore [--file PATH] verify USER [--password-stdin | --password-file FILE]\n"
    "                 [--key-file KEYFILE] [--upgrade [--format 2]\n"
    "                 [--strong | --passes N --memory KIB]] [--min-format 1|2]\n"
    "                 [--read-min-passes N] [--read-min-memory KIB]\n"
    "                 [--read-max-passes N] [--read-max-memory KIB]\n"
    "Exit 0 when the file holds USER and the password, else 1 (3: no credential\n"
    "file); on a terminal it also says \"match\" or \"no match\". A format-2 file\n"
    "sealed under the key in KEYFILE is read with --key-file.\n"
    "With --upgrade, a match of a file below the policy (format 1; format 2\n"
    "under fewer passes or less memory than 2 over 19 MiB, --strong's 3 over\n"
    "64 MiB, or --passes and --memory's N over KIB KiB; or under a key that is\n"
    "not the newest of KEYFILE's ring) writes it again in format 2 under the\n"
    "policy, replacing exactly the bytes verified: standard error says\n"
    "\"upgraded to format 2 (t=N, m=KIB KiB)\", or why it was left. The exit\n"
    "status is the match's either way. A mismatch never writes.\n"
    "--min-format 2 refuses a format-1 file; the --read-* options bound the\n"
    "parameters of a format-2 file reads take (refused before any memory).\n";

}  // namespace

// RunVerify reads positional[0] without checking, so it relies on the one required operand
// declared here.
const Command kVerifyCommand =
    Command("verify", kUsage, MainVerify).Operands(1, 1, "USER").AsksPassword();

}  // namespace credstore::tool
