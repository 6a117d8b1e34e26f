#include "src/lib/temp_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace vandrel {

namespace {

constexpr std::string_view kNamePrefix = "vandrel-pennaro-";
constexpr std::string_view kNameSuffix = ".accdb";

std::string os_error_text(int err) { return std::generic_category().message(err); }

// "vandrel-pennaro-{pid}-{nanos}.accdb"
std::string temp_file_name(std::uint64_t pid, std::uint64_t nanos_since_1970) {
  return std::string(kNamePrefix) + std::to_string(pid) + "-" + std::to_string(nanos_since_1970) +
         std::string(kNameSuffix);
}

bool all_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// The process id in a name of the copies' form, as this program writes it (no leading zero, not 0);
// nothing for every other name.
std::optional<pid_t> copy_pid(std::string_view name) {
  if (!name.starts_with(kNamePrefix) || !name.ends_with(kNameSuffix)) return std::nullopt;
  name.remove_prefix(kNamePrefix.size());
  name.remove_suffix(kNameSuffix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid_text = name.substr(0, dash);
  if (!all_digits(pid_text) || !all_digits(name.substr(dash + 1)) || pid_text[0] == '0') return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (ec != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Writes all of `bytes` to `fd`; the system's error number, 0 on success.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

void remove_stale_copies(const std::filesystem::path& dir) {
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* entries = ::fdopendir(dir_fd);
  if (entries == nullptr) {
    ::close(dir_fd);
    return;
  }
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(entries)) {
    const auto pid = copy_pid(e->d_name);
    if (!pid) continue;
    struct stat st {};
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    // Signal 0 only asks whether the process exists: a running one (or one not yet reaped, or one of
    // another user that now has the id) keeps its copy.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(dir_fd, e->d_name, 0);  // a failure leaves it for the next import
  }
  ::closedir(entries);
}

TempCopy::TempCopy(int fd) : fd_(fd), path_("/proc/self/fd/" + std::to_string(fd)) {}

TempCopy::TempCopy(TempCopy&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

TempCopy::~TempCopy() {
  if (fd_ >= 0) ::close(fd_);  // the file has no name: closing the last descriptor frees it
}

platform::Expected<TempCopy> TempCopy::write(std::span<const std::uint8_t> bytes, Naming naming) {
  using Result = platform::Expected<TempCopy>;
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return Result::failure(ec.message());
  remove_stale_copies(dir);

  // Readable by its owner only, and never an existing file or a link that someone left in the shared
  // folder. O_EXCL also keeps the unnamed file from ever being given a name.
  int fd = -1;
  if (naming == Naming::Unnamed) {
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    // EOPNOTSUPP: the folder's file system has no unnamed files; EISDIR: the kernel does not know them.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR) return Result::failure(os_error_text(errno));
  }
  if (fd < 0) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const std::string path = (dir / temp_file_name(static_cast<std::uint64_t>(::getpid()),
                                                   nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0))
                                 .string();
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Result::failure(os_error_text(errno));
    // Unlinked before a byte is written: a process killed in between leaves an empty file, which the
    // next import removes.
    if (::unlink(path.c_str()) != 0) {
      const int err = errno;
      ::close(fd);
      return Result::failure(os_error_text(err));
    }
  }
  TempCopy copy(fd);
  if (const int err = write_all(fd, bytes); err != 0) return Result::failure(os_error_text(err));
  return copy;
}

}  // namespace vandrel
