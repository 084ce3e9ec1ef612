// The library as a host sees it: loaded at run time, its thirteen functions
// looked up (by name on POSIX, by ordinal on Windows) and called through
// pointers.
#ifndef CREDSTORE_TESTS_API_LOADED_API_H_
#define CREDSTORE_TESTS_API_LOADED_API_H_

#include "credstore/credstore.h"

namespace credstore::test {

struct LoadedApi {
  decltype(&::DeleteCredentialFile) DeleteCredentialFile;
  decltype(&::SaveCredential) SaveCredential;
  decltype(&::VerifyCredential) VerifyCredential;
  decltype(&::SetCredentialFilePath) SetCredentialFilePath;
  decltype(&::LoadCredential) LoadCredential;
  decltype(&::MatchUserIdAndExtra) MatchUserIdAndExtra;
  decltype(&::GetCredentialStatus) GetCredentialStatus;
  decltype(&::DescribeCredentialStatus) DescribeCredentialStatus;
  decltype(&::SetCredentialSaveFormat) SetCredentialSaveFormat;
  decltype(&::GetCredentialFileFormat) GetCredentialFileFormat;
  decltype(&::SetMinimumCredentialFormat) SetMinimumCredentialFormat;
  decltype(&::SetCredentialKeyFile) SetCredentialKeyFile;
  decltype(&::MigrateCredentialFile) MigrateCredentialFile;
  decltype(&::SetCredentialPolicy) SetCredentialPolicy;
  decltype(&::GetCredentialPolicy) GetCredentialPolicy;
  decltype(&::GetCredentialFileKdf) GetCredentialFileKdf;
};

// Loads the built shared library once per process; every pointer is set, or
// the test fails.
const LoadedApi& Api();

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_API_LOADED_API_H_
