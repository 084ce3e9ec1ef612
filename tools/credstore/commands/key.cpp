// credstore key: shows the keys of a key file (or the installation's) by
// their identifiers, never their bytes, and on Windows protects a key file
// with DPAPI for this machine or this user.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "credstore_installation.h"
#include "crypto/bytes.h"
#include "files.h"
#include "options.h"
#include "output.h"
#include "secrets.h"
#include "store/key_source.h"
#include "terminal.h"

namespace credstore::tool {
namespace {

// Lists the keys of a ring by identifier, or wraps a key file with DPAPI and writes the result.
// MainKey parses the words into a KeyWords, settles which of the two was asked for and refuses
// options that belong to the other. RunShow finds a ring, in the named file or the installation,
// and hands it to Show, which gathers facts before printing so that the JSON and the text come
// from one list. RunProtect works in a fixed order: read, check, wrap, write, read back. Both
// runners call KeepSecretsOutOfDumps before key bytes enter memory.
struct KeyWords {
  Operands operands;
  bool json = false;
  bool machine = false;
  bool user = false;
  bool force = false;
  const char* out = nullptr;
};

// One key of the ring as facts, each in both forms.
struct KeyFacts {
  std::vector<std::pair<std::string, std::string>> facts;  // {json, text}
  void Add(std::string json, std::string text) {
    facts.emplace_back(std::move(json), std::move(text));
  }
};

// Adds the quotes and escapes nothing, so it suits only text without quotes, backslashes or
// control characters; the path in Show goes through Json instead.
std::string Quoted(const std::string& hex) { return "\"" + hex + "\""; }

// The ring, newest first: the key saves seal under, each key's
// identifiers (what a format-2 file names it by) and, for the text key
// that keys format 1, its fingerprint.
int Show(const char* where, const KeyRing& ring, bool json) {
  // The index of the first text key, or -1 when the ring has none. In a ring of a 32-byte key
  // followed by two text keys it is 1, so the fingerprint below is printed for key 1 and not for
  // key 2.
  const int bodyKey = [&] {
    for (std::int32_t i = 0; i < ring.count(); ++i) {
      if (ring.key(i).text != 0) return i;
    }
    return -1;
  }();
  std::vector<KeyFacts> keys(static_cast<std::size_t>(ring.count()));
  for (std::int32_t i = 0; i < ring.count(); ++i) {
    const SealingKey& key = ring.key(i);
    KeyFacts& k = keys[static_cast<std::size_t>(i)];
    // Made for a text key too, but shown only for a 32-byte one.
    const std::string id = Hex(key.asGiven.id, kKeyIdSize);
    // Each fact is a whole JSON member and a whole text line, without separators; the order of the
    // Add calls is the order of both outputs.
    k.Add("\"index\": " + std::to_string(i), "key " + std::to_string(i) + ":");
    k.Add(std::string("\"kind\": ") + (key.text != 0 ? "\"text\"" : "\"32-byte\""),
          key.text != 0 ? "  kind: text (12 letters)" : "  kind: 32-byte");
    k.Add("\"seals\": " + Json(i == 0),
          i == 0 ? "  seals: yes, saves seal under it" : "  seals: no, it opens files only");
    if (key.text == 0) {
      k.Add("\"id\": " + Quoted(id), "  id: " + id);
      // A 32-byte key ends here: the stretched form and the format 1 fingerprint below concern
      // text keys alone.
      continue;
    }
    // Not the 1.2.0 form's identifier: a guess at the letters is checked
    // against it with one SHA-256, where the stretched form's costs the
    // guess its Argon2id.
    const KeyBytes* stretched = nullptr;
    if (ring.KeyOfForm(i, kKeyStretched, &stretched) == Status::kOk) {
      const std::string form1 = Hex(stretched->id, kKeyIdSize);
      k.Add("\"id_form1\": " + Quoted(form1),
            "  id (form 1, stretched, what saves write): " + form1);
    } else {
      // A failed stretch does not fail the command: the member is null, the other facts and keys
      // are still shown, and the exit status stays that of success.
      k.Add("\"id_form1\": null", "  id (form 1): not made: no memory for the 64 MiB stretch");
    }
    if (i == bodyKey && ring.HasBody()) {
      const std::string fingerprint = Fingerprint(ring.body());
      k.Add("\"body_key_fingerprint\": " + Quoted(fingerprint),
            "  format 1: body key fingerprint " + fingerprint +
                (BuildHasKey() ? " (on a public build; this build keeps its own)"
                               : " (the key format 1 uses)"));
    }
  }
  if (json) {
    // The path goes through Json because a Windows path holds backslashes, which a JSON string
    // must escape.
    std::string out = "{\"key_file\": " + Json(where) + ", \"keys\": [";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // The separator goes before each key but the first, as it does for the facts inside, so no
      // comma trails: two keys come out as {a, b}, {c, d}.
      out += i == 0 ? "{" : ", {";
      for (std::size_t f = 0; f < keys[i].facts.size(); ++f) {
        out += (f == 0 ? "" : ", ") + keys[i].facts[f].first;
      }
      out += "}";
    }
    std::printf("%s]}\n", out.c_str());
    return kSuccess;
  }
  std::printf("key file: %s\n", Printable(where).c_str());
  for (const KeyFacts& k : keys) {
    for (const auto& fact : k.facts) std::printf("%s\n", fact.second.c_str());
  }
  return kSuccess;
}

// With a file named, the installation is not consulted, even when that file fails to load.
int RunShow(const char* keyFile, bool json) {
  KeepSecretsOutOfDumps();
  if (keyFile != nullptr) {
    FileKeys keys;
    if (!LoadKeyFile(keyFile, &keys)) return kError;
    return Show(keyFile, keys.ring, json);
  }
  KeyRing ring;
  char where[kKeyPathCapacity] = "";
  const Status status = InstalledKeyRing(ToolPlatform(), &ring, where);
  // Kept apart from the other failures, which go to SayKeyFileStatus, so that a script can tell by
  // exit status 3 that no key is installed.
  if (status == Status::kNoKey) {
    std::fprintf(stderr, "credstore: no key installed (looked at %s)\n", CREDSTORE_KEY_PLACES);
    return kNoFile;
  }
  if (status != Status::kOk) return SayKeyFileStatus(where, static_cast<int>(status));
  return Show(where, ring, json);
}

// Reads KEYFILE as a key file (a ring, or a blob the system opens, so a
// key moves from one scope to the other), protects its bytes and writes
// the blob; then reads it back as a host would.
int RunProtect(const char* keyFile, const KeyWords& args) {
  KeepSecretsOutOfDumps();
  std::uint8_t bytes[kMaxKeyFileSize];
  // Declared before the read so that the early returns below also wipe the plain key bytes.
  const WipeOnExit<std::uint8_t[kMaxKeyFileSize]> forget(bytes);
  std::int32_t n = 0;
  Status read = ReadKeyFile(ToolPlatform(), keyFile, bytes, &n);
  KeyRing ring;
  // The ring is parsed only to check the bytes; the bytes themselves are what gets wrapped.
  // Without this check, a file that holds no keys would be wrapped and written, and refused only
  // at the read back.
  if (read == Status::kOk &&
      !KeyRingFromFileBytes(bytes, static_cast<std::size_t>(n), nullptr, &ring)) {
    read = Status::kKeyFileRefused;
  }
  if (read != Status::kOk) return SayKeyFileStatus(keyFile, static_cast<int>(read));
  char installed[kKeyPathCapacity] = "";
  const char* out = args.out;
  if (out == nullptr) {
    if (!ToolPlatform().InstalledKeyFile(0, installed, sizeof installed)) {
      return PathError(CREDSTORE_KEY_PLACES, "the system names no such folder; give --out PATH");
    }
    // Points into the local array, which lives until the function returns, past the last use of
    // out.
    out = installed;
    // The installation's folder, made when missing; one that cannot be
    // made fails the write below, in the system's words.
    const std::string path(installed);
    // Cuts at the last separator of either kind: C:\ProgramData\credstore\key gives
    // C:\ProgramData\credstore.
    MakeKeyFolder(path.substr(0, path.find_last_of("\\/")).c_str());
  }
  std::vector<std::uint8_t> blob;
  // Wrapping and the size check come before the write, so a failure in either leaves a file
  // already at the destination untouched.
  if (!ProtectKey(bytes, static_cast<std::size_t>(n), args.machine, &blob)) {
    return PathError(keyFile,
                     (std::string("the system would not protect it: ") + SystemReason()).c_str());
  }
  // The blob is larger than what it wraps, so a key file within the limit can exceed it once
  // protected.
  if (blob.size() > static_cast<std::size_t>(kMaxKeyFileSize)) {
    return PathError(
        keyFile, ("protected, it takes " + std::to_string(blob.size()) + " bytes, over the " +
                  std::to_string(kMaxKeyFileSize) + " a key file may hold: keep fewer keys in it")
                     .c_str());
  }
  const FileStatus written =
      WriteProtectedKeyFile(out, blob.data(), blob.size(), /*replace=*/args.force);
  if (written == FileStatus::kExists) {
    return PathError(out, "a file is there already (or its .new): give --force to replace it");
  }
  if (written != FileStatus::kOk) return PathError(out, SystemReason());
  KeyRing back;
  // A failure here is reported after the write, so the new file stays in place. The count printed
  // below comes from this ring, and so tells what the written file holds.
  const Status again = KeyRingFromKeyFile(ToolPlatform(), out, nullptr, &back);
  if (again != Status::kOk) return SayKeyFileStatus(out, static_cast<int>(again));
  std::printf("credstore: %s: %d %s of %s, protected for %s\n", Printable(out).c_str(),
              back.count(), back.count() == 1 ? "key" : "keys", Printable(keyFile).c_str(),
              args.machine ? "this machine (any of its services)" : "this user alone");
  return kSuccess;
}

int MainKey(const Command& command, const Invocation& words) {
  KeyWords args;
  const Option options[] = {Flag("json", &args.json), Flag("machine", &args.machine),
                            Flag("user", &args.user), Flag("force", &args.force),
                            Text("out", &args.out)};
  // A result of zero or more is the exit status to leave with; a negative one means the words
  // parsed and the command goes on.
  const int parsed = ParseCommandLine(command, words, options, std::size(options), &args.operands);
  if (parsed >= 0) return parsed;
  const Operands& o = args.operands;
  const bool protect = o.count > 0 && std::strcmp(o.positional[0], "protect") == 0;
  const bool show = o.count > 0 && std::strcmp(o.positional[0], "show") == 0;
  // The subcommand word is optional, and a first word that is neither is taken as show's KEYFILE.
  // "key k" gives first 0 and keyFile "k"; "key protect k" gives first 1 and the same file; "key
  // show" leaves keyFile null.
  const int first = protect || show ? 1 : 0;
  // The command's registration admits two operands for the sake of the subcommand word, so "key a
  // b" gets past the parser and is caught here: 2 - 0 is over 1.
  if (o.count - first > 1) return UsageError("%s", "key takes one KEYFILE");
  const char* keyFile = o.count > first ? o.positional[first] : nullptr;
  if (!protect) {
    // The parser knows one set of options for the whole command, so each subcommand has to refuse
    // the other's itself.
    if (args.machine || args.user || args.force || args.out != nullptr) {
      return UsageError("%s", "--machine, --user, --out and --force are key protect's");
    }
    return RunShow(keyFile, args.json);
  }
  if (args.json) return UsageError("%s", "--json is key show's");
  // Asked before the remaining words are checked, so a system without DPAPI explains what to do
  // instead of complaining about a missing --machine or --user.
  if (!SystemProtectsKeys()) {
    std::fprintf(
        stderr,
        "credstore: key protect: DPAPI is Windows'; here the key file itself is "
        "installed, readable by its owner alone (looked for at %s): a systemd service "
        "takes it as its credential credstore-key (LoadCredential=credstore-key:KEYFILE)\n",
        CREDSTORE_KEY_PLACES);
    return kError;
  }
  // Equality catches both mistakes, neither given and both given. Past this point args.machine
  // alone tells the scope, which is why RunProtect never looks at args.user.
  if (args.machine == args.user) {
    return UsageError("%s", "key protect takes one of --machine and --user");
  }
  if (keyFile == nullptr) return UsageError("%s", "key protect needs KEYFILE");
  return RunProtect(keyFile, args);
}

const char kUsage[] =
    "usage: credstore key [show] [--json] [KEYFILE]\n"
    "       | key protect --machine|--user [--out PATH] [--force] KEYFILE\n"
    "Shows the keys of KEYFILE, or of the installation's key file, newest\n"
    "first: each one's kind (text or 32-byte), its identifier as format-2\n"
    "files name it (a text key's stretched form 1, which saves write), which one\n"
    "saves seal under, and the body key fingerprint of the text key format 1\n"
    "takes on a public build. Never a key's bytes. --json prints the same as\n"
    "one object.\n"
    "protect (Windows) wraps KEYFILE's keys with DPAPI: --machine for any\n"
    "process of this machine (a service), --user for this user alone (a\n"
    "desktop host). The blob goes to PATH, by default the installation's\n"
    "key file (%ProgramData%\\credstore\\key, its folder made), which only\n"
    "its owner, SYSTEM and the Administrators may open; an existing file is\n"
    "replaced only with --force. On Linux DPAPI is not there: install the\n"
    "key file itself or as a systemd credential.\n"
    "Exit status: 0 shown or written, 2 a refused key file or an error, 3 no\n"
    "installed key.\n";

}  // namespace

const Command kKeyCommand =
    Command("key", kUsage, MainKey).Operands(0, 2, "[show|protect] [KEYFILE]");

}  // namespace credstore::tool
