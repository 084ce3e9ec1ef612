// credstore: provisions, checks and explains a credential file from a shell.
// Save, verify, load, match and delete go through the library's public
// operations, so the tool sees exactly what a host sees; inspect and rekey
// use the store's own parser and writer (files.h). This file is the entry:
// the global options, the table of commands (one file each in commands/),
// dispatch and the exit status.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command.h"
#include "options.h"
#include "output.h"
#include "store/credential_image.h"
#include "store/key_source.h"
#include "terminal.h"

namespace credstore::tool {

namespace {

// A new command is a file in commands/ and a line here.
const Command* const kCommands[] = {
    &kSaveCommand,    &kVerifyCommand, &kLoadCommand,    &kMatchCommand, &kDeleteCommand,
    &kInspectCommand, &kRekeyCommand,  &kMigrateCommand, &kKeyCommand,   &kHelpCommand,
};

}  // namespace

const Command* FindCommand(const char* name) {
  for (const Command* c : kCommands) {
    if (std::strcmp(name, c->name) == 0) return c;
  }
  return nullptr;
}

namespace {

int Main(int argc, char** argv) {
  const char* path = std::getenv("CREDSTORE_FILE");
  bool fileGiven = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      std::fputs(kMainHelp, stdout);
      return kSuccess;
    }
    if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
      if (BuildHasKey()) {
        std::printf("credstore %s (body key fingerprint %s)\n", CREDSTORE_VERSION,
                    Fingerprint(DeploymentBodyKey()).c_str());
      } else {
        std::printf("credstore %s (a public build: keys from the installation)\n",
                    CREDSTORE_VERSION);
      }
      return kSuccess;
    }
    const bool file = std::strcmp(arg, "--file") == 0 || std::strncmp(arg, "--file=", 7) == 0;
    if (file && fileGiven) return UsageError("%s", "option '--file' is given twice");
    if (std::strcmp(arg, "--file") == 0) {
      if (i + 1 == argc) return UsageError("option '%s' needs a value", OptionName(arg).c_str());
      path = argv[++i];
    } else if (std::strncmp(arg, "--file=", 7) == 0) {
      path = arg + 7;
    } else {
      return UsageError("unknown option '%s'", OptionName(arg).c_str());
    }
    fileGiven = true;
  }
  if (i == argc) return UsageError("%s", "no command given");
  const Command* command = FindCommand(argv[i]);
  if (command == nullptr) return UsageError("unknown command '%s'", OptionName(argv[i]).c_str());
  return command->main(*command, {path, fileGiven, argc - i - 1, argv + i + 1});
}

// A failed write of the output (a full disk, a closed pipe) is an error.
int Finish(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "credstore: writing the output failed: %s\n", SystemReason());
    return kError;
  }
  return status;
}

}  // namespace
}  // namespace credstore::tool

int main(int argc, char** argv) {
  credstore::tool::IgnoreBrokenPipes();
  credstore::tool::ClearSystemError();
  return credstore::tool::Finish(credstore::tool::Main(argc, argv));
}
