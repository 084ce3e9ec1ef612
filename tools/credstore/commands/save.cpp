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
#include "secrets.h"
#include "store/credential_store.h"
#include "terminal.h"

namespace credstore::tool {
namespace {

// Whether a save could write `path`, said before a password is asked for.
int CheckSaveTarget(const char* path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    std::fprintf(stderr, "credstore: %s: the folder %s does not exist\n", Printable(path).c_str(),
                 Printable(folder.string().c_str()).c_str());
    return kError;
  }
  Parsed p = Parse(path, DeploymentBodyKey());
  const WipeOnExit<Parsed> forget(p);
  if (p.state.file.open == FileStatus::kOk && p.state.file.trust != FileTrust::kTrusted) {
    const std::string way = p.status == Status::kUnsafeFolder ? UnsafeWay(path) : "";
    std::fprintf(stderr, "credstore: %s: not written: %s\n", Printable(path).c_str(),
                 way.empty() ? TrustRule(p.state.file.trust) : way.c_str());
    return kError;
  }
  if (p.state.source == CopySource::kNone && p.state.file.open == FileStatus::kOk &&
      !p.state.file.replaceable) {
    std::fprintf(stderr,
                 "credstore: %s: not written: the file is not a credential file (it does not "
                 "start with the magic text); delete it first to replace it\n",
                 Printable(path).c_str());
    return kError;
  }
  if (p.state.file.open == FileStatus::kOk && p.state.file.secondName) {
    return PathError(path, DescribeCredentialStatus(CREDSTORE_STATUS_SECOND_NAME));
  }
  if (p.state.file.open == FileStatus::kOk && p.state.file.othersRead) {
    WarnOthersMayRead(path);
  }
  return -1;
}

// Creates the folders of `path` that are missing, owner-only, and says
// which. False (said why) when one cannot be made.
bool MakeMissingFolders(const char* path) {
  // No folder is made under one another user could change: every folder
  // before the first missing one passes the rule first.
  const Status way = CheckPathFolders(SystemPlatform(), path, nullptr, 0);
  if (way == Status::kUnsafeFolder || way == Status::kForeignOwner) {
    PathError(path, UnsafeWay(path).c_str());
    return false;
  }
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

int RunSave(const char* path, const Arguments& args) {
  const char* userId = args.positional[0];
  for (const char* text : {userId, args.extra}) {
    if (text != nullptr && std::strlen(text) > static_cast<std::size_t>(kMaxFieldText)) {
      const std::string message = std::string(text == userId ? "the user ID" : "the extra text") +
                                  " is " + std::to_string(std::strlen(text)) + " bytes; at most " +
                                  std::to_string(kMaxFieldText) + " fit";
      return UsageError("%s", message.c_str());
    }
  }
  if (args.makeFolders && !MakeMissingFolders(path)) return kError;
  const int unfit = CheckSaveTarget(path);
  if (unfit >= 0) return unfit;
  char password[kPasswordCapacity];
  if (!ReadPassword(args, path, /*confirm=*/true, password)) {
    SecureWipe(password, sizeof password);
    return kError;
  }
  const int saved = WhileHeld(path, args.waitSeconds,
                              [&] { return SaveCredential(userId, password, args.extra); });
  SecureWipe(password, sizeof password);
  return saved == 1 ? kSuccess : ExplainWriteFailure(path);
}

const char* const kOptions[] = {
    "extra=", "password-stdin", "password-file=", "allow-empty-password",
    "mkdir",  "wait=",          nullptr};

const char kUsage[] =
    "usage: credstore [--file PATH] save USER [--extra TEXT] [--password-stdin |\n"
    "                 --password-file FILE] [--allow-empty-password] [--mkdir]\n"
    "                 [--wait SECONDS]\n"
    "Stores USER, the digest of a password and TEXT (default empty). The\n"
    "password is asked for twice on the terminal, or read as one line from\n"
    "standard input with --password-stdin, or from FILE with --password-file\n"
    "(a regular file, not a link, this user's or root's, that only its owner\n"
    "may read, as systemd's LoadCredential= gives them); a CR before the\n"
    "newline is dropped.\n"
    "An empty password is refused unless --allow-empty-password is given.\n"
    "USER and TEXT hold at most 39 bytes. The file's folder must exist, or\n"
    "with --mkdir is created (each missing folder owner-only, 0700). With\n"
    "--wait, a file held by another save or a peer is tried again for up to\n"
    "SECONDS.\n";

}  // namespace

const Command kSaveCommand = {
    "save", kUsage, kOptions, 1, 1, "USER", RunSave, false, /*asksPassword=*/true};

}  // namespace credstore::tool
