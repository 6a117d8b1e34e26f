// The page-to-native call protocol, free of any GUI toolkit.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

class Host;

// One call from a page: `cmd` is the command or operation name ("plugin:sql|select", "parse_access_table"),
// `args_json` the arguments object as JSON text, `window` the label of the calling window and `origin` the
// origin of the calling page.
struct PageCall {
  std::string cmd;
  std::string args_json;
  std::string window;
  std::string origin;
  Host* host = nullptr;  // the running program's windows; null where there are none (command-line use)
};

// The one reply to a call. ok: `json` is the result as JSON text; otherwise `json` is the error text
// encoded as a JSON string, which rejects the page's promise with that string.
struct Reply {
  bool ok = false;
  std::string json;
};

// Sends the reply. Called exactly once per call, from any thread; the platform brings it back to the page.
using ReplyFn = std::function<void(Reply)>;

// A result's JSON text as a reply.
[[nodiscard]] inline Reply ok_reply(std::string json) { return Reply{true, std::move(json)}; }
// An error text as a reply: a JSON string, ill-formed UTF-8 in it replaced (see append_json_string).
[[nodiscard]] Reply error_reply(std::string_view text);

// The text of the reply that a call gets when every holder of its reply function let go without replying.
inline constexpr std::string_view kNoReplyText = "internal error: no reply";

// The guarantee that a call gets exactly one reply. `sink` receives the first reply sent through any copy
// of the function that `guard` returns; later ones are dropped. When the last copy goes without a reply
// having been sent, `sink` receives the error kNoReplyText. Copies may be called and dropped on any thread.
class ReplyOnce {
 public:
  [[nodiscard]] static ReplyFn guard(ReplyFn sink);

  explicit ReplyOnce(ReplyFn sink) : sink_(std::move(sink)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce();
  void send(Reply reply);

 private:
  ReplyFn sink_;
  std::atomic<bool> sent_{false};
};

// What the shell's commands may ask of the running program's windows.
class Host {
 public:
  virtual ~Host() = default;
  // Shows and focuses the window; false with `error` set when it cannot.
  virtual bool show_and_focus(const std::string& label, std::string& error) = 0;
  // Asks the window to close after the current call has replied; false when there is no such window.
  virtual bool close_after_reply(const std::string& label) = 0;
};

}  // namespace platform
