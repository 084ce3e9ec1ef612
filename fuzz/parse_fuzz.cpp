// Any bytes as a credential file, parsed with the body key: never a crash,
// never a read or write outside the buffers, and an accepted file always
// yields terminated texts that fit their buffers.
#include <cstring>
#include <vector>

#include "crypto/md5.h"
#include "store/credential_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace credstore;
  if (size < 2) return 0;
  // The first two bytes choose the capacities; the rest is the file, in a
  // buffer of exactly its size so that any overread is caught.
  const std::int32_t userIdCapacity = (data[0] & 0x7F) % 64 - 4;
  const std::int32_t extraCapacity = data[1] % 64 - 4;
  std::vector<std::uint8_t> file(data + 2, data + size);
  const std::size_t parsed = file.size() < kMaxFileRead ? file.size() : kMaxFileRead;
  // With the first byte's high bit set the header gets the body's true
  // digest, so mutated bodies get past the check to the decryption and
  // decoding behind it.
  if ((data[0] & 0x80) != 0 && parsed > static_cast<std::size_t>(kHeaderSize)) {
    Md5Digest(file.data() + kHeaderSize, static_cast<std::uint32_t>(parsed - kHeaderSize),
              file.data() + 16);
  }
  std::vector<char> userId(static_cast<std::size_t>(userIdCapacity > 0 ? userIdCapacity : 1),
                           '\x7F');
  std::vector<char> extra(static_cast<std::size_t>(extraCapacity > 0 ? extraCapacity : 1), '\x7F');
  std::uint8_t digest[kMd5DigestSize];
  FileReport report;
  const FileVerdict verdict =
      ParseCredentialFile(
          SystemPlatform(), DeploymentBodyKey(), file.data(), static_cast<std::int32_t>(parsed),
          {userId.data(), userIdCapacity, digest, extra.data(), extraCapacity}, {}, &report)
          .verdict;
  for (const auto* out : {&userId, &extra}) {
    const std::int32_t capacity = out == &userId ? userIdCapacity : extraCapacity;
    if (verdict != FileVerdict::kAccepted || capacity <= 0 || (*out)[0] == '\x7F') {
      for (char c : *out) {
        if (verdict != FileVerdict::kAccepted || capacity <= 0) {
          if (c != '\x7F') __builtin_trap();  // written although refused or no room
        }
      }
      continue;
    }
    if (std::memchr(out->data(), 0, out->size()) == nullptr) __builtin_trap();
  }
  if (report.bodyLength < 0 || report.bodyLength > kMaxBodyRead) __builtin_trap();
  return 0;
}
