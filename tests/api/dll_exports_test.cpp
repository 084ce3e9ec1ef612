// What a host that loads the DLL can reach: its operations by ordinal
// only, no names, and nothing past the last ordinal.
#include <gtest/gtest.h>
#include <windows.h>

#include "api/loaded_api.h"

namespace credstore::test {
namespace {

TEST(Dll, ExportsByOrdinalOnly) {
  const HMODULE library = ::LoadLibraryA(CREDSTORE_LIBRARY_PATH);
  ASSERT_NE(library, nullptr);
  for (const char* name :
       {"DeleteCredentialFile", "SaveCredential", "VerifyCredential", "SetCredentialFilePath",
        "LoadCredential", "MatchUserIdAndExtra", "GetCredentialStatus", "DescribeCredentialStatus",
        "SetCredentialSaveFormat", "GetCredentialFileFormat", "SetMinimumCredentialFormat",
        "SetCredentialKeyFile", "MigrateCredentialFile", "SetCredentialPolicy",
        "GetCredentialPolicy", "GetCredentialFileKdf", "_SaveCredential", "DllMain"}) {
    EXPECT_EQ(::GetProcAddress(library, name), nullptr) << name;
  }
  EXPECT_EQ(::GetProcAddress(library, MAKEINTRESOURCEA(17)), nullptr);
  Api();
}

}  // namespace
}  // namespace credstore::test
