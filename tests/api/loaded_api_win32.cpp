/*
 * Loads the DLL once and fills the table of function pointers by export ordinal. Api() does this
 * on its first call and returns the same table afterwards; a failed lookup is a test failure and
 * leaves that pointer null.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "api/loaded_api.h"

namespace credstore::test {

namespace {

HMODULE Library() {
  static HMODULE module = ::LoadLibraryA(CREDSTORE_LIBRARY_PATH);
  return module;
}

template <typename F>
void Find(F*& f, int ordinal) {
  // MAKEINTRESOURCEA puts the number where a name pointer is expected, which makes GetProcAddress
  // look up by ordinal. The numbers in Api() must therefore match the DLL's export table.
  f = reinterpret_cast<F*>(
      reinterpret_cast<void*>(::GetProcAddress(Library(), MAKEINTRESOURCEA(ordinal))));
  if (f == nullptr) ADD_FAILURE() << "no export at ordinal " << ordinal;
}

}  // namespace

const LoadedApi& Api() {
  static const LoadedApi api = [] {
    if (Library() == nullptr) ADD_FAILURE() << "LoadLibraryA failed: " << ::GetLastError();
    LoadedApi a{};
    Find(a.DeleteCredentialFile, 1);
    Find(a.SaveCredential, 2);
    Find(a.VerifyCredential, 3);
    Find(a.SetCredentialFilePath, 4);
    Find(a.LoadCredential, 5);
    Find(a.MatchUserIdAndExtra, 6);
    Find(a.GetCredentialStatus, 7);
    Find(a.DescribeCredentialStatus, 8);
    Find(a.SetCredentialSaveFormat, 9);
    Find(a.GetCredentialFileFormat, 10);
    Find(a.SetMinimumCredentialFormat, 11);
    Find(a.SetCredentialKeyFile, 12);
    Find(a.MigrateCredentialFile, 13);
    Find(a.SetCredentialPolicy, 14);
    Find(a.GetCredentialPolicy, 15);
    Find(a.GetCredentialFileKdf, 16);
    return a;
  }();
  return api;
}

}  // namespace credstore::test
