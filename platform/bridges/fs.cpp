#include "platform/bridges/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/json_args.h"
#include "platform/dirs.h"
#include "platform/glob.h"

namespace platform::bridges {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string forbidden(std::string_view path) { return "forbidden path: " + std::string(path); }

// The real location of an open folder.
std::optional<std::string> real_location(int dirfd) {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(dirfd), ec);
  if (ec || p.empty() || !p.is_absolute()) return std::nullopt;
  return p.string();
}

// Splits an absolute path into its folder and its last part; nothing when the last part is empty, "."
// or "..".
std::optional<std::pair<std::string, std::string>> split_target(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::size_t slash = path.rfind('/');
  std::string name(path.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string folder(path.substr(0, slash));
  if (folder.empty()) folder = "/";
  return std::pair{std::move(folder), std::move(name)};
}

std::string join_real(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

void PickedPaths::add(std::string_view path) {
  const auto target = split_target(path);
  if (!target) return;
  std::error_code ec;
  const fs::path real_folder = fs::canonical(target->first, ec);
  if (ec) return;
  std::lock_guard lock(mutex_);
  paths_.push_back(join_real(real_folder.string(), target->second));
  if (paths_.size() > kMax) paths_.pop_front();
}

bool PickedPaths::contains(std::string_view real_path) const {
  std::lock_guard lock(mutex_);
  return std::find(paths_.begin(), paths_.end(), real_path) != paths_.end();
}

std::optional<std::string> expand_scope_pattern(std::string_view pattern, std::string_view identifier) {
  if (!pattern.starts_with('$')) return std::string(pattern);
  const std::size_t slash = pattern.find('/');
  const std::string_view variable = pattern.substr(0, slash);
  const auto dir = base_directory_from_variable(variable);
  if (!dir) return std::nullopt;
  const auto base = base_directory(*dir, identifier);
  if (!base) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::canonical(*base, ec);
  if (ec) real = normalize_lexically(*base);
  std::string out = escape_glob(real.string());
  if (slash != std::string_view::npos) {
    if (!out.ends_with('/')) out.push_back('/');
    out.append(pattern.substr(slash + 1));
  }
  return out;
}

bool path_in_scope(std::string_view real_path, const std::vector<ScopeEntries>& scopes,
                   std::string_view identifier) {
  const auto matches_any = [&](const std::vector<ScopeValue>& entries) {
    for (const auto& entry : entries) {
      const std::string* text = entry.text_at("path");
      if (text == nullptr) text = std::get_if<std::string>(&entry.value);
      if (text == nullptr) continue;
      const auto pattern = expand_scope_pattern(*text, identifier);
      if (pattern && match_path(*pattern, real_path)) return true;
    }
    return false;
  };
  bool allowed = false;
  for (const auto& scope : scopes) {
    if (matches_any(scope.deny)) return false;
    allowed = allowed || matches_any(scope.allow);
  }
  return allowed;
}

std::optional<std::string> write_in_scope(std::string_view path, std::span<const char> bytes,
                                          const WriteOptions& options, const std::vector<ScopeEntries>& scopes,
                                          std::string_view identifier, const PickedPaths* picked) {
  const auto target = split_target(path);
  if (!target) return forbidden(path);
  const auto& [folder, name] = *target;

  // Resolve the folder by opening it, then check where it really is: a link or ".." inside the path
  // cannot lead the write anywhere but the place that was checked.
  Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return "failed to open " + std::string(path) + ": " + std::strerror(errno);
  const auto real_folder = real_location(dir.get());
  if (!real_folder) return forbidden(path);
  const std::string real = join_real(*real_folder, name);
  if (!path_in_scope(real, scopes, identifier) && !(picked != nullptr && picked->contains(real))) {
    return forbidden(path);
  }

  // O_NOFOLLOW: a link at the name is refused; O_NONBLOCK: a FIFO without reader fails instead of hanging.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (options.append ? O_APPEND : 0);
  Fd file(::openat(dir.get(), name.c_str(), flags, 0666));
  if (file.get() < 0) {
    if (errno == ELOOP) return forbidden(path);
    return "failed to open " + std::string(path) + ": " + std::strerror(errno);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return forbidden(path);
  if (!options.append && ::ftruncate(file.get(), 0) != 0) {
    return "failed to write " + std::string(path) + ": " + std::strerror(errno);
  }
  const int fl = ::fcntl(file.get(), F_GETFL);
  if (fl >= 0) ::fcntl(file.get(), F_SETFL, fl & ~O_NONBLOCK);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "failed to write " + std::string(path) + ": " + std::strerror(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(file.release()) != 0) return "failed to write " + std::string(path) + ": " + std::strerror(errno);
  return std::nullopt;
}

bool FsBridge::handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>& scopes,
                      const ReplyFn& reply) {
  const bool bytes_op = operation == "write_file";
  if (!bytes_op && operation != "write_text_file") return false;
  // The job takes the argument text: a large file arrives as hundreds of megabytes of JSON numbers.
  auto job = [this, bytes_op, op = std::string(operation), json = std::move(call.args_json), scopes, reply] {
    reply(write(bytes_op, op, json, scopes));
  };
  if (!worker_.post(std::move(job))) reply(error_reply("too many file writes are waiting"));
  return true;
}

Reply FsBridge::write(bool bytes_op, std::string_view operation, std::string_view json,
                      const std::vector<ScopeEntries>& scopes) const {
  static constexpr std::string_view kLazy[] = {"data"};
  const auto args = JsonArgs::parse_call(operation, json, kLazy);
  if (!args) return error_reply(args.error());
  auto path = args.value().string("path");
  if (!path) return error_reply(path.error());
  // The byte list is decoded straight into bytes in one pass, never built as a tree.
  std::vector<std::uint8_t> bytes;
  std::string text;
  if (bytes_op) {
    auto data = args.value().bytes("data");
    if (!data) return error_reply(data.error());
    bytes = std::move(data.value());
  } else {
    auto data = args.value().string("data");
    if (!data) return error_reply(data.error());
    text = std::move(data.value());
  }
  const auto options = args.value().optional_object("options");
  if (!options) return error_reply(options.error());
  WriteOptions write_options;
  std::optional<std::int64_t> base_dir;
  if (options.value()) {
    const auto append = options.value()->optional_bool("append");
    if (!append) return error_reply(append.error());
    write_options.append = append.value().value_or(false);
    const auto base = options.value()->optional_integer("baseDir");
    if (!base) return error_reply(base.error());
    base_dir = base.value();
  }

  std::string target = std::move(path.value());
  if (base_dir) {
    const auto dir = base_directory_from_int(*base_dir);
    if (!dir) return error_reply(invalid_args(operation, "options", "unknown baseDir"));
    const auto folder = base_directory(*dir, identifier_);
    if (!folder) return error_reply("unknown path");
    if (!target.starts_with('/')) target = (*folder / target).string();
  }

  const std::span<const char> data =
      bytes_op ? std::span<const char>(reinterpret_cast<const char*>(bytes.data()), bytes.size())
               : std::span<const char>(text.data(), text.size());
  const auto failure = write_in_scope(target, data, write_options, scopes, identifier_, picked_.get());
  return failure ? error_reply(*failure) : ok_reply("null");
}

}  // namespace platform::bridges
