// credstore migrate: moves files to format 2 without their passwords.
#include <cstdio>

#include "command.h"
#include "credstore/credstore.h"
#include "files.h"
#include "options.h"
#include "output.h"
#include "policy.h"
#include "store/migration.h"

namespace credstore::tool {
namespace {

// The store's migration, the one MigrateCredentialFile runs: the verifier
// is made of the stored digest, so the password is not needed; the key is
// the one format 2 uses in this run (--key-file or this build's). The
// write replaces exactly what was read.
struct MigrateWords {
  Operands operands;
  const char* keyFile = nullptr;  // format 2's key
  PolicyWords policy;             // the profile, the read range
};

// Handles one file and returns its exit status. MainMigrate must have set the library's policy
// before this runs, since the parameters are read back from there and not from args.
int RunMigrate(const char* path, const MigrateWords& args) {
  Parsed p{};
  const WipeOnExit<Parsed> forget(p);
  ReadDetail detail;
  // Has the migration leave what it read in p, so that Explain can describe a failed read without
  // opening the file again.
  detail.state = &p.state;
  detail.fileReport = &p.report;
  detail.journalReport = &p.journalReport;
  // What the policy set in MainMigrate says, as the library's own
  // migration takes it: the save parameters and the read range.
  CredentialPolicy policy = {};
  // The size goes in before the call: it tells the library how large a structure it may fill.
  policy.size = sizeof policy;
  GetCredentialPolicy(&policy);
  const KdfParameters kdf = {policy.savePasses, policy.saveMemoryKiB, 1};
  KdfCaps caps = kReadKdfCaps;
  caps.minPasses = policy.readMinPasses;
  caps.minMemoryKiB = policy.readMinMemoryKiB;
  caps.maxMemoryKiB = policy.readMaxMemoryKiB;
  // The other three bounds are taken from the policy as they stand, but the upper bound on passes
  // is replaced only when the option was given, 0 meaning it was not. Otherwise the one in
  // kReadKdfCaps stays.
  if (args.policy.readMaxPasses != 0) caps.maxPasses = policy.readMaxPasses;
  MigrationTarget target;
  // The target keeps pointers to kdf and caps, so both locals have to outlive the
  // MigrateCredential call.
  target.kdf = &kdf;
  target.sealing = &KeyRingInUse();
  target.kdfCaps = &caps;
  // Starts at the read, so a failure before the migration moves on counts as a failure to read.
  MigrationStep step = MigrationStep::kRead;
  const Status status =
      MigrateCredential(ToolPlatform(), path, HostBodyKey(), target, nullptr, &step, detail);
  switch (status) {
    case Status::kOk:
      // Only a note on stderr: the file is in the wanted format, so a repeated run over the same
      // files still succeeds.
      if (step == MigrationStep::kAlready) {
        std::fprintf(stderr, "credstore: %s: already format 2\n", Printable(path).c_str());
      }
      return kSuccess;
    // The message names the options that set the bar: explicit passes are quoted with their
    // memory, and otherwise the bar came from --strong.
    case Status::kPasswordNeeded:
      std::fprintf(stderr,
                   "credstore: %s: format 2 under weaker parameters than %s asks; only a "
                   "save with the password can strengthen it\n",
                   Printable(path).c_str(),
                   args.policy.passes != 0
                       ? ("--passes/--memory (" + KdfWords(kdf.passes, kdf.memoryKiB) + ")").c_str()
                       : "--strong");
      return kNo;
    // A stored text can be one byte longer than format 2 holds, so the length printed is always
    // the limit plus one.
    case Status::kUserIdTooLong:
    case Status::kExtraTooLong:
      std::fprintf(stderr, "credstore: %s: a stored text is %d bytes; format 2 holds %d\n",
                   Printable(path).c_str(), kMaxFieldText + 1, kMaxFieldText);
      return kNo;
    case Status::kHeld:
      // The same status has two meanings. At the read step the file could not be read at all,
      // which the common ending explains; at a later step it was read but the write did not go
      // through.
      if (step == MigrationStep::kRead) break;
      std::fprintf(stderr,
                   "credstore: %s: saved again, or held, since it was read; nothing changed: try "
                   "again\n",
                   Printable(path).c_str());
      return kError;
    default:
      break;
  }
  // Explain takes its status from p, so it is stored there first. After the read step the report
  // on the file no longer explains the failure, and SayStatus speaks from the status alone.
  p.status = status;
  return step == MigrationStep::kRead ? Explain(path, p)
                                      : SayStatus(path, static_cast<int>(status), true);
}

int MainMigrate(const Command& command, const Invocation& words) {
  MigrateWords args;
  const Option options[] = {Text("key-file", &args.keyFile),   StrongOption(&args.policy),
                            PassesOption(&args.policy),        MemoryOption(&args.policy),
                            ReadMinPassesOption(&args.policy), ReadMinMemoryOption(&args.policy),
                            ReadMaxPassesOption(&args.policy), ReadMaxMemoryOption(&args.policy)};
  // Lives outside the callback, which captures it by reference, so it keeps its value from one
  // FILE to the next.
  bool policySet = false;
  return RunCommand(
      command, words, options, &args.operands, &args.keyFile,
      [&] { return ProfileMisuse(args.policy); },
      [&](const char* path) {
        // Set once, before the first file: the same for each.
        if (!policySet) {
          // Zero or more is an exit status to return, as with the parser. The flag is set only
          // after success, so no file is migrated under a policy that was refused.
          const int set = SetPolicyOrSay(PolicyOf(args.policy, 2, 1, false));
          if (set >= 0) return set;
          policySet = true;
        }
        return RunMigrate(path, args);
      });
}

const char kUsage[] =
    "usage: credstore [--file PATH] migrate [--key-file KEYFILE]\n"
    "                 [--strong | --passes N --memory KIB] [--read-min-passes N]\n"
    "                 [--read-min-memory KIB] [--read-max-passes N]\n"
    "                 [--read-max-memory KIB] [FILE...]\n"
    "Moves the file (or each FILE) from format 1 to format 2, keeping the user\n"
    "ID, the extra text and the password (its verifier is made of the stored\n"
    "digest, so no password is needed): Argon2id with 2 passes over 19 MiB\n"
    "(--strong: 3 over 64 MiB; --passes and --memory: N over KIB KiB), sealed\n"
    "under this build's key or the key in\n"
    "KEYFILE. Each file with the same all-or-nothing save as SaveCredential;\n"
    "a file saved again since it was read is left alone. A format-2 file is\n"
    "left as it is; with --strong or --passes, one under weaker parameters is\n"
    "refused (only a save with the password can strengthen it). The --read-*\n"
    "options bound the parameters of the files it reads (SetCredentialPolicy's\n"
    "read range): a file outside is refused before any memory is taken.\n";

}  // namespace

// ManyFiles lets the command take a list of FILE operands, which is why the callback above must be
// ready to run more than once.
const Command kMigrateCommand = Command("migrate", kUsage, MainMigrate).ManyFiles();

}  // namespace credstore::tool
