#include "platform/bridges/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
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

std::string failed_open(std::string_view path, int error) {
  return "failed to open " + std::string(path) + ": " + std::strerror(error);
}

// The real location of an open folder or file.
std::optional<std::string> real_location(int fd) {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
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

std::string join_real(const std::string& folder, std::string_view rest) {
  return folder == "/" ? "/" + std::string(rest) : folder + "/" + std::string(rest);
}

// Whether `path` may be acted on: in the scopes or picked by the user.
bool admitted(std::string_view path, const std::vector<ScopeEntries>& scopes, std::string_view identifier,
              const PickedPaths* picked) {
  return path_in_scope(path, scopes, identifier) || (picked != nullptr && picked->contains(path));
}

// The reply when the folder of `target` (absolute, normalised, admitted as written) ends at `folder_end`
// and does not open. The nearest folder above it that does open is resolved to its real location and the
// rest of the path appended as written: when that lies outside the scope, or the first part that would
// not open is a link, the folder may lie outside and the reply is the same as for any path outside, so it
// never tells what exists there.
std::string folder_failure(const std::string& target, std::size_t folder_end, std::string_view path, int error,
                           const std::vector<ScopeEntries>& scopes, std::string_view identifier,
                           const PickedPaths* picked) {
  // Heads are tried from the whole folder up to the root.
  std::string head = target;
  for (std::size_t cut = std::max<std::size_t>(folder_end, 1);;) {
    head.resize(cut);
    Fd at(head.size() < PATH_MAX ? ::open(head.c_str(), O_PATH | O_CLOEXEC) : -1);
    if (at.get() >= 0) {
      const auto real = real_location(at.get());
      std::string_view rest = std::string_view(target).substr(cut);
      if (rest.starts_with('/')) rest.remove_prefix(1);
      if (!real || !admitted(join_real(*real, rest), scopes, identifier, picked)) return forbidden(path);
      const std::string next(rest.substr(0, rest.find('/')));
      struct stat st {};
      if (::fstatat(at.get(), next.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return forbidden(path);
      }
      return failed_open(path, error);
    }
    if (cut <= 1) return forbidden(path);
    cut = std::max<std::size_t>(target.rfind('/', cut - 1), 1);
  }
}

}  // namespace

std::string forbidden(std::string_view path) { return "forbidden path: " + std::string(path); }

void PickedPaths::add(std::string_view path) {
  const auto target = split_target(path);
  if (!target) return;
  std::error_code ec;
  const fs::path real_folder = fs::canonical(target->first, ec);
  if (ec) return;
  std::lock_guard lock(mutex_);
  paths_.push_back({normalize_lexically(std::string(path)).string(), join_real(real_folder.string(), target->second)});
  if (paths_.size() > kMax) paths_.pop_front();
}

bool PickedPaths::contains(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return std::any_of(paths_.begin(), paths_.end(), [&](const Pick& p) { return p.written == path || p.real == path; });
}

std::vector<std::string> expand_scope_pattern(std::string_view pattern, std::string_view identifier) {
  if (!pattern.starts_with('$')) return {std::string(pattern)};
  const std::size_t slash = pattern.find('/');
  const std::string_view variable = pattern.substr(0, slash);
  const auto dir = base_directory_from_variable(variable);
  if (!dir) return {};
  const auto base = base_directory(*dir, identifier);
  if (!base) return {};
  const fs::path written = normalize_lexically(*base);
  std::vector<fs::path> folders{written};
  std::error_code ec;
  if (fs::path real = fs::canonical(*base, ec); !ec && real != written) folders.push_back(std::move(real));
  std::vector<std::string> out;
  for (const auto& folder : folders) {
    std::string expanded = escape_glob(folder.string());
    if (slash != std::string_view::npos) {
      if (!expanded.ends_with('/')) expanded.push_back('/');
      expanded.append(pattern.substr(slash + 1));
    }
    out.push_back(std::move(expanded));
  }
  return out;
}

bool path_in_scope(std::string_view path, const std::vector<ScopeEntries>& scopes, std::string_view identifier) {
  const auto matches_any = [&](const std::vector<ScopeValue>& entries) {
    for (const auto& entry : entries) {
      const std::string* text = entry.text_at("path");
      if (text == nullptr) text = std::get_if<std::string>(&entry.value);
      if (text == nullptr) continue;
      for (const auto& pattern : expand_scope_pattern(*text, identifier)) {
        if (match_path(pattern, path)) return true;
      }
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
  // No path the system would open is this long, and none is in scope.
  if (path.size() >= PATH_MAX || !split_target(path)) return forbidden(path);
  // Decided on the path as written before anything on it is opened, so a refusal never depends on what
  // exists outside the scope.
  const std::string written = normalize_lexically(std::string(path)).string();
  if (!admitted(written, scopes, identifier, picked)) return forbidden(path);
  const auto target = split_target(written);
  if (!target) return forbidden(path);
  const auto& [folder, name] = *target;

  // Then the folder is opened and its real location checked: a link in the folder part cannot lead the
  // write anywhere but a place that was checked.
  Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return folder_failure(written, folder.size(), path, errno, scopes, identifier, picked);
  const auto real_folder = real_location(dir.get());
  if (!real_folder || !admitted(join_real(*real_folder, name), scopes, identifier, picked)) return forbidden(path);

  // O_NOFOLLOW: a link at the name is refused; O_NONBLOCK: a FIFO without reader fails instead of hanging.
  // Not O_TRUNC: the file is emptied only once it is known to be a regular file with no other name.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (options.append ? O_APPEND : 0);
  Fd file(::openat(dir.get(), name.c_str(), flags, 0666));
  if (file.get() < 0) {
    if (errno == ELOOP) return forbidden(path);
    return failed_open(path, errno);
  }
  // A second hard link may lie outside the scope; writing through this one would change that file too.
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) return forbidden(path);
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

namespace {

// The file's content, read from the member "data": a view of `bytes`, of `storage` or of the argument
// text itself.
struct Content {
  std::vector<std::uint8_t> bytes;
  std::string storage;
  std::span<const char> data;
};

// The byte list is decoded straight into bytes in one pass, never built as a tree.
std::optional<std::string> read_bytes(JsonArgs& args, Content& content) {
  auto data = args.bytes("data");
  if (!data) return data.error();
  content.bytes = std::move(data.value());
  content.data = std::span<const char>(reinterpret_cast<const char*>(content.bytes.data()), content.bytes.size());
  return std::nullopt;
}

// A text is decoded over the argument text itself.
std::optional<std::string> read_text(JsonArgs& args, Content& content) {
  auto data = args.take_text("data", content.storage);
  if (!data) return data.error();
  content.data = std::span<const char>(data.value().data(), data.value().size());
  return std::nullopt;
}

}  // namespace

// An operation writes a whole file; it reads the file's content its own way.
struct FsBridge::Operation {
  std::string_view name;
  std::optional<std::string> (*read_content)(JsonArgs& args, Content& content);
};

// The bridge's operations. Names are compared whole, byte for byte.
constexpr std::array kOperations = {
    FsBridge::Operation{"write_file", &read_bytes},
    FsBridge::Operation{"write_text_file", &read_text},
};

bool FsBridge::handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>& scopes,
                      const ReplyFn& reply) {
  const auto op = std::ranges::find(kOperations, operation, &Operation::name);
  if (op == kOperations.end()) return false;
  // The job takes the argument text: a large file arrives as hundreds of megabytes of JSON numbers.
  const std::size_t bytes = call.args_json.size();
  auto job = [this, op = &*op, json = std::move(call.args_json), scopes, reply]() mutable {
    reply(write(*op, json, scopes));
  };
  const auto posted = worker_.post(std::move(job), bytes);
  if (posted != SerialWorker::Posted::kQueued) {
    reply(error_reply(posted == SerialWorker::Posted::kTooMany ? "too many file writes are waiting"
                                                               : "the file writes waiting hold too much data"));
  }
  return true;
}

Reply FsBridge::write(const Operation& op, std::string& json, const std::vector<ScopeEntries>& scopes) const {
  static constexpr std::string_view kLazy[] = {"data"};
  auto args = JsonArgs::parse_call_in_place(op.name, json, kLazy);
  if (!args) return error_reply(args.error());
  auto path = args.value().string("path");
  if (!path) return error_reply(path.error());
  Content content;
  if (const auto failure = op.read_content(args.value(), content)) return error_reply(*failure);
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
    if (!dir) return error_reply(invalid_args(op.name, "options", "unknown baseDir"));
    const auto folder = base_directory(*dir, identifier_);
    if (!folder) return error_reply("unknown path");
    if (!target.starts_with('/')) target = (*folder / target).string();
  }

  const auto failure = write_in_scope(target, content.data, write_options, scopes, identifier_, picked_.get());
  return failure ? error_reply(*failure) : ok_reply("null");
}

}  // namespace platform::bridges
