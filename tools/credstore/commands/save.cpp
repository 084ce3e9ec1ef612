// credstore save: stores a credential, the password from a prompt asked
// twice, standard input or a password file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "command.h"
#include "credstore/credstore.h"
#include "crypto/bytes.h"
#include "files.h"
#include "options.h"
#include "output.h"
#include "policy.h"
#include "secrets.h"
#include "store/credential_store.h"
#include "terminal.h"

namespace credstore::tool {
namespace {

// True when no folder on the way to `path` breaks the folder rule, as far
// as they exist (`way`, the walk's verdict): no folder is made under one
// another user could change.
bool FoldersMayBeMade(const char* path, Status way) {
  if (way == Status::kUnsafeFolder || way == Status::kForeignOwner) {
    PathError(path, ("refused: " + UnsafeWay(path)).c_str());
    return false;
  }
  return true;
}

// Creates the folders of `path` that are missing, owner-only, and says
// which. False (said why) when one cannot be made.
bool MakeMissingFolders(const char* path) {
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  for (std::filesystem::path folder = std::filesystem::path(path).parent_path();
       !folder.empty() && !std::filesystem::exists(folder, error); folder = folder.parent_path()) {
    missing.push_back(folder);
    if (folder == folder.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::string folder = it->string();
    if (!MakeOwnerOnlyFolder(folder.c_str())) {
      PathError(folder.c_str(), SystemReason());
      return false;
    }
    std::fprintf(stderr, "credstore: created the folder %s (owner only)\n",
                 Printable(folder.c_str()).c_str());
  }
  return true;
}

// The words of a save, each option bound to its member below.
struct SaveWords {
  Operands operands;
  const char* extra = nullptr;
  PasswordSource password;
  bool makeFolders = false;
  double waitSeconds = 0;         // how long to retry a held file
  PolicyWords policy;             // --format, --min-format, the profile
  const char* keyFile = nullptr;  // format 2's key
};

int RunSave(const char* path, const SaveWords& args) {
  const char* userId = args.operands.positional[0];
  for (const char* text : {userId, args.extra}) {
    if (text != nullptr && std::strlen(text) > static_cast<std::size_t>(kMaxFieldText)) {
      const std::string message = std::string(text == userId ? "the user ID" : "the extra text") +
                                  " is " + std::to_string(std::strlen(text)) + " bytes; at most " +
                                  std::to_string(kMaxFieldText) + " fit";
      return UsageError("%s", message.c_str());
    }
  }
  // Everything is judged before anything is made: the folders, the file,
  // the password; only then are missing folders created.
  // A device, pipe or mailslot (Windows) is refused before anything below
  // looks at the path's folders: a pipe's server sees every open.
  const Status way = CheckPathFolders(ToolPlatform(), path, nullptr, 0);
  if (way == Status::kNotRegular) return SayStatus(path, CREDSTORE_STATUS_NOT_REGULAR, true);
  if (args.makeFolders && !FoldersMayBeMade(path, way)) return kError;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  const bool folderThere = folder.empty() || std::filesystem::is_directory(folder, error);
  if (!folderThere && !args.makeFolders) {
    std::fprintf(stderr, "credstore: %s: the folder %s does not exist (--mkdir creates it)\n",
                 Printable(path).c_str(), Printable(folder.string().c_str()).c_str());
    return kError;
  }
  // The format the file has stays unless --format says otherwise; never
  // below --min-format. --strong and --key-file are format 2's profile and
  // key, so either asks for format 2 (--format 1 with them is refused).
  // --passes and --memory are format 2's too, and win over a profile kept.
  PolicyWords policy = args.policy;
  int format = policy.format;
  int found = 0;
  if (folderThere) {
    bool foundStrong = false;
    const int unfit = CheckUpdateTarget(path, /*warnOthersRead=*/true, &found, &foundStrong);
    if (unfit >= 0) return unfit;
    if (format == 0 && found == 2) policy.strong = policy.strong || foundStrong;
  }
  if (format == 0) {
    format = found == 2 || policy.ProfileGiven() || args.keyFile != nullptr ? 2 : 1;
  }
  if (format < policy.minFormat) format = policy.minFormat;
  char password[kPasswordCapacity];
  if (!ReadPassword(args.password, userId, path, /*confirm=*/true, password) ||
      (args.makeFolders && !MakeMissingFolders(path))) {
    SecureWipe(password, sizeof password);
    return kError;
  }
  // The minimum has raised the format already; reads keep format 1's.
  const int set = SetPolicyOrSay(PolicyOf(policy, format, 1, false));
  if (set >= 0) {
    SecureWipe(password, sizeof password);
    return set;
  }
  const int saved = WhileHeld(path, args.waitSeconds,
                              [&] { return SaveCredential(userId, password, args.extra); });
  SecureWipe(password, sizeof password);
  return saved == 1 ? kSuccess : ExplainWriteFailure(path);
}

// Format 2's options go together: its profile and key need it.
const char* CheckFormat(const SaveWords& args) {
  if (const char* wrong = ProfileMisuse(args.policy)) return wrong;
  if (args.keyFile != nullptr && args.policy.format == 1) {
    return "--key-file is format 2's key (format 1 always uses this build's): give --format 2";
  }
  return args.password.Misuse();
}

int MainSave(const Command& command, const Invocation& words) {
  SaveWords args;
  const Option options[] = {
      Text("extra", &args.extra),
      Flag("password-stdin", &args.password.fromStdin),
      Text("password-file", &args.password.file),
      Flag("allow-empty-password", &args.password.allowEmpty),
      Flag("mkdir", &args.makeFolders),
      Seconds("wait", &args.waitSeconds),
      FormatOption(&args.policy),
      MinFormatOption(&args.policy),
      StrongOption(&args.policy),
      PassesOption(&args.policy),
      MemoryOption(&args.policy),
      Text("key-file", &args.keyFile),
  };
  return RunCommand(
      command, words, options, &args.operands, &args.keyFile, [&] { return CheckFormat(args); },
      [&](const char* path) { return RunSave(path, args); });
}

const char kUsage[] =
    "usage: credstore [--file PATH] save USER [--extra TEXT] [--password-stdin |\n"
    "                 --password-file FILE] [--allow-empty-password] [--mkdir]\n"
    "                 [--wait SECONDS] [--format 1|2] [--min-format 1|2]\n"
    "                 [--strong | --passes N --memory KIB] [--key-file KEYFILE]\n"
    "Stores USER, the digest of a password and TEXT (default empty). The\n"
    "password is asked for twice on the terminal, or read as one line from\n"
    "standard input with --password-stdin, or from FILE with --password-file\n"
    "(a regular file, this user's or root's, read with a warning if others may,\n"
    "as systemd's LoadCredential= gives them; reached as the credential file\n"
    "is, links of this user's or root's followed, as in a Kubernetes secret\n"
    "volume); a CR before the newline is dropped.\n"
    "An empty password is refused unless --allow-empty-password is given.\n"
    "USER and TEXT hold at most 39 bytes. The file's folder must exist, or\n"
    "with --mkdir is created (each missing folder owner-only, 0700). With\n"
    "--wait, a file held by another save or a peer is tried again for up to\n"
    "SECONDS.\n"
    "A save keeps the format of the file it replaces (format 1 for a new file)\n"
    "unless --format says which to write, and never writes one older than\n"
    "--min-format; --strong, --passes and --key-file write format 2 (with\n"
    "--format 1 they are refused). Format 2 is an Argon2id verifier (2 passes\n"
    "over 19 MiB; with --strong, or when the file has it, 3 over 64 MiB; N\n"
    "passes over KIB KiB with --passes and --memory) sealed with\n"
    "XChaCha20-Poly1305 under this build's key or, with --key-file, the key in\n"
    "KEYFILE (32 bytes, or 12 lowercase letters; owner-only).\n";

}  // namespace

const Command kSaveCommand =
    Command("save", kUsage, MainSave).Operands(1, 1, "USER").AsksPassword();

}  // namespace credstore::tool
