#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Takes one option of `command` out of argv at *i; returns -1 or the exit
// status of the usage error it reported (or 0 after printing help).
int TakeOption(const Command& command, int argc, char** argv, int* i, Arguments* args,
               std::vector<std::string>* given) {
  const char* arg = argv[*i];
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
  static const char* const kEveryCommand[] = {"file=", nullptr};
  for (const char* const* o = name == "file" ? kEveryCommand : command.options; *o != nullptr;
       ++o) {
    const std::string option = *o;
    const bool takesValue = option.back() == '=';
    if ((takesValue ? option.substr(0, option.size() - 1) : option) != name) continue;
    const char* value = nullptr;
    if (takesValue) {
      if (equals != nullptr) {
        value = equals + 1;
      } else if (*i + 1 < argc) {
        value = argv[++*i];
      } else {
        return UsageError("option '%s' needs a value", OptionName(arg).c_str());
      }
    } else if (equals != nullptr) {
      return UsageError("option '--%s' takes no value", name.c_str());
    }
    // Each option with a value holds one: a second would silently win.
    if (takesValue) {
      for (const std::string& g : *given) {
        if (g == name) return UsageError("option '--%s' is given twice", name.c_str());
      }
      given->push_back(name);
    }
    if (name == "file") args->file = value;
    if (name == "extra") args->extra = value;
    if (name == "key-file") args->keyFile = value;
    if (name == "from-key-file") args->fromKeyFile = value;
    if (name == "strong") args->strong = true;
    if (name == "format") {
      if (std::strcmp(value, "1") != 0 && std::strcmp(value, "2") != 0) {
        return UsageError("%s", "--format takes 1 or 2");
      }
      args->format = value[0] - '0';
    }
    if (name == "min-format") {
      if (std::strcmp(value, "1") != 0 && std::strcmp(value, "2") != 0) {
        return UsageError("%s", "--min-format takes 1 or 2");
      }
      args->minFormat = value[0] - '0';
    }
    if (name == "password-stdin") args->fromStdin = true;
    if (name == "password-file") args->passwordFile = value;
    if (name == "mkdir") args->makeFolders = true;
    if (name == "wait") {
      char* end = nullptr;
      args->waitSeconds = std::strtod(value, &end);
      if (end == value || *end != 0 || !(args->waitSeconds >= 0) || args->waitSeconds > 86400) {
        return UsageError("%s", "--wait takes a number of seconds from 0 to 86400");
      }
    }
    if (name == "allow-empty-password") args->allowEmpty = true;
    if (name == "json") args->json = true;
    return -1;
  }
  return UsageError("unknown option '%s'", OptionName(arg).c_str());
}

}  // namespace

int RunCommand(const Command& command, const char* path, int argc, char** argv, bool fileGiven) {
  Arguments args;
  std::vector<std::string> given;
  if (fileGiven) given.emplace_back("file");
  bool options = true;
  for (int i = 0; i < argc; ++i) {
    if (options && std::strcmp(argv[i], "--") == 0) {
      options = false;
    } else if (options && argv[i][0] == '-' && argv[i][1] != 0) {
      const int taken = TakeOption(command, argc, argv, &i, &args, &given);
      if (taken >= 0) return taken;
    } else if (args.count < command.maxPositional) {
      args.positional[args.count++] = argv[i];
    } else if (command.manyFiles) {
      args.files.push_back(argv[i]);
    } else {
      std::string message = std::string(command.name) + " takes " +
                            (command.maxPositional == 0 ? "no arguments" : command.positionalUsage);
      if (command.asksPassword) message += "; the password is never an argument";
      return UsageError("%s", message.c_str());
    }
  }
  if (args.count < command.minPositional) {
    return UsageError("%s", (std::string(command.name) + " takes " + command.positionalUsage +
                             ": " + (args.count == 0 ? "USER is missing" : "EXTRA is missing"))
                                .c_str());
  }
  const char* misuse = command.check != nullptr ? command.check(args) : nullptr;
  if (misuse != nullptr) return UsageError("%s", misuse);
  if (args.passwordFile != nullptr && args.fromStdin) {
    return UsageError("%s", "give --password-stdin or --password-file, not both");
  }
  if (args.file != nullptr) path = args.file;
  if (args.files.empty()) {
    if (path == nullptr || path[0] == 0) {
      return UsageError("%s", "no credential file: give --file PATH or set CREDSTORE_FILE");
    }
    args.files.push_back(path);
  }
  // Every command may hold a password, a digest or a key.
  KeepSecretsOutOfDumps();
  // Format 2's key for the library's calls, read once under its rules.
  if (args.keyFile != nullptr && command.keyFileForLibrary &&
      SetCredentialKeyFile(args.keyFile) != 1) {
    return SayKeyFileStatus(args.keyFile, GetCredentialStatus());
  }
  for (const char* file : args.files) {
    if (std::strlen(file) >= 260) {
      return UsageError("%s: the path is 260 bytes or longer", Printable(file).c_str());
    }
  }
  // Each file on its own, all or nothing each; the exit status is the worst.
  int worst = kSuccess, failed = 0;
  for (const char* file : args.files) {
    SetCredentialFilePath(file);
    const int status = command.run(file, args);
    if (status != kSuccess) ++failed;
    if (status > worst) worst = status;
  }
  if (args.files.size() > 1) {
    std::fprintf(stderr, "credstore: %s: %zu of %zu files done%s\n", command.name,
                 args.files.size() - static_cast<std::size_t>(failed), args.files.size(),
                 failed == 0 ? "" : (", " + std::to_string(failed) + " not").c_str());
  }
  return worst;
}

}  // namespace credstore::tool
