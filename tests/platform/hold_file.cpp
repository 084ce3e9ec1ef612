#include "platform/holder.h"
#include "platform/platform.h"

namespace credstore::test {

void HoldFile(const std::string& path, HoldMode mode, std::promise<bool>& opened,
              std::shared_future<void> release) {
  Platform& platform = SystemPlatform();
  FileHandle file = kNoFile;
  const bool ok = mode == HoldMode::kRead ? platform.OpenForSharedRead(path.c_str(), &file)
                                          : platform.CreateExclusive(path.c_str(), &file);
  opened.set_value(ok);
  release.wait();
  if (ok) platform.Close(file);
}

}  // namespace credstore::test
