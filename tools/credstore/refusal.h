// Why reads do not take a file the tool looked at, with its words: a value
// the commands ask for its cause, never a text to compare.
#ifndef CREDSTORE_TOOLS_CREDSTORE_REFUSAL_H_
#define CREDSTORE_TOOLS_CREDSTORE_REFUSAL_H_

#include <string>

#include "store/credential_store.h"

namespace credstore::tool {

struct Parsed;

class Refusal {
 public:
  enum class Cause {
    kNone,        // reads take a copy that decodes, or the file could not be opened
    kUntrusted,   // a trust rule: its owner, mode, kind or the way to it
    kReadFailed,  // reading it failed
    kBadBytes,    // the parser's verdict on its bytes
    kNotRead,     // accepted, but a read refuses it (ParsedCredential::refused)
    kNoTexts,     // its fields do not decode as texts: probably another key
  };

  // Why reads refuse the copy `p` found, or none.
  static Refusal Of(const Parsed& p);
  // A read's refusal of a file it accepted: a format-2 file under another
  // key, unproven, or with a header this version does not take, or a
  // format refused.
  static Refusal NotRead(Status refused);
  static Refusal NoTexts();
  // A folder or link on the way, in `way`'s words (UnsafeWay).
  static Refusal Untrusted(std::string way);

  explicit operator bool() const { return cause_ != Cause::kNone; }
  Cause cause() const { return cause_; }
  // The words, lowercase, no "refused: " before them; null for none.
  const char* words() const { return cause_ == Cause::kNone ? nullptr : words_.c_str(); }

 private:
  Refusal(Cause cause, std::string words) : cause_(cause), words_(std::move(words)) {}
  Cause cause_;
  std::string words_;
};

}  // namespace credstore::tool

#endif  // CREDSTORE_TOOLS_CREDSTORE_REFUSAL_H_
