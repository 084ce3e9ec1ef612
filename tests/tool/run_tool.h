// Runs the credstore tool as a user runs it: a child process with the given
// arguments, standard input, and CREDSTORE_FILE. One implementation per
// platform (run_tool_posix.cpp, run_tool_win32.cpp).
#ifndef CREDSTORE_TESTS_TOOL_RUN_TOOL_H_
#define CREDSTORE_TESTS_TOOL_RUN_TOOL_H_

#include <string>
#include <vector>

namespace credstore::test {

struct Outcome {
  int status;
  std::string out, err;  // line ends as "\n" on every platform
};

// Runs the tool with `args`, `input` on standard input and CREDSTORE_FILE
// set to `envFile` (unset when empty).
Outcome Tool(const std::vector<std::string>& args, const std::string& input = "",
             const std::string& envFile = "");

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_TOOL_RUN_TOOL_H_
