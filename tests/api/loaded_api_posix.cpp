#include <dlfcn.h>
#include <gtest/gtest.h>

#include "api/loaded_api.h"

namespace credstore::test {

namespace {

void* Library() {
  static void* handle = dlopen(CREDSTORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

template <typename F>
void Find(F*& f, const char* name) {
  f = reinterpret_cast<F*>(dlsym(Library(), name));
  if (f == nullptr) ADD_FAILURE() << name << " is not exported";
}

}  // namespace

const LoadedApi& Api() {
  static const LoadedApi api = [] {
    if (Library() == nullptr) ADD_FAILURE() << "dlopen: " << dlerror();
    LoadedApi a{};
    Find(a.DeleteCredentialFile, "DeleteCredentialFile");
    Find(a.SaveCredential, "SaveCredential");
    Find(a.VerifyCredential, "VerifyCredential");
    Find(a.SetCredentialFilePath, "SetCredentialFilePath");
    Find(a.LoadCredential, "LoadCredential");
    Find(a.MatchUserIdAndExtra, "MatchUserIdAndExtra");
    return a;
  }();
  return api;
}

TEST(SharedLibrary, InternalNamesAreNotExported) {
  ASSERT_NE(Library(), nullptr) << dlerror();
  for (const char* name :
       {"_ZN9credstore18credentialFilePathE", "_ZN9credstore7Md5InitEPNS_10Md5ContextE",
        "_ZN9credstore14SystemPlatformEv",
        "_ZN9credstore16SaveCredentialOnERNS_8PlatformERKNS_7BodyKeyEPKcS6_S6_"}) {
    EXPECT_EQ(dlsym(Library(), name), nullptr) << name;
  }
}

}  // namespace credstore::test
