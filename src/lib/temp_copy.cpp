#include "src/lib/temp_copy.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace vandrel {

namespace {

std::string os_error_text(int err) { return std::generic_category().message(err); }

// "vandrel-pennaro-{pid}-{nanos}.accdb"
std::string temp_file_name(std::uint64_t pid, std::uint64_t nanos_since_1970) {
  return "vandrel-pennaro-" + std::to_string(pid) + "-" + std::to_string(nanos_since_1970) + ".accdb";
}

// Writes all of `bytes` to `fd` and closes it; the system's error number, 0 on success.
int write_and_close(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  int err = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

// The paths of the copies that exist, for the signal handler, which may only read them and unlink.
// A slot is claimed (Writing), filled, then published (Active); the handler unlinks Active paths only.
constexpr std::size_t kSlots = 8;
constexpr std::size_t kPathBytes = 4096;
enum SlotState : int { kFree, kWriting, kActive };
struct PathSlot {
  std::atomic<int> state{kFree};
  char path[kPathBytes] = {};
};
std::array<PathSlot, kSlots> g_slots;
static_assert(std::atomic<int>::is_always_lock_free);

constexpr std::array<int, 3> kEndingSignals = {SIGTERM, SIGINT, SIGHUP};
std::array<struct sigaction, kEndingSignals.size()> g_previous{};

// Removes every copy, puts back what the signal did before and raises it again: the process then ends
// (or goes on) as it would have without this handler. Only async-signal-safe calls.
void on_ending_signal(int sig) {
  const int saved_errno = errno;
  for (PathSlot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == kActive) ::unlink(slot.path);
  }
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  ::raise(sig);  // blocked until this handler returns, then delivered with the previous action
  errno = saved_errno;
}

// Once per process: takes over the ending signals that are not ignored.
void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      struct sigaction current {};
      if (::sigaction(kEndingSignals[i], nullptr, &current) != 0) continue;
      if (current.sa_handler == SIG_IGN) continue;  // the process does not end on it: nothing to do
      g_previous[i] = current;
      struct sigaction mine {};
      mine.sa_handler = &on_ending_signal;
      sigemptyset(&mine.sa_mask);
      for (const int s : kEndingSignals) sigaddset(&mine.sa_mask, s);
      mine.sa_flags = SA_RESTART;
      ::sigaction(kEndingSignals[i], &mine, nullptr);
    }
  });
}

// Records `path` for the handler; -1 when it is too long or every slot is taken (the copy is then
// removed on every path but a signal).
int record(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].state.store(kActive, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void forget(int slot) {
  if (slot >= 0) g_slots[static_cast<std::size_t>(slot)].state.store(kFree, std::memory_order_release);
}

}  // namespace

TempCopy::TempCopy(TempCopy&& other) noexcept
    : path_(std::exchange(other.path_, {})), slot_(std::exchange(other.slot_, -1)) {}

TempCopy::~TempCopy() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());  // a failure to remove does not change the reply
  forget(slot_);            // after the unlink: a signal in between finds the file gone, not left
}

platform::Expected<TempCopy> TempCopy::write(std::span<const std::uint8_t> bytes) {
  using Result = platform::Expected<TempCopy>;
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return Result::failure(ec.message());
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  std::string path = (dir / temp_file_name(static_cast<std::uint64_t>(::getpid()),
                                           nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0))
                         .string();

  // Created exclusively (never an existing file or a link left in the shared folder by someone else)
  // and readable by its owner only. The path is recorded for the signal handler before the file
  // exists: a signal that arrives just after the file appears then still finds it (one that arrives
  // before only fails to unlink a name that is not there yet).
  install_handlers();
  const int slot = record(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    forget(slot);
    return Result::failure(os_error_text(err));
  }
  if (const int err = write_and_close(fd, bytes); err != 0) {
    ::unlink(path.c_str());  // a partial copy does not stay behind
    forget(slot);
    return Result::failure(os_error_text(err));
  }
  return TempCopy(std::move(path), slot);
}

}  // namespace vandrel
