// Test helper (Windows): a named pipe this process serves, to see whether
// anyone connected to it. One instance always listens, with an overlapped
// ConnectNamedPipe, so a client is seen whenever it comes.
#ifndef CREDSTORE_TESTS_SUPPORT_PIPE_SERVER_H_
#define CREDSTORE_TESTS_SUPPORT_PIPE_SERVER_H_

#include <windows.h>

#include <string>

namespace credstore::test {

class PipeServer {
 public:
  // Serves \\.\pipe\NAME.
  explicit PipeServer(const std::string& name)
      : path_("\\\\.\\pipe\\" + name), event_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    Listen();
  }
  ~PipeServer() {
    Stop();
    ::CloseHandle(event_);
  }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  const std::string& path() const { return path_; }
  bool listening() const { return pipe_ != INVALID_HANDLE_VALUE; }

  // True when a client connected since the last call; the pipe then
  // listens again for the next.
  bool Connected() {
    if (pipe_ == INVALID_HANDLE_VALUE) return false;
    if (!connected_ && ::WaitForSingleObject(event_, 0) != WAIT_OBJECT_0) return false;
    Stop();
    Listen();
    return true;
  }

 private:
  void Listen() {
    connected_ = false;
    ::ResetEvent(event_);
    pipe_ = ::CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 512, 512,
                               /*nDefaultTimeOut=*/0, /*lpSecurityAttributes=*/nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    if (::ConnectNamedPipe(pipe_, &overlapped_) == FALSE &&
        ::GetLastError() == ERROR_PIPE_CONNECTED) {
      connected_ = true;
    }
  }
  void Stop() {
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    ::CancelIo(pipe_);
    ::DisconnectNamedPipe(pipe_);
    ::CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }

  std::string path_;
  HANDLE event_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_{};
  bool connected_ = false;
};

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_PIPE_SERVER_H_
