// Key rings made of key-file bytes, as values a test can pass around.
#ifndef CREDSTORE_TESTS_SUPPORT_KEY_RING_H_
#define CREDSTORE_TESTS_SUPPORT_KEY_RING_H_

#include <cstdint>
#include <memory>
#include <string>

#include "store/key_source.h"

namespace credstore::test {

class Ring {
 public:
  Ring() : ring_(std::make_unique<KeyRing>()) {}
  // The ring of a key file holding `bytes` (empty when they are none).
  static Ring Of(const std::uint8_t* bytes, std::size_t size, const BodyKey* buildBody = nullptr) {
    Ring r;
    r.parsed_ = KeyRingFromFileBytes(bytes, size, buildBody, r.ring_.get());
    return r;
  }
  static Ring Of(const std::string& text) {
    return Of(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  bool parsed() const { return parsed_; }
  operator const KeyRing&() const { return *ring_; }  // NOLINT: a ring where one is asked
  const KeyRing* ptr() const { return ring_.get(); }
  KeyRing* get() { return ring_.get(); }
  const KeyRing& operator*() const { return *ring_; }
  const KeyRing* operator->() const { return ring_.get(); }

 private:
  std::unique_ptr<KeyRing> ring_;
  bool parsed_ = false;
};

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_KEY_RING_H_
