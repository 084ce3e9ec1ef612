// credstore help: the overview, or one command's usage.
#include <cstdio>

#include "command.h"
#include "options.h"

namespace credstore::tool {

const char kMainHelp[] =
    "usage: credstore [--file PATH] COMMAND [ARGS]\n"
    "\n"
    "Keeps one credential (user ID, password digest, extra text) in an\n"
    "encrypted file. PATH defaults to $CREDSTORE_FILE; --file may also come\n"
    "after the command.\n"
    "\n"
    "commands:\n"
    "  save USER [--extra TEXT] [--password-stdin | --password-file FILE]\n"
    "       [--allow-empty-password] [--mkdir] [--wait SECONDS]\n"
    "       [--format 1|2] [--strong] [--key-file K]\n"
    "                                   store a credential\n"
    "  verify USER [--password-stdin | --password-file FILE] [--key-file K]\n"
    "                                   check a user ID and password\n"
    "  load [--json] [--key-file K]     print the user ID and extra text\n"
    "  match USER EXTRA [--key-file K]  check a user ID and extra text\n"
    "  delete [--wait SECONDS] [FILE...]\n"
    "                                   delete the file, or each FILE\n"
    "  inspect [--json] [--key-file K] [FILE...]\n"
    "                                   explain the file, or why it is refused\n"
    "  rekey --from-key-file K [--key-file NEWKEY] [FILE...]\n"
    "                                   re-encrypt the file from the key in K\n"
    "                                   to this build's (or NEWKEY's)\n"
    "  migrate [--key-file K] [--strong] [FILE...]\n"
    "                                   move the file to format 2, no password\n"
    "  key [show] [--json] [KEYFILE]    show a key file's keys by their ids\n"
    "  key protect --machine|--user [--out PATH] [--force] KEYFILE\n"
    "                                   wrap a key file with DPAPI (Windows)\n"
    "  help [COMMAND]                   this text, or one command's\n"
    "\n"
    "options: -h, --help; -V, --version (with the build key's fingerprint);\n"
    "--opt=value works for every option that takes a value, given once; --\n"
    "ends options.\n"
    "\n"
    "Passwords are asked for on the terminal without echo, or read as one line\n"
    "from standard input with --password-stdin or from a file with\n"
    "--password-file; never from the command line. A signal at the prompt that\n"
    "can be caught (Ctrl-C, Ctrl-Z, a plain kill) turns echo back on first; after\n"
    "SIGKILL (kill -9) or SIGSTOP it stays off: 'stty sane' restores it.\n"
    "Exit status: 0 success or match, 1 no match or refused file, 2 usage or\n"
    "system error, 3 no credential file (on every command).\n";

namespace {

// Words after "help" beyond the command's name are not looked at.
int RunHelp(const Command&, const Invocation& words) {
  const Command* about = words.argc > 0 ? FindCommand(words.argv[0]) : nullptr;
  if (words.argc > 0 && about == nullptr) {
    return UsageError("unknown command '%s'", OptionName(words.argv[0]).c_str());
  }
  std::fputs(about != nullptr ? about->help : kMainHelp, stdout);
  return kSuccess;
}

const char kUsage[] =
    "usage: credstore help [COMMAND]\n"
    "Prints the overview of the commands, or COMMAND's usage.\n";

}  // namespace

const Command kHelpCommand = Command("help", kUsage, RunHelp).Operands(0, 1, "COMMAND");

}  // namespace credstore::tool
