#include "credstore_body_key.h"
#include "store/credential_image.h"
#include "store/key_source.h"

namespace credstore {

namespace {

// The key comes from the build setting through a generated header, never
// the source. Only its schedule is kept: the compiler makes it, and the
// key's letters themselves end up nowhere in the binary. A public build's
// header holds zeros, which are never used.
constexpr BodyKey MakeDeploymentSchedule() {
  constexpr std::uint8_t kKey[CREDSTORE_BODY_KEY_LENGTH] = CREDSTORE_BODY_KEY_INIT;
  return ScheduleBlowfishKey(kKey, CREDSTORE_BODY_KEY_LENGTH);
}

constexpr BodyKey kDeploymentSchedule = MakeDeploymentSchedule();

}  // namespace

const BodyKey& DeploymentBodyKey() {
  return CREDSTORE_BUILD_HAS_KEY != 0 ? kDeploymentSchedule : KeyRing::NoBodyKey();
}

}  // namespace credstore
