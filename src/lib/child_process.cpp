/*
 * Starts a program with posix_spawn, its standard output on a pipe, and reads that pipe until end
 * of file, a read error or the byte limit, then reaps the child. Fd, FileActions and SpawnAttr
 * release the pipe ends and the spawn objects on every return path. The parent closes its write
 * end right after the spawn, so the read loop ends once the child's copy closes.
 */
#include "src/lib/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace vandrel {
namespace {

std::string os_text(int err) { return std::system_category().message(err); }

// Closes a file descriptor once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&fa_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_{};
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  ~SpawnAttr() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// Waits for the child, retrying on interruption; its exit code, or -1 when a signal ended it.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::variant<ChildOutput, StartError> run_child(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                std::size_t max_output) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the child; the dup2 action gives it a fresh standard output
  // on the write end, and dup2 leaves that descriptor open across exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return StartError{os_text(errno)};
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  FileActions actions;
  SpawnAttr attr;
  // A failed init of either object is reported with the out-of-memory text.
  if (!actions.ok() || !attr.ok()) return StartError{os_text(ENOMEM)};
  int rc = ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // A GUI program may ignore SIGPIPE or block signals; the child starts with the defaults.
  sigset_t all;
  sigset_t none;
  ::sigfillset(&all);
  ::sigemptyset(&none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attr.get(), &all);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(attr.get(), &none);
  if (rc == 0) rc = ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc != 0) return StartError{os_text(rc)};

  std::vector<char*> argv;
  std::string program_text = program.native();
  argv.reserve(args.size() + 2);
  argv.push_back(program_text.data());
  // argv needs non-const char pointers, so the arguments are copied; the copies must outlive the
  // spawn call.
  std::vector<std::string> arg_copies = args;
  for (auto& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, program_text.c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (rc != 0) return StartError{os_text(rc)};
  // Without this the parent's own copy keeps the pipe open, and read never sees end of file.
  write_end.reset();

  ChildOutput out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // what was read so far stands; the exit code decides
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    // Never underflows, because the kept size never exceeds max_output. Example: limit 100, 90
    // kept, 16 read: 10 more are kept, the flag is set and the child is killed.
    if (max_output - out.stdout_bytes.size() < got) {
      out.stdout_bytes.append(buffer, max_output - out.stdout_bytes.size());
      out.truncated = true;
      ::kill(pid, SIGKILL);
      break;
    }
    out.stdout_bytes.append(buffer, got);
  }
  // Closed before waiting, so a child still writing gets SIGPIPE, whose default action it has,
  // instead of blocking on a full pipe.
  read_end.reset();
  // A child killed above by SIGKILL reports -1 here.
  out.exit_code = wait_for(pid);
  return out;
}

}  // namespace vandrel
