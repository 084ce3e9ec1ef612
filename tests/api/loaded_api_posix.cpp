/*
 * Opens the library under test once and fills a table of function pointers, so that tests call it
 * through its exports. Api() builds the table on its first call: Library() opens the file, then
 * Find() looks up each name at its symbol version. A failed lookup is reported as a test failure
 * and leaves that pointer null; the lookups after it still run, so one run names each missing
 * export.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "api/loaded_api.h"

namespace credstore::test {

namespace {

void* Library() {
  // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the open and
  // not a later call.
  static void* handle = dlopen(CREDSTORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

template <typename F>
void Find(F*& f, const char* name, const char* version = "CREDSTORE_1") {
  // Bound to the version node, as a host linked against that version binds.
  f = reinterpret_cast<F*>(dlvsym(Library(), name, version));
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
    Find(a.GetCredentialStatus, "GetCredentialStatus", "CREDSTORE_1.1");
    Find(a.DescribeCredentialStatus, "DescribeCredentialStatus", "CREDSTORE_1.1");
    Find(a.SetCredentialSaveFormat, "SetCredentialSaveFormat", "CREDSTORE_1.2");
    Find(a.GetCredentialFileFormat, "GetCredentialFileFormat", "CREDSTORE_1.2");
    Find(a.SetMinimumCredentialFormat, "SetMinimumCredentialFormat", "CREDSTORE_1.2");
    Find(a.SetCredentialKeyFile, "SetCredentialKeyFile", "CREDSTORE_1.2");
    Find(a.MigrateCredentialFile, "MigrateCredentialFile", "CREDSTORE_1.3");
    Find(a.SetCredentialPolicy, "SetCredentialPolicy", "CREDSTORE_1.4");
    Find(a.GetCredentialPolicy, "GetCredentialPolicy", "CREDSTORE_1.4");
    Find(a.GetCredentialFileKdf, "GetCredentialFileKdf", "CREDSTORE_1.4");
    return a;
  }();
  return api;
}

}  // namespace credstore::test
