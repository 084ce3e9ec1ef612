// A command of the tool: its name, its usage text, the options it takes
// and the function that runs it. Each command lives in a file of its own
// under commands/; main.cpp keeps the table of them.
#ifndef CREDSTORE_TOOLS_CREDSTORE_COMMAND_H_
#define CREDSTORE_TOOLS_CREDSTORE_COMMAND_H_

#include <vector>

namespace credstore::tool {

constexpr int kSuccess = 0;  // success, or a match
constexpr int kNo = 1;       // no match, or a refused file
constexpr int kError = 2;    // usage or system error
constexpr int kNoFile = 3;   // no credential file (not provisioned yet)

// A command's arguments once its options are taken out.
struct Arguments {
  const char* positional[4] = {};
  int count = 0;
  std::vector<const char*> files;  // inspect, rekey, delete: the files to work on
  const char* file = nullptr;      // --file after the command's name
  const char* extra = nullptr;
  const char* keyFile = nullptr;      // --key-file: format 2's key (inspect: either format's)
  const char* fromKeyFile = nullptr;  // rekey: the key the files are under now
  int format = 0;                     // save: --format, 0 when not given
  int minFormat = 0;                  // save: --min-format, 0 when not given
  bool strong = false;                // save, migrate: format 2's stronger profile
  const char* passwordFile = nullptr;
  bool fromStdin = false;
  bool allowEmpty = false;
  bool json = false;
  bool makeFolders = false;
  double waitSeconds = 0;  // save, delete: how long to retry a held file
};

struct Command {
  const char* name;
  const char* help;
  const char* const* options;  // long options it takes; a trailing '=' takes a value
  int minPositional, maxPositional;
  const char* positionalUsage;
  // Runs the command on one file; its exit status.
  int (*run)(const char* path, const Arguments& args);
  bool manyFiles = false;     // takes FILE... after its options
  bool asksPassword = false;  // a usage error says the password is never an argument
  // A usage error that the options given make, or null.
  const char* (*check)(const Arguments& args) = nullptr;
  // Instead of `run`: takes the words after its name as they are, and no
  // file (help).
  int (*runAlone)(int argc, char** argv) = nullptr;
  // --key-file names format 2's key for the library's own calls.
  bool keyFileForLibrary = false;
};

// The commands, one in each file of commands/.
extern const Command kSaveCommand;
extern const Command kVerifyCommand;
extern const Command kLoadCommand;
extern const Command kMatchCommand;
extern const Command kDeleteCommand;
extern const Command kInspectCommand;
extern const Command kRekeyCommand;
extern const Command kMigrateCommand;
extern const Command kHelpCommand;

// The command named `name` in main.cpp's table, or null.
const Command* FindCommand(const char* name);

// The tool's overview, for --help and a bare help.
extern const char kMainHelp[];

}  // namespace credstore::tool

#endif  // CREDSTORE_TOOLS_CREDSTORE_COMMAND_H_
