// The program ends promptly while a page's statement never ends: when its last window closes (the SQL
// bridge interrupts the statement) and on SIGTERM; and when its window is closed with a dialog up and
// others waiting (each dialog call then answered as cancelled).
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
  std::string output;  // everything the probe wrote on its standard output
};

// Reads what is there of `fd` into `text`, waiting at most `ms`; false at its end.
bool read_some(int fd, std::string& text, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return true;
  char buf[256];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  text.append(buf, static_cast<std::size_t>(n));
  return true;
}

// Starts `probe` with `mode`, waits for it to say "started", does `act` with the process and what it has
// said, and waits at most 20 s for the process to end.
template <typename Act>
Ended run_probe(const char* probe, const char* mode, Act act) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(probe), const_cast<char*>(mode), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, probe, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  Ended result;
  if (rc != 0) {
    close(out[0]);
    ADD_FAILURE() << "cannot start the probe";
    return result;
  }
  std::string& text = result.output;
  const auto give_up = Clock::now() + 60s;
  bool open = true;
  while (open && text.find("started") == std::string::npos && Clock::now() < give_up) open = read_some(out[0], text, 200);
  EXPECT_NE(text.find("started"), std::string::npos) << "the page did not start";
  const auto acted = Clock::now();
  act(pid, text);
  while (Clock::now() - acted < 20s) {
    if (open) open = read_some(out[0], text, 0);
    const pid_t r = waitpid(pid, &result.status, WNOHANG);
    if (r == pid) {
      result.ended = true;
      result.after = Clock::now() - acted;
      while (open) open = read_some(out[0], text, 1000);
      close(out[0]);
      return result;
    }
    usleep(10000);
  }
  close(out[0]);
  kill(pid, SIGKILL);
  waitpid(pid, &result.status, 0);
  return result;
}

TEST(ProgramEnd, ClosingTheLastWindowEndsItWhileAStatementRuns) {
  const Ended e = run_probe(VANDREL_END_PROBE, "close", [](pid_t, const std::string&) {});
  ASSERT_TRUE(e.ended) << "still running 20 s after its window closed";
  EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << e.status;
  EXPECT_LT(e.after, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(e.after).count() << " ms";
}

TEST(ProgramEnd, SigtermEndsItWhileAStatementRuns) {
  const Ended e = run_probe(VANDREL_END_PROBE, "wait", [](pid_t pid, const std::string&) { kill(pid, SIGTERM); });
  ASSERT_TRUE(e.ended) << "still running 20 s after SIGTERM";
  EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGTERM) << e.status;
  EXPECT_LT(e.after, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(e.after).count() << " ms";
}

}  // namespace

// The window is closed as a window manager closes it, with a dialog of its page up and others waiting.
TEST(ProgramEnd, ClosingTheWindowWithDialogsUpEndsIt) {
  const Ended e = run_probe(VANDREL_DIALOGS_END_PROBE, "", [](pid_t, const std::string& said) {
    const std::string id = said.substr(said.find("started") + 8, said.find('\n', said.find("started")) - said.find("started") - 8);
    char* argv[] = {const_cast<char*>(VANDREL_WM_CLOSE), const_cast<char*>(id.c_str()), nullptr};
    pid_t closer = -1;
    ASSERT_EQ(posix_spawn(&closer, VANDREL_WM_CLOSE, nullptr, nullptr, argv, environ), 0);
    int status = 0;
    waitpid(closer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "window " << id << " not asked to close";
  });
  ASSERT_TRUE(e.ended) << "still running 20 s after its window closed";
  EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << e.status;
  EXPECT_LT(e.after, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(e.after).count() << " ms";
  // The one shown and the 16 waiting answered as cancelled, the rest refused at once.
  EXPECT_NE(e.output.find("answer 2983 error \"too many dialogs are waiting\"\n"), std::string::npos) << e.output;
  EXPECT_NE(e.output.find("answer 17 ok false\n"), std::string::npos) << e.output;
  EXPECT_EQ(e.output.find("ok true"), std::string::npos) << e.output;
}
