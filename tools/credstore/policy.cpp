/*
 * Turns policy options already held in PolicyWords into the CredentialPolicy the library takes,
 * and words what is wrong with them. ProfileMisuse looks only at how options combine; PolicyOf
 * resolves them without checking again, so a conflict not caught before it is settled silently,
 * explicit passes winning over strong. Numeric limits are left to the library: SetPolicyOrSay
 * learns of a breach when SetCredentialPolicy returns something other than 1.
 */
#include "policy.h"

#include <cstdio>
#include <string>

#include "credstore/credstore.h"
#include "store/format2_image.h"

namespace credstore::tool {

const char* ProfileMisuse(const PolicyWords& words) {
  // This pair check comes first so that the later ones can test passes alone: past it, passes and
  // memory are both zero or both set.
  if ((words.passes == 0) != (words.memory == 0)) {
    return "--passes and --memory go together: give both";
  }
  if (words.strong && words.passes != 0) {
    return "--strong is a profile and --passes/--memory another: give one";
  }
  if (words.strong && words.format == 1) return "--strong is format 2's profile: give --format 2";
  if (words.passes != 0 && words.format == 1) {
    return "--passes and --memory are format 2's Argon2id: give --format 2";
  }
  // With --format 1 and --min-format 2, 1 < 2 is refused. A format of 0 was not given and is not
  // compared.
  if (words.format != 0 && words.format < words.minFormat) {
    return "--format is below --min-format: a save never writes an older format than the minimum";
  }
  return nullptr;
}

CredentialPolicy PolicyOf(const PolicyWords& words, int format, int minimumFormat, bool upgrade) {
  CredentialPolicy policy = {};
  policy.size = sizeof policy;
  policy.saveFormat = format != 2                         ? CREDSTORE_FORMAT_1
                      : words.strong && words.passes == 0 ? CREDSTORE_FORMAT_2_STRONG
                                                          : CREDSTORE_FORMAT_2;
  // For format 1 both parameters stay zero from the initialiser, whatever the words hold.
  if (format == 2) {
    policy.savePasses = words.passes;
    policy.saveMemoryKiB = words.memory;
  }
  policy.readMinPasses = words.readMinPasses;
  policy.readMinMemoryKiB = words.readMinMemory;
  policy.readMaxPasses = words.readMaxPasses;
  policy.readMaxMemoryKiB = words.readMaxMemory;
  policy.minimumFormat = minimumFormat;
  policy.upgradeOnVerify = upgrade ? 1 : 0;
  return policy;
}

int SetPolicyOrSay(const CredentialPolicy& policy) {
  if (SetCredentialPolicy(&policy) == 1) return -1;
  // The library says only that it is refused; the limits it holds to are these.
  std::fprintf(stderr,
               "credstore: the library refuses these parameters: Argon2id takes at least 2 "
               "passes over %u KiB, at most %u KiB and 4 times the strong profile's work "
               "(passes times KiB), a read range whose floor is not above its ceiling, and "
               "--passes/--memory within the read range\n",
               static_cast<unsigned>(kReadKdfCaps.minMemoryKiB),
               static_cast<unsigned>(kReadKdfCaps.maxMemoryKiB));
  return kError;
}

std::string KdfWords(unsigned passes, unsigned memoryKiB) {
  return "t=" + std::to_string(passes) + ", m=" + std::to_string(memoryKiB) + " KiB";
}

}  // namespace credstore::tool
