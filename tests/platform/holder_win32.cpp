/*
 * Starts the hold_file helper with its standard input and output on pipes, and learns from a
 * one-byte answer whether it holds the file. The input pipe stays open for the holder's lifetime;
 * the destructor closes it first, which ends the helper's input, and then waits for the exit.
 */
#include <windows.h>

#include "platform/holder.h"

namespace credstore::test {

struct ChildHolder::Process {
  PROCESS_INFORMATION info{};
  HANDLE toChild = nullptr;
};

ChildHolder::ChildHolder(const std::string& path, HoldMode mode)
    : process_(std::make_unique<Process>()) {
  // Both ends of each pipe start out inheritable, so the parent's ends are excluded below. A child
  // with a copy of its own input's write end would never see that input end.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, /*lpSecurityDescriptor=*/nullptr,
                              /*bInheritHandle=*/TRUE};
  HANDLE childIn = nullptr, childOut = nullptr, fromChild = nullptr;
  if (!::CreatePipe(&childIn, &process_->toChild, &inherit, 0)) return;
  if (!::CreatePipe(&fromChild, &childOut, &inherit, 0)) return;
  ::SetHandleInformation(process_->toChild, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(fromChild, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  // The quotes keep a path with spaces together as one argument.
  std::string command = std::string(CREDSTORE_HOLD_FILE_PATH) + " \"" + path + "\" " +
                        (mode == HoldMode::kWrite ? "write" : "read");
  const BOOL started = ::CreateProcessA(
      /*lpApplicationName=*/nullptr, command.data(), /*lpProcessAttributes=*/nullptr,
      /*lpThreadAttributes=*/nullptr, /*bInheritHandles=*/TRUE, /*dwCreationFlags=*/0,
      /*lpEnvironment=*/nullptr, /*lpCurrentDirectory=*/nullptr, &startup, &process_->info);
  ::CloseHandle(childIn);
  ::CloseHandle(childOut);
  // With the child's ends closed here, the read fails instead of blocking if the helper dies
  // without answering.
  char answer = 0;
  DWORD got = 0;
  held_ = started && ::ReadFile(fromChild, &answer, 1, &got, nullptr) && got == 1 && answer == 'y';
  ::CloseHandle(fromChild);
}

ChildHolder::~ChildHolder() {
  if (process_->toChild != nullptr) ::CloseHandle(process_->toChild);
  if (process_->info.hProcess != nullptr) {
    ::WaitForSingleObject(process_->info.hProcess, INFINITE);
    ::CloseHandle(process_->info.hProcess);
    ::CloseHandle(process_->info.hThread);
  }
}

}  // namespace credstore::test
