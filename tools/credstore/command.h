// A command of the tool: its name, its usage text, what it takes after its
// name and the function that parses its words and runs it. Each command
// lives in a file of its own under commands/, with its options bound to
// its own struct there (options.h); main.cpp keeps the table of them.
#ifndef CREDSTORE_TOOLS_CREDSTORE_COMMAND_H_
#define CREDSTORE_TOOLS_CREDSTORE_COMMAND_H_

namespace credstore::tool {

constexpr int kSuccess = 0;  // success, or a match
constexpr int kNo = 1;       // no match, or a refused file
constexpr int kError = 2;    // usage or system error
constexpr int kNoFile = 3;   // no credential file (not provisioned yet)

// The words after a command's name, and what came before it.
struct Invocation {
  const char* path;  // the credential file: --file before the name, or $CREDSTORE_FILE
  bool fileGiven;    // --file came before the name
  int argc;
  char** argv;
};

struct Command;

// Parses the command's words into its own struct and runs it; the exit status.
using CommandMain = int (*)(const Command& command, const Invocation& words);

// Declared by name: Command("load", kUsage, MainLoad).Operands(1, 1, "USER")...
struct Command {
  const char* name;
  const char* help;
  CommandMain main;
  int minPositional = 0, maxPositional = 0;
  const char* positionalUsage = "";
  bool manyFiles = false;     // takes FILE... after its options
  bool asksPassword = false;  // a usage error says the password is never an argument

  constexpr Command(const char* commandName, const char* usage, CommandMain run) noexcept
      : name(commandName), help(usage), main(run) {}
  // Takes from `min` to `max` arguments, `usage` in a message ("USER").
  constexpr Command Operands(int min, int max, const char* usage) const noexcept {
    Command c = *this;
    c.minPositional = min;
    c.maxPositional = max;
    c.positionalUsage = usage;
    return c;
  }
  constexpr Command ManyFiles() const noexcept {
    Command c = *this;
    c.manyFiles = true;
    return c;
  }
  constexpr Command AsksPassword() const noexcept {
    Command c = *this;
    c.asksPassword = true;
    return c;
  }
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
extern const Command kKeyCommand;
extern const Command kHelpCommand;

// The command named `name` in main.cpp's table, or null.
const Command* FindCommand(const char* name);

// The tool's overview, for --help and a bare help.
extern const char kMainHelp[];

}  // namespace credstore::tool

#endif  // CREDSTORE_TOOLS_CREDSTORE_COMMAND_H_
