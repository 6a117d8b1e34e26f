// The program ends promptly while a page's statement never ends: when its last window closes (the SQL
// bridge interrupts the statement) and on SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Ended {
  bool ended = false;
  int status = 0;
  Clock::duration after{};
};

// Starts the probe, waits for its page to start the endless statement, does `act`, and waits at most 20 s
// for the process to end.
template <typename Act>
Ended run_probe(const char* mode, Act act) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(VANDREL_END_PROBE), const_cast<char*>(mode), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, VANDREL_END_PROBE, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  Ended result;
  if (rc != 0) {
    close(out[0]);
    ADD_FAILURE() << "cannot start the probe";
    return result;
  }
  std::string text;
  const auto give_up = Clock::now() + 60s;
  while (text.find("started") == std::string::npos && Clock::now() < give_up) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  EXPECT_NE(text.find("started"), std::string::npos) << "the page did not start its statement";
  const auto acted = Clock::now();
  act(pid);
  while (Clock::now() - acted < 20s) {
    const pid_t r = waitpid(pid, &result.status, WNOHANG);
    if (r == pid) {
      result.ended = true;
      result.after = Clock::now() - acted;
      return result;
    }
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &result.status, 0);
  return result;
}

TEST(ProgramEnd, ClosingTheLastWindowEndsItWhileAStatementRuns) {
  const Ended e = run_probe("close", [](pid_t) {});
  ASSERT_TRUE(e.ended) << "still running 20 s after its window closed";
  EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << e.status;
  EXPECT_LT(e.after, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(e.after).count() << " ms";
}

TEST(ProgramEnd, SigtermEndsItWhileAStatementRuns) {
  const Ended e = run_probe("wait", [](pid_t pid) { kill(pid, SIGTERM); });
  ASSERT_TRUE(e.ended) << "still running 20 s after SIGTERM";
  EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGTERM) << e.status;
  EXPECT_LT(e.after, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(e.after).count() << " ms";
}

}  // namespace
