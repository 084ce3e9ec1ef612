#include "credstore_body_key.h"
#include "store/credential_file.h"

namespace credstore {

namespace {
// Comes from the build setting through a generated header, never the source.
const std::uint8_t kDeploymentKey[CREDSTORE_BODY_KEY_LENGTH] = CREDSTORE_BODY_KEY_INIT;
}  // namespace

BodyKey DeploymentBodyKey() { return {kDeploymentKey, CREDSTORE_BODY_KEY_LENGTH}; }

}  // namespace credstore
