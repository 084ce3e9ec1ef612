// The tests' own body key, the same text as the test presets configure.
#ifndef CREDSTORE_TESTS_SUPPORT_TEST_KEY_H_
#define CREDSTORE_TESTS_SUPPORT_TEST_KEY_H_

#include "store/credential_store.h"

namespace credstore::test {

inline constexpr std::uint8_t kTestKeyBytes[12] = {'z', 'e', 'n', 'd', 'o', 'p',
                                                   'a', 'x', 'i', 'l', 'u', 'm'};
inline constexpr BodyKey kTestKey = ScheduleBlowfishKey(kTestKeyBytes, 12);

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_TEST_KEY_H_
