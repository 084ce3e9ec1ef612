// What a host that loads the shared library can reach: the exports of the
// version script and none of the library's own C++ names.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace credstore::test {
namespace {

TEST(SharedLibrary, InternalNamesAreNotExported) {
  void* library = dlopen(CREDSTORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name :
       {"_ZN9credstore18credentialFilePathE", "_ZN9credstore9Md5DigestEPKvjPh",
        "_ZN9credstore14SystemPlatformEv",
        "_ZN9credstore16SaveCredentialOnERNS_8PlatformERKNS_7BodyKeyEPKcS6_S6_"}) {
    EXPECT_EQ(dlsym(library, name), nullptr) << name;
  }
  dlclose(library);
}

}  // namespace
}  // namespace credstore::test
