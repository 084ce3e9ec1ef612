// The library's policy as the commands take it: format 2's profile or
// explicit Argon2id parameters, the minimum format and the range reads
// take, parsed into one CredentialPolicy and set with SetCredentialPolicy.
#ifndef CREDSTORE_TOOLS_CREDSTORE_POLICY_H_
#define CREDSTORE_TOOLS_CREDSTORE_POLICY_H_

#include <string>

#include "credstore/credstore.h"
#include "options.h"

namespace credstore::tool {

// The words of the policy's options; 0 (false) when not given.
struct PolicyWords {
  int format = 0;     // --format 1|2
  int minFormat = 0;  // --min-format 1|2
  bool strong = false;
  unsigned passes = 0, memory = 0;  // --passes N --memory KIB
  unsigned readMinPasses = 0, readMinMemory = 0, readMaxPasses = 0, readMaxMemory = 0;

  // Format 2's parameters were asked for: --strong, --passes or --memory.
  bool ProfileGiven() const { return strong || passes != 0 || memory != 0; }
  bool RangeGiven() const {
    return readMinPasses != 0 || readMinMemory != 0 || readMaxPasses != 0 || readMaxMemory != 0;
  }
};

// The options binding each member, for a command's table.
inline Option FormatOption(PolicyWords* w) { return FormatNumber("format", &w->format); }
inline Option MinFormatOption(PolicyWords* w) { return FormatNumber("min-format", &w->minFormat); }
inline Option StrongOption(PolicyWords* w) { return Flag("strong", &w->strong); }
inline Option PassesOption(PolicyWords* w) { return Count("passes", &w->passes); }
inline Option MemoryOption(PolicyWords* w) { return Count("memory", &w->memory); }
inline Option ReadMinPassesOption(PolicyWords* w) {
  return Count("read-min-passes", &w->readMinPasses);
}
inline Option ReadMinMemoryOption(PolicyWords* w) {
  return Count("read-min-memory", &w->readMinMemory);
}
inline Option ReadMaxPassesOption(PolicyWords* w) {
  return Count("read-max-passes", &w->readMaxPasses);
}
inline Option ReadMaxMemoryOption(PolicyWords* w) {
  return Count("read-max-memory", &w->readMaxMemory);
}

// A usage error the profile's options make together, or null: --passes
// without --memory, --strong with them, either with --format 1, a
// --format below --min-format.
const char* ProfileMisuse(const PolicyWords& words);

// The policy the words name when saves write `format` (1 or 2; format 2
// with --strong or --passes/--memory as given), reads refuse below
// `minimumFormat`, and verifies upgrade when `upgrade`.
CredentialPolicy PolicyOf(const PolicyWords& words, int format, int minimumFormat, bool upgrade);

// Sets `policy` for the library's calls: -1 to go on, else kError after
// saying why the library refuses it.
int SetPolicyOrSay(const CredentialPolicy& policy);

// "t=3, m=65536 KiB": Argon2id's passes and memory as a line says them.
std::string KdfWords(unsigned passes, unsigned memoryKiB);

}  // namespace credstore::tool

#endif  // CREDSTORE_TOOLS_CREDSTORE_POLICY_H_
