// One pam_authenticate through pam_credstore.so beside a direct
// VerifyCredential of the same file, format 1 and format 2 (and format 2
// under a key file the service names): what a service
// pays for going through PAM (libpam's dispatch, the module's options and
// lock, the three settings it makes each call) over a host's own call.
#include <benchmark/benchmark.h>
#include <security/pam_appl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "credstore/credstore.h"

namespace {

const char kPassword[] = "correct horse";

// The third case: format 2 under a text key in a key file the service
// names (keyfile=), which the module names again at each login.
constexpr int kFormat2KeyFile = 3;

// A folder with alice's file in the format and a service file naming the
// built module; made once a case.
std::string MakeService(int format) {
  char folder[] = "/tmp/credstore-pam-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  const std::string file = std::string(folder) + "/alice.bin";
  const std::string keys = std::string(folder) + "/ring.key";
  std::string options;
  if (format == kFormat2KeyFile) {
    std::ofstream(keys) << "quietmoonfox\n";
    if (chmod(keys.c_str(), 0600) != 0 || SetCredentialKeyFile(keys.c_str()) != 1) std::abort();
    options = " keyfile=" + keys;
  }
  SetCredentialFilePath(file.c_str());
  SetCredentialSaveFormat(format == kFormat2KeyFile ? CREDSTORE_FORMAT_2 : format);
  if (SaveCredential("alice", kPassword, nullptr) != 1) std::abort();
  SetCredentialSaveFormat(CREDSTORE_FORMAT_1);
  SetCredentialKeyFile(nullptr);
  std::ofstream(std::string(folder) + "/other").flush();
  std::ofstream(std::string(folder) + "/bench")
      << "auth required " << CREDSTORE_PAM_MODULE << " file=" << folder << "/%u.bin" << options
      << "\n";
  return folder;
}

const std::string& Folder(int format) {
  static const std::string one = MakeService(CREDSTORE_FORMAT_1);
  static const std::string two = MakeService(CREDSTORE_FORMAT_2);
  static const std::string keyFile = MakeService(kFormat2KeyFile);
  return format == 1 ? one : format == 2 ? two : keyFile;
}

int Converse(int count, const pam_message** messages, pam_response** responses, void*) {
  auto* out = static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof **responses));
  if (out == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) out[i].resp = strdup(kPassword);
  }
  *responses = out;
  return PAM_SUCCESS;
}

// A login as a service makes one: pam_start, pam_authenticate, pam_end.
void BM_PamAuthenticate(benchmark::State& state) {
  const std::string& folder = Folder(static_cast<int>(state.range(0)));
  const pam_conv conversation{Converse, nullptr};
  for (auto _ : state) {
    pam_handle_t* pamh = nullptr;
    if (pam_start_confdir("bench", "alice", &conversation, folder.c_str(), &pamh) != PAM_SUCCESS) {
      state.SkipWithError("pam_start_confdir");
      break;
    }
    const int got = pam_authenticate(pamh, 0);
    pam_end(pamh, got);
    if (got != PAM_SUCCESS) state.SkipWithError("pam_authenticate");
  }
}
BENCHMARK(BM_PamAuthenticate)->Arg(1)->Arg(2)->Arg(kFormat2KeyFile)->UseRealTime();

// pam_authenticate alone, on one handle: libpam's dispatch and the module,
// without the service file's parse and the module's load of pam_start.
void BM_PamAuthenticateOneHandle(benchmark::State& state) {
  const std::string& folder = Folder(static_cast<int>(state.range(0)));
  const pam_conv conversation{Converse, nullptr};
  pam_handle_t* pamh = nullptr;
  if (pam_start_confdir("bench", "alice", &conversation, folder.c_str(), &pamh) != PAM_SUCCESS) {
    state.SkipWithError("pam_start_confdir");
    return;
  }
  for (auto _ : state) {
    if (pam_authenticate(pamh, 0) != PAM_SUCCESS) state.SkipWithError("pam_authenticate");
  }
  pam_end(pamh, PAM_SUCCESS);
}
BENCHMARK(BM_PamAuthenticateOneHandle)->Arg(1)->Arg(2)->UseRealTime();

void BM_VerifyCredentialSameFile(benchmark::State& state) {
  const std::string file = Folder(static_cast<int>(state.range(0))) + "/alice.bin";
  SetCredentialFilePath(file.c_str());
  for (auto _ : state) {
    if (VerifyCredential("alice", kPassword, nullptr) != 1) state.SkipWithError("verify");
  }
}
BENCHMARK(BM_VerifyCredentialSameFile)->Arg(1)->Arg(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
