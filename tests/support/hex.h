// Small helpers for tests: hex text to bytes and the vector files' lines.
#ifndef CREDSTORE_TESTS_SUPPORT_HEX_H_
#define CREDSTORE_TESTS_SUPPORT_HEX_H_

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace credstore::test {

inline std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const std::uint8_t* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// The non-comment, non-empty lines of a vector file.
inline std::vector<std::string> DataLines(const char* text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_HEX_H_
