// Runs the tool with CreateProcessA, over three pipes; its text-mode output
// has its "\r\n" turned back into "\n".
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "tool/run_tool.h"

namespace credstore::test {

namespace {

// One argument as the C runtime splits a command line: quoted, with the
// backslashes before a quote doubled.
std::string Quoted(const std::string& arg) {
  std::string out = "\"";
  // Backslashes are held back until the next character shows whether they stand before a quote.
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // One backslash and a quote become three backslashes and the quote: 2 * 1 + 1. Before other
    // characters the count stays as it was.
    out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  // Trailing backslashes stand before the closing quote, so they are doubled too, or they would
  // escape it.
  out.append(2 * slashes, '\\');
  return out + "\"";
}

std::string Drain(HANDLE pipe) {
  std::string text;
  char buffer[512];
  DWORD n = 0;
  // Only a broken pipe ends the output: Wine's pipes may hand back an empty
  // read while the writer is still there.
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr)) text.append(buffer, n);
  ::CloseHandle(pipe);
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

}  // namespace

Outcome Tool(const std::vector<std::string>& args, const std::string& input,
             const std::string& envFile) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  ::CreatePipe(&inRead, &inWrite, &inherit, 0);
  ::CreatePipe(&outRead, &outWrite, &inherit, 0);
  ::CreatePipe(&errRead, &errWrite, &inherit, 0);
  for (HANDLE ours : {inWrite, outRead, errRead})
    ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);

  std::string command = Quoted(CREDSTORE_TOOL_PATH);
  for (const std::string& a : args) command += " " + Quoted(a);
  ::SetEnvironmentVariableA("CREDSTORE_FILE", envFile.empty() ? nullptr : envFile.c_str());
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION info{};
  // A busy Wine may fail to start a process now and then; a few tries keep
  // that from reading as a tool that printed nothing.
  BOOL started = FALSE;
  DWORD startError = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) ::Sleep(200);
    started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &info);
    if (!started) startError = ::GetLastError();
  }
  ::SetEnvironmentVariableA("CREDSTORE_FILE", nullptr);
  for (HANDLE theirs : {inRead, outWrite, errWrite}) ::CloseHandle(theirs);
  Outcome r{-1, "", ""};
  if (!started) {
    for (HANDLE ours : {inWrite, outRead, errRead}) ::CloseHandle(ours);
    ADD_FAILURE() << "the tool did not start: error " << startError;
    return r;
  }
  // Both outputs drain at once, so a tool that fills one pipe cannot stall.
  std::thread errors([&] { r.err = Drain(errRead); });
  DWORD written = 0;
  ::WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  ::CloseHandle(inWrite);
  r.out = Drain(outRead);
  errors.join();
  ::WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(info.hProcess, &status);
  ::CloseHandle(info.hProcess);
  ::CloseHandle(info.hThread);
  r.status = static_cast<int>(status);
  return r;
}

}  // namespace credstore::test
