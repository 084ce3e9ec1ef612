#include "options.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/operations.h"
#include "credstore/credstore.h"
#include "output.h"
#include "terminal.h"

namespace credstore::tool {

int UsageError(const char* format, const char* what) {
  std::fprintf(stderr, "credstore: ");
  std::fprintf(stderr, format, what);
  std::fprintf(stderr, "\nTry 'credstore --help'.\n");
  return kError;
}

std::string OptionName(const char* arg) {
  return Printable(std::string(arg, std::strcspn(arg, "=")).c_str());
}

namespace {

// The help is the one place a user learns the options: each the table
// parses is named there.
[[maybe_unused]] bool HelpNamesEvery(const Command& command, const Option* options,
                                     std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string named = std::string("--") + options[i].name;
    const char* at = command.help;
    while ((at = std::strstr(at, named.c_str())) != nullptr) {
      const char after = at[named.size()];
      if (after != '-' && (after < 'a' || after > 'z')) break;
      at += named.size();
    }
    if (at == nullptr) {
      std::fprintf(stderr, "credstore %s: its help does not name %s\n", command.name,
                   named.c_str());
      return false;
    }
  }
  return true;
}

// Puts `value` in the option's member, or says why it is no value for it.
int Keep(const Option& option, const char* value) {
  switch (option.kind) {
    case OptionKind::kFlag:
      *static_cast<bool*>(option.member) = true;
      return -1;
    case OptionKind::kText:
      *static_cast<const char**>(option.member) = value;
      return -1;
    case OptionKind::kFormat:
      if (std::strcmp(value, "1") != 0 && std::strcmp(value, "2") != 0) {
        return UsageError("%s", ("--" + std::string(option.name) + " takes 1 or 2").c_str());
      }
      *static_cast<int*>(option.member) = value[0] - '0';
      return -1;
    case OptionKind::kSeconds: {
      char* end = nullptr;
      double& seconds = *static_cast<double*>(option.member);
      seconds = std::strtod(value, &end);
      if (end == value || *end != 0 || !(seconds >= 0) || seconds > 86400) {
        return UsageError(
            "%s", ("--" + std::string(option.name) + " takes a number of seconds from 0 to 86400")
                      .c_str());
      }
      return -1;
    }
    case OptionKind::kCount: {
      // Digits only: strtoul would take a sign, spaces or a wrapped value.
      unsigned long long n = 0;
      const char* at = value;
      while (*at >= '0' && *at <= '9' && n <= 0xffffffffull) {
        n = n * 10 + static_cast<unsigned>(*at++ - '0');
      }
      if (at == value || *at != 0 || n == 0 || n > 0xffffffffull) {
        return UsageError(
            "%s", ("--" + std::string(option.name) + " takes a whole number from 1 to 4294967295")
                      .c_str());
      }
      *static_cast<unsigned*>(option.member) = static_cast<unsigned>(n);
      return -1;
    }
  }
  return -1;
}

// Takes one option out of the words at *i; -1, or the exit status of the
// usage error it reported (or 0 after printing help).
int TakeOption(const Command& command, const Invocation& words, const Option* options,
               std::size_t count, Operands* operands, int* i, std::vector<std::string>* given) {
  const char* arg = words.argv[*i];
  if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
    std::fputs(command.help, stdout);
    return kSuccess;
  }
  if (std::strncmp(arg, "--password", 10) == 0 && std::strcmp(arg, "--password-stdin") != 0 &&
      std::strncmp(arg, "--password-file", 15) != 0) {
    // Named without its value, which may be a password.
    const std::string name(arg, std::strcspn(arg, "="));
    return UsageError(
        "%s: passwords are not taken from the command line: use "
        "--password-stdin or the prompt",
        name.c_str());
  }
  if (arg[1] != '-') return UsageError("unknown option '%s'", OptionName(arg).c_str());
  const char* equals = std::strchr(arg, '=');
  const std::string name(arg + 2, equals != nullptr ? static_cast<std::size_t>(equals - arg - 2)
                                                    : std::strlen(arg + 2));
  // --file is every command's, before or after its name.
  const Option file = Text("file", &operands->file);
  const Option* option = name == "file" ? &file : nullptr;
  for (std::size_t o = 0; option == nullptr && o < count; ++o) {
    if (name == options[o].name) option = &options[o];
  }
  if (option == nullptr) return UsageError("unknown option '%s'", OptionName(arg).c_str());
  const bool takesValue = option->kind != OptionKind::kFlag;
  const char* value = nullptr;
  if (takesValue) {
    if (equals != nullptr) {
      value = equals + 1;
    } else if (*i + 1 < words.argc) {
      value = words.argv[++*i];
    } else {
      return UsageError("option '%s' needs a value", OptionName(arg).c_str());
    }
    // Each option with a value holds one: a second would silently win.
    for (const std::string& g : *given) {
      if (g == name) return UsageError("option '--%s' is given twice", name.c_str());
    }
    given->push_back(name);
  } else if (equals != nullptr) {
    return UsageError("option '--%s' takes no value", name.c_str());
  }
  return Keep(*option, value);
}

}  // namespace

int ParseCommandLine(const Command& command, const Invocation& words, const Option* options,
                     std::size_t count, Operands* operands) {
  assert(HelpNamesEvery(command, options, count));
  std::vector<std::string> given;
  if (words.fileGiven) given.emplace_back("file");
  bool takingOptions = true;
  for (int i = 0; i < words.argc; ++i) {
    const char* word = words.argv[i];
    if (takingOptions && std::strcmp(word, "--") == 0) {
      takingOptions = false;
    } else if (takingOptions && word[0] == '-' && word[1] != 0) {
      const int taken = TakeOption(command, words, options, count, operands, &i, &given);
      if (taken >= 0) return taken;
    } else if (operands->count < command.maxPositional) {
      operands->positional[operands->count++] = word;
    } else if (command.manyFiles) {
      operands->files.push_back(word);
    } else {
      std::string message = std::string(command.name) + " takes " +
                            (command.maxPositional == 0 ? "no arguments" : command.positionalUsage);
      if (command.asksPassword) message += "; the password is never an argument";
      return UsageError("%s", message.c_str());
    }
  }
  if (operands->count < command.minPositional) {
    return UsageError("%s", (std::string(command.name) + " takes " + command.positionalUsage +
                             ": " + (operands->count == 0 ? "USER is missing" : "EXTRA is missing"))
                                .c_str());
  }
  return -1;
}

int PrepareFiles(const Invocation& words, Operands* operands, const char* libraryKeyFile) {
  const char* path = operands->file != nullptr ? operands->file : words.path;
  if (operands->files.empty()) {
    if (path == nullptr || path[0] == 0) {
      return UsageError("%s", "no credential file: give --file PATH or set CREDSTORE_FILE");
    }
    operands->files.push_back(path);
  }
  // Every command may hold a password, a digest or a key.
  KeepSecretsOutOfDumps();
  // Format 2's key for the library's calls, read once under its rules.
  if (libraryKeyFile != nullptr && SetCredentialKeyFile(libraryKeyFile) != 1) {
    return SayKeyFileStatus(libraryKeyFile, GetCredentialStatus());
  }
  // A build without a key takes the installation's, as a host's calls do;
  // a command that needs one and finds none says so for its file.
  bool keysRead = false;
  PrepareHostKeys(SystemPlatform(), &keysRead);
  for (const char* file : operands->files) {
    if (std::strlen(file) >= 260) {
      return UsageError("%s: the path is 260 bytes or longer", Printable(file).c_str());
    }
  }
  return -1;
}

void SayFilesDone(const Command& command, std::size_t files, int failed) {
  if (files > 1) {
    std::fprintf(stderr, "credstore: %s: %zu of %zu files done%s\n", command.name,
                 files - static_cast<std::size_t>(failed), files,
                 failed == 0 ? "" : (", " + std::to_string(failed) + " not").c_str());
  }
}

}  // namespace credstore::tool
