// Runs a program as a child process, without a shell, and captures its standard output.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace vandrel {

// How a child process ended.
struct ChildOutput {
  // The exit status when the child exited; -1 when a signal ended it.
  int exit_code = -1;
  // Its standard output, at most the limit given to run_child.
  std::string stdout_bytes;
  // The child wrote more than the limit: it was killed and `stdout_bytes` holds the first part.
  bool truncated = false;
};

// The operating system's reason why the child could not be started ("No such file or directory").
struct StartError {
  std::string text;
};

// Starts `program` (a path; no search, no shell) with `args` as argv[1..], the environment of this
// process, standard input and standard error on /dev/null and standard output on a pipe, and waits for
// it to end, however long that takes. Signals take their default actions in the child. No more than
// `max_output` bytes of standard output are kept: a child that writes more is killed.
[[nodiscard]] std::variant<ChildOutput, StartError> run_child(const std::filesystem::path& program,
                                                              const std::vector<std::string>& args,
                                                              std::size_t max_output);

}  // namespace vandrel
