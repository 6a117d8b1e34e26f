#include "platform/gtk/app.h"

#include <gtk/gtk.h>
#include <glib/gstdio.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/assets.h"
#include "platform/bridges/worker.h"
#include "platform/gtk/dialogs.h"
#include "platform/json.h"
#include "platform/page_message.h"

namespace platform::gtk {
namespace {

// The script message handler that carries page calls, and the isolated script world it lives in. The
// handler exists in that world only: no script of a page can post to it. What posts is the call relay
// below, injected into that world of every frame.
constexpr char kMessageHandler[] = "vandrel";
constexpr char kCallWorld[] = "vandrel-calls";
// The longest text that crosses inside a script message: 4 Mi characters of arguments, 4 MiB of reply.
// Longer ones cross as request and response bodies (see Kept).
constexpr std::size_t kTextPiece = std::size_t{1} << 22;
// A long argument text crosses in request bodies of this many bytes (16 MiB): WebKit holds each body twice
// in the program's process while it hands it over.
constexpr std::size_t kBodyPart = std::size_t{1} << 24;
// The most room made at once for an argument text whose size the relay gives.
constexpr double kMaxRoom = 4.0 * (1ULL << 30);

// The call relay, run in the isolated world of every frame before the frame's own scripts. It reads the
// frame's origin there (the page's scripts cannot reach or replace the objects of that world) and stamps
// every call with it. The page reaches the relay through its own window only, by two DOM events:
//   "vandrel:call", cancelable, detail {id, cmd, args} (id a safe integer): the relay takes the call (and
//     cancels the event, so the page knows it was taken) and posts {origin, cmd, args};
//   "vandrel:reply:ID", detail the reply's JSON text: the answer, sent on the same window.
// A frame of another origin cannot dispatch events on this window, so whatever it calls carries its own
// origin ("null" for a sandboxed frame), which the permission set refuses.
//
// A text longer than kTextPiece does not go inside a script message, where the program's process would
// hold it as the script engine's string, its UTF-8 copy and its own text, and a reply once more as the
// message is made. An argument text is posted as {origin, cmd, upload: true, size} and then sent as the
// body of a request to kCallPath + the key that came back, whose response is the reply; a long reply comes
// back as {key} and is fetched from kReplyPath + key. Both are requests of the application's own origin.
constexpr char kCallRelay[] = R"((app, piece, part) => {
  "use strict";
  const handler = window.webkit.messageHandlers.vandrel;
  const origin = self.origin;
  const encoder = new TextEncoder();
  const failure = (error) => JSON.stringify({ ok: false, error: String(error && error.message ? error.message : error) });
  const fetched = (path, init) => fetch(app + path, init).then((response) => response.text());
  const post = (cmd, args) => {
    if (typeof args !== "string" || args.length <= piece) {
      return handler.postMessage({ origin, cmd, args }).then((reply) =>
        reply instanceof Object ? fetched("/.vandrel-reply/" + reply.key) : reply);
    }
    const bytes = encoder.encode(args);
    return handler.postMessage({ origin, cmd, upload: true, size: bytes.length }).then(async (text) => {
      const ack = JSON.parse(text);
      if (ack.ok !== true) return text;
      for (let at = 0; ; at += part) {
        const end = Math.min(at + part, bytes.length);
        const reply = await fetched("/.vandrel-call/" + ack.value, { method: "POST", body: bytes.subarray(at, end) });
        if (end === bytes.length) return reply;
      }
    });
  };
  addEventListener("vandrel:call", (event) => {
    const call = event.detail;
    if (call === null || typeof call !== "object" || !Number.isSafeInteger(call.id)) return;
    event.preventDefault();
    const id = call.id;
    const answer = (text) => dispatchEvent(new CustomEvent("vandrel:reply:" + id, { detail: text }));
    post(call.cmd, call.args).then(answer, (error) => answer(failure(error)));
  });
})";

// The relay's script for the application's origin `app` (the address of its long-text requests).
std::string relay_script(const std::string& app) {
  return "(" + std::string(kCallRelay) + ")(" + json_string(app) + ", " + std::to_string(kTextPiece) + ", " +
         std::to_string(kBodyPart) + ");";
}

class App;

// One window with its web view.
struct Window {
  App* app = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
};

// Long texts beside the script messages. A reply longer than kTextPiece is kept until the relay fetches it
// (kReplyPath + a key), and a call whose argument text is longer waits until the relay sends that text as
// the body of a request (kCallPath + a key), whose response is then the call's reply. Either way the
// text crosses as a request or response body: the reply streams from its own text, and the argument text
// is read into the call's own buffer, so neither is held again as the script engine's strings. Keys are
// 128 random bits, told only to the relay of the window, and serve only that window's requests; what is
// not fetched within kKeepSeconds is let go. Main thread only.
constexpr std::string_view kReplyPath = "/.vandrel-reply/";
constexpr std::string_view kCallPath = "/.vandrel-call/";
constexpr guint kKeepSeconds = 60;

// An argument text on its way to the program counts as a waiting call: its size is taken from the
// program's waiting budget (the one the bridges' queues share) from the first message until the text has
// arrived or is let go, so uploads in progress and queued calls together hold at most that budget (or
// one call). Given back once, when the hold ends.
class WaitingHold {
 public:
  WaitingHold() = default;
  explicit WaitingHold(std::size_t bytes) : bytes_(bytes) {}
  WaitingHold(WaitingHold&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
  WaitingHold& operator=(WaitingHold&& other) noexcept {
    if (this != &other) {
      release();
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  WaitingHold(const WaitingHold&) = delete;
  WaitingHold& operator=(const WaitingHold&) = delete;
  ~WaitingHold() { release(); }

  // Takes `bytes` from the budget; nothing when they do not fit beside what waits.
  static std::optional<WaitingHold> take(std::size_t bytes) {
    if (!bridges::WaitingBudget::program()->take(bytes)) return std::nullopt;
    return WaitingHold(bytes);
  }
  void release() {
    if (bytes_ != 0) bridges::WaitingBudget::program()->give_back(std::exchange(bytes_, 0));
  }

 private:
  std::size_t bytes_ = 0;
};

// Refusal of a long argument text that does not fit beside the calls already waiting.
constexpr std::string_view kUploadsTooMuch = "the calls waiting hold too much data";

struct Kept {
  std::string window;
  std::string origin;            // the calling frame's: the response's Access-Control-Allow-Origin
  std::optional<Reply> reply;    // a long reply
  std::optional<PageCall> call;  // or a call waiting for its argument text,
  std::size_t size = 0;          // of this many bytes (as the relay says; room is made once, at its first part)
  WaitingHold hold = {};         // the call's text, counted as waiting while it arrives
};

std::map<std::string, Kept, std::less<>>& kept() {
  static auto* items = new std::map<std::string, Kept, std::less<>>();  // lives until the process ends
  return *items;
}

std::optional<std::string> random_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  std::string key;
  for (const unsigned char b : bytes) {
    key += "0123456789abcdef"[b >> 4];
    key += "0123456789abcdef"[b & 15];
  }
  return key;
}

// Keeps `item` for the relay to fetch; its key, or nothing when no key can be made.
std::optional<std::string> keep(Kept item) {
  auto key = random_key();
  if (!key) return std::nullopt;
  kept()[*key] = std::move(item);
  g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kKeepSeconds, [](gpointer data) -> gboolean {
    kept().erase(*static_cast<std::string*>(data));
    return G_SOURCE_REMOVE;
  }, new std::string(*key), [](gpointer data) { delete static_cast<std::string*>(data); });
  return key;
}

// Takes the kept item of `key` when it belongs to `window` (null: a web view without a window).
std::optional<Kept> take_kept(std::string_view key, const std::string* window) {
  auto& items = kept();
  const auto it = items.find(key);
  if (it == items.end() || window == nullptr || it->second.window != *window) return std::nullopt;
  Kept item = std::move(it->second);
  items.erase(it);
  return item;
}

void refuse_request(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers a request of the relay with `stream` (`length` bytes of JSON text).
void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, const std::string& origin) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", "application/json");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Answers a request of the relay with the reply's text as the response body: head, the reply's own JSON
// moved into the stream, tail.
void respond_with_reply(WebKitURISchemeRequest* request, Reply answer, const std::string& origin) {
  auto* reply = new Reply(std::move(answer));
  const PageReplyParts parts = page_reply_parts(*reply);
  GInputStream* stream = g_memory_input_stream_new();
  auto* memory = G_MEMORY_INPUT_STREAM(stream);
  g_memory_input_stream_add_data(memory, parts.head.data(), static_cast<gssize>(parts.head.size()), nullptr);
  const auto length = static_cast<gint64>(parts.head.size() + parts.body.size() + parts.tail.size());
  // The body's bytes own the reply (the head and tail are fixed texts).
  GBytes* body = g_bytes_new_with_free_func(parts.body.data(), parts.body.size(),
                                            [](gpointer p) { delete static_cast<Reply*>(p); }, reply);
  g_memory_input_stream_add_bytes(memory, body);
  g_bytes_unref(body);
  g_memory_input_stream_add_data(memory, parts.tail.data(), static_cast<gssize>(parts.tail.size()), nullptr);
  respond(request, stream, length, origin);
  g_object_unref(stream);
}

// Appends a request body to `text`, into the room made for it while there is some; false when it cannot
// be read.
bool read_body(WebKitURISchemeRequest* request, std::string& text) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return true;
  bool ok = true;
  char block[65536];
  while (true) {
    const std::size_t room = text.capacity() - text.size();
    const std::size_t at = text.size();
    gssize n = 0;
    if (room > 0) {
      text.resize(at + std::min<std::size_t>(room, std::size_t{1} << 20));
      n = g_input_stream_read(body, text.data() + at, text.size() - at, nullptr, nullptr);
      text.resize(at + static_cast<std::size_t>(std::max<gssize>(n, 0)));
    } else {
      n = g_input_stream_read(body, block, sizeof block, nullptr, nullptr);
      if (n > 0) text.append(block, static_cast<std::size_t>(n));
    }
    if (n <= 0) {
      ok = n == 0;
      break;
    }
  }
  g_object_unref(body);
  return ok;
}

// The page's side of one call's reply: the web view's reply object, handed the answer on the main thread
// whichever thread answers. ReplyOnce (platform/call.h) makes sure it is sent exactly once.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string window)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))),
        window_(std::move(window)) {}
  // The calling frame's origin, once it is known.
  void set_origin(std::string origin) { origin_ = std::move(origin); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { release(reply_, context_); }

  void send(Reply reply) {
    deliver(reply_, context_, std::move(window_), std::move(origin_), std::move(reply));
    reply_ = nullptr;
    context_ = nullptr;
  }

 private:
  struct Delivery {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    Reply answer;
    std::string window;
    std::string origin;
  };

  static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    if (reply == nullptr) return;
    // References of the web view's objects are dropped on the main thread.
    auto* d = new Delivery{reply, context, {}, {}, {}};
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
      const std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
      webkit_script_message_reply_unref(d->reply);
      g_object_unref(d->context);
      return G_SOURCE_REMOVE;
    }, d, nullptr);
  }

  // Hands the answer to the page on the main thread: at once when called there, else queued. The page
  // gets the reply's JSON text as a string and its call module parses it, so every object keeps the
  // member order the native side wrote (a script value built here would reach the page with its members
  // reordered, and building one for a large reply costs far more than parsing its text in the page).
  // A text longer than kTextPiece is kept for the relay to fetch (see Kept), and the relay gets its key.
  static void deliver(WebKitScriptMessageReply* reply, JSCContext* context, std::string window, std::string origin,
                      Reply answer) {
    auto* d = new Delivery{reply, context, std::move(answer), std::move(window), std::move(origin)};
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
      const std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
      // A string of the script engine is made from UTF-8, and so is the text of a response to the relay:
      // a reply that is not is refused whole.
      if (!g_utf8_validate_len(d->answer.json.data(), d->answer.json.size(), nullptr)) {
        d->answer = Reply{false, json_string("internal error: invalid reply")};
      }
      if (d->answer.json.size() > kTextPiece) {
        if (auto key = keep(Kept{std::move(d->window), std::move(d->origin), std::move(d->answer), {}, 0, {}})) {
          // {key}: an object, which no reply text is.
          JSCValue* value = jsc_value_new_object(d->context, nullptr, nullptr);
          JSCValue* text = jsc_value_new_string(d->context, key->c_str());
          jsc_value_object_set_property(value, "key", text);
          g_object_unref(text);
          webkit_script_message_reply_return_value(d->reply, value);
          g_object_unref(value);
          webkit_script_message_reply_unref(d->reply);
          g_object_unref(d->context);
          return G_SOURCE_REMOVE;
        }
        d->answer = Reply{false, json_string("internal error")};
      }
      std::string text = page_reply_json(d->answer);
      d->answer = {};
      // A string of the script engine is read as UTF-8 up to the first NUL byte; JSON text has none.
      JSCValue* value = jsc_value_new_string(d->context, text.c_str());
      webkit_script_message_reply_return_value(d->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(d->reply);
      g_object_unref(d->context);
      return G_SOURCE_REMOVE;
    }, d, nullptr);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string window_;
  std::string origin_;
};

// A string member of a call message, read with its length: a NUL inside stays part of the text.
std::optional<std::string> string_property(JSCValue* object, const char* name, bool& present) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  present = value != nullptr && !jsc_value_is_undefined(value) && !jsc_value_is_null(value);
  std::optional<std::string> out;
  if (value != nullptr && jsc_value_is_string(value)) {
    if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      out = std::string(data != nullptr ? data : "", size);
      g_bytes_unref(bytes);
    }
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

bool boolean_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  const bool yes = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  return yes;
}

double number_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  const double number = value != nullptr && jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
  if (value != nullptr) g_object_unref(value);
  return number;
}

class App final : public Host {
 public:
  App(AppContext context, CallSink calls) : context_(std::move(context)), calls_(std::move(calls)) {}
  ~App() override = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::optional<std::string> start();

  bool show_and_focus(const std::string& label, std::string& error) override;
  bool close_after_reply(const std::string& label) override;

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  void serve_relay_request(WebKitURISchemeRequest* request, WebKitWebView* view, std::string_view path);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static gboolean on_drag_motion(GtkWidget* view, GdkDragContext* drag, gint, gint, guint time, gpointer);
  static gboolean on_drag_drop(GtkWidget* view, GdkDragContext* drag, gint, gint, guint time, gpointer);
  static void on_window_destroy(GtkWidget*, gpointer data);
  static void on_event(GdkEvent* event, gpointer data);

  void create_window(const WindowDef& def);
  void start_deferred_loads();
  void apply_default_icon();

  AppContext context_;
  CallSink calls_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  // Pages of hidden windows that wait until the first visible page has loaded: (label, address).
  std::vector<std::pair<std::string, std::string>> deferred_loads_;
  bool defer_hidden_loads_ = false;
};

// A page request: resolved and decoded on a worker thread (the largest entries take tens of
// milliseconds), answered on the main thread.
struct AssetJob {
  const AssetSource* source;
  std::string path;
  std::string origin;
  ServeResult result;
};

void finish_request(WebKitURISchemeRequest* request, ServeResult& result) {
  if (!result.response) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, result.error.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(result.response->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, result.response->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", result.response->content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", result.response->allow_origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void App::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (const std::string_view path = uri_path(uri != nullptr ? uri : "");
      path.starts_with(kReplyPath) || path.starts_with(kCallPath)) {
    app->serve_relay_request(request, view, path);
    return;
  }
  const char* view_uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  std::string origin = origin_of(view_uri != nullptr ? view_uri : "");
  if (origin.empty()) origin = app->context_.config.origin;

  auto* job = new AssetJob{&app->context_.assets, std::string(uri_path(uri != nullptr ? uri : "")),
                           std::move(origin), {}};
  GTask* task = g_task_new(nullptr, nullptr, [](GObject*, GAsyncResult* result, gpointer user_data) {
    auto* request = static_cast<WebKitURISchemeRequest*>(user_data);
    auto* job = static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
    finish_request(request, job->result);
    g_object_unref(request);
  }, g_object_ref(request));
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<AssetJob*>(p); });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer task_data, GCancellable*) {
    auto* job = static_cast<AssetJob*>(task_data);
    try {
      job->result = serve_asset(*job->source, job->path, job->origin);
    } catch (...) {
      job->result = ServeResult{std::nullopt, "asset not served: " + job->path};
    }
    g_task_return_boolean(task, TRUE);
  });
  g_object_unref(task);
}

// A request of the call relay (see Kept): a long reply fetched, or a call's long argument text sent.
void App::serve_relay_request(WebKitURISchemeRequest* request, WebKitWebView* view, std::string_view path) {
  const std::string* label = nullptr;
  for (const auto& [name, window] : windows_) {
    if (window->view == view) label = &name;
  }
  const bool call = path.starts_with(kCallPath);
  const std::string_view key = path.substr(call ? kCallPath.size() : kReplyPath.size());
  auto item = take_kept(key, label);
  if (!item || call != item->call.has_value()) {
    refuse_request(request);
    return;
  }
  if (!call) {
    respond_with_reply(request, std::move(*item->reply), item->origin);
    return;
  }
  // A part of the call's argument text: appended to the room made for it. Past the last part the call
  // goes its way, and its reply is this request's response (sent on the main thread whichever thread
  // answers); a part before that gets an empty response.
  PageCall& waiting = *item->call;
  bool read = false;
  try {
    if (waiting.args_json.capacity() < item->size) waiting.args_json.reserve(item->size);  // once, at the first part
    read = read_body(request, waiting.args_json);
  } catch (const std::bad_alloc&) {
    read = false;
  }
  if (!read || waiting.args_json.size() > item->size) {
    respond_with_reply(request, Reply{false, json_string(kMalformedCall)}, item->origin);
    return;
  }
  if (waiting.args_json.size() < item->size) {
    const std::string origin = item->origin;
    kept()[std::string(key)] = std::move(*item);
    GInputStream* empty = g_memory_input_stream_new();
    respond(request, empty, 0, origin);
    g_object_unref(empty);
    return;
  }
  struct Response {
    WebKitURISchemeRequest* request;
    std::string origin;
    Reply answer;
  };
  auto* ref = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  const ReplyFn send = ReplyOnce::guard([ref, origin = item->origin](Reply answer) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
      const std::unique_ptr<Response> r(static_cast<Response*>(data));
      respond_with_reply(r->request, std::move(r->answer), r->origin);
      g_object_unref(r->request);
      return G_SOURCE_REMOVE;
    }, new Response{ref, origin, std::move(answer)}, nullptr);
  });
  // The text has arrived: from here on the call waits, if it must, in a bridge's queue under the same budget.
  item->hold.release();
  try {
    calls_(std::move(waiting), send);
  } catch (...) {
    send(Reply{false, json_string("internal error")});  // dropped when the sink has already replied
  }
}

gboolean App::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), window->label);
  const ReplyFn send = ReplyOnce::guard([pending](Reply answer) { pending->send(std::move(answer)); });

  // {origin, cmd: string, args: JSON text} from the call relay, or {origin, cmd, upload: true, size} for a
  // call whose argument text follows as a request body; args may be left out. The origin is the relay's
  // own reading of the posting frame's.
  PageCall call;
  bool upload = false;
  bool well_formed = jsc_value_is_object(message);
  if (well_formed) {
    bool present = false;
    auto origin = string_property(message, "origin", present);
    auto cmd = string_property(message, "cmd", present);
    auto args = string_property(message, "args", present);
    upload = !present && boolean_property(message, "upload");
    well_formed = origin.has_value() && cmd.has_value() && (args.has_value() || !present);
    if (well_formed) {
      pending->set_origin(*origin);
      call.origin = std::move(*origin);
      // Moved, not copied: the argument text can be hundreds of megabytes.
      call.cmd = std::move(*cmd);
      call.args_json = args ? std::move(*args) : std::string("{}");
    }
  }
  if (!well_formed) {
    send(Reply{false, json_string(kMalformedCall)});
    return TRUE;
  }
  call.window = window->label;
  call.host = window->app;
  if (upload) {
    // The argument text follows as a request body; the answer here is the key to send it with.
    const double size = number_property(message, "size");
    const auto room = size > 0 && size <= kMaxRoom ? static_cast<std::size_t>(size) : std::size_t{0};
    auto hold = WaitingHold::take(room);
    if (!hold) {
      send(Reply{false, json_string(kUploadsTooMuch)});
      return TRUE;
    }
    std::string origin = call.origin;
    call.args_json.clear();
    const auto key = keep(Kept{window->label, std::move(origin), std::nullopt, std::move(call), room, std::move(*hold)});
    send(key ? Reply{true, json_string(*key)} : Reply{false, json_string("internal error")});
    return TRUE;
  }
  try {
    window->app->calls_(std::move(call), send);
  } catch (...) {
    send(Reply{false, json_string("internal error")});  // dropped when the sink has already replied
  }
  return TRUE;
}

gboolean App::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  // A modal message box without a nested main loop: the page waits for webkit_script_dialog_close.
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window->window), GTK_DIALOG_MODAL,
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          confirm ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), window->app->context_.config.product_name.c_str());
  gtk_window_set_destroy_with_parent(GTK_WINDOW(box), TRUE);
  webkit_script_dialog_ref(dialog);
  g_signal_connect_data(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_YES);
    }
    webkit_script_dialog_close(dialog);
    gtk_widget_destroy(GTK_WIDGET(box));  // its destroy notify drops the dialog's reference
  }), dialog, [](gpointer data, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(data)); },
                        G_CONNECT_DEFAULT);
  gtk_widget_show(box);
  return TRUE;
}

// Whether a frame of a window may show `uri`: an address of the application's own origin (also as a
// blob: address made by its page), or an about: page (about:blank, about:srcdoc) that the page writes
// itself. WebKit asks alike for the main frame and for frames inside the page, without saying which.
bool own_page_address(std::string_view uri, const std::string& own) {
  if (uri.starts_with("blob:")) uri.remove_prefix(5);
  return uri.starts_with("about:") || (!own.empty() && origin_of(uri) == own);
}

// A window shows the application's own pages and nothing else. Navigations to any other address (a link,
// a script's location change, something dropped on the web view) are refused and the page stays, and no
// frame of another origin (a remote page, a data: address) is loaded into its pages. (A frame that is
// loaded all the same, such as a sandboxed one, calls with its own origin: see kCallRelay.)
gboolean App::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
  const std::string& own = static_cast<Window*>(data)->app->context_.config.origin;
  WebKitURIRequest* request = nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    request = webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  } else {
    return FALSE;
  }
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (own_page_address(uri != nullptr ? uri : "", own)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// What is dropped on a window whose definition enables drag and drop is the platform's, not the web
// view's: the web view never sees a drag from elsewhere (so it neither opens a dropped file or link nor
// hands the page drop events), and the platform, having nothing to do with it, refuses it. Drags that
// start in the page itself stay the page's.
gboolean App::on_drag_motion(GtkWidget* view, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (gtk_drag_get_source_widget(drag) == view) return FALSE;
  gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean App::on_drag_drop(GtkWidget* view, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (gtk_drag_get_source_widget(drag) == view) return FALSE;
  gtk_drag_finish(drag, FALSE, FALSE, time);
  return TRUE;
}

void App::on_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  App* app = window->app;
  const auto it = app->windows_.find(window->label);
  if (it != app->windows_.end()) {
    g_signal_handlers_disconnect_by_data(it->second->content, it->second.get());
    g_object_unref(it->second->content);
    app->windows_.erase(it);  // frees `window`
  }
  if (app->windows_.empty()) gtk_main_quit();
}

// Every event of the process passes here first. A window asked to close (its close button, through the
// window manager) closes even while a modal dialog holds the input: GTK itself drops a close request to a
// window outside the current grab, so a dialog up would keep the program from ending. Closing the window
// then answers its dialogs as dismissed (platform/gtk/dialogs.cpp).
void App::on_event(GdkEvent* event, gpointer data) {
  if (event->type == GDK_DELETE) {
    const auto* app = static_cast<const App*>(data);
    GtkWidget* target = gtk_get_event_widget(event);
    const bool ours = std::ranges::any_of(app->windows_, [target](const auto& w) { return w.second->window == target; });
    GtkWidget* grab = ours ? gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(target))) : nullptr;
    if (grab != nullptr && gtk_widget_get_toplevel(grab) != target) {
      // As GTK does without a grab: the window closes unless a "delete-event" handler keeps it.
      g_object_ref(target);
      if (!gtk_widget_event(target, event)) gtk_widget_destroy(target);
      g_object_unref(target);
      return;
    }
  }
  gtk_main_do_event(event);
}

bool App::show_and_focus(const std::string& label, std::string& error) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return true;  // nothing to show
  GtkWidget* widget = it->second->window;
  gtk_widget_show(widget);
  if (!gtk_widget_get_visible(widget)) {
    error = "the window cannot be shown";
    return false;
  }
  gtk_window_present(GTK_WINDOW(widget));
  return true;
}

bool App::close_after_reply(const std::string& label) {
  if (!windows_.contains(label)) return false;
  struct Request {
    App* app;
    std::string label;
  };
  // Low priority: every reply queued meanwhile goes out before the window does.
  g_idle_add_full(G_PRIORITY_LOW, [](gpointer data) -> gboolean {
    const auto* request = static_cast<Request*>(data);
    const auto it = request->app->windows_.find(request->label);
    if (it != request->app->windows_.end()) gtk_widget_destroy(it->second->window);
    return G_SOURCE_REMOVE;
  }, new Request{this, label}, [](gpointer data) { delete static_cast<Request*>(data); });
  return true;
}

void App::apply_default_icon() {
  if (!context_.default_window_icon) return;
  const RgbaImage& icon = *context_.default_window_icon;
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.pixels.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return;
  }
  GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                icon.width * 4);
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

void App::create_window(const WindowDef& def) {
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->app = this;
  w->label = std::string(def.label);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->window);
  // The dialog bridge finds the calling window by its label.
  g_object_set_data_full(G_OBJECT(w->window), kWindowLabelKey, g_strdup(w->label.c_str()), g_free);
  gtk_window_set_title(window, std::string(def.title).c_str());
  gtk_window_set_default_size(window, static_cast<gint>(std::lround(def.width)),
                              static_cast<gint>(std::lround(def.height)));
  GdkGeometry geometry{};
  int hints = 0;
  if (def.min_width || def.min_height) {
    geometry.min_width = static_cast<gint>(std::lround(def.min_width.value_or(0)));
    geometry.min_height = static_cast<gint>(std::lround(def.min_height.value_or(0)));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (def.max_width || def.max_height) {
    geometry.max_width = def.max_width ? static_cast<gint>(std::lround(*def.max_width)) : G_MAXINT;
    geometry.max_height = def.max_height ? static_cast<gint>(std::lround(*def.max_height)) : G_MAXINT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (def.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, def.resizable);
  gtk_window_set_decorated(window, def.decorations);
  gtk_window_set_keep_above(window, def.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, def.skip_taskbar);
  gtk_window_set_deletable(window, def.closable);
  gtk_window_set_focus_on_map(window, def.focus);
  gtk_window_set_accept_focus(window, def.focus);
  if (def.maximized) gtk_window_maximize(window);
  if (def.fullscreen) gtk_window_fullscreen(window);

  if (def.background) {
    // The window's own background, so that nothing else shows before the page's first frame.
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", def.background->r,
                  def.background->g, def.background->b);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }

  w->content = webkit_user_content_manager_new();
  g_signal_connect(w->content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kMessageHandler, kCallWorld);
  WebKitUserScript* relay = webkit_user_script_new_for_world(relay_script(context_.config.origin).c_str(),
                                                             WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kCallWorld,
                                                             nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, relay);
  webkit_user_script_unref(relay);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", w->content, nullptr));
  if (def.background) {
    const GdkRGBA rgba{def.background->r / 255.0, def.background->g / 255.0, def.background->b / 255.0, 1.0};
    webkit_web_view_set_background_color(w->view, &rgba);
  }
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  if (def.drag_drop_enabled) {
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroy), w);

  const std::string uri = context_.config.origin + "/" + std::string(def.url);
  if (def.visible || !defer_hidden_loads_) {
    webkit_web_view_load_uri(w->view, uri.c_str());
  } else {
    deferred_loads_.emplace_back(w->label, uri);
  }
  if (def.visible && !defer_hidden_loads_) {
    // The splash is drawn first: the hidden windows' pages load once this page has, so that they do
    // not compete with it for the web process.
    defer_hidden_loads_ = true;
    g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
      if (event == WEBKIT_LOAD_FINISHED) static_cast<App*>(data)->start_deferred_loads();
    }), this);
    // Should that page never finish (a stalled request, a crashed web process), the others wait no longer.
    g_timeout_add_seconds(3, [](gpointer data) -> gboolean {
      static_cast<App*>(data)->start_deferred_loads();
      return G_SOURCE_REMOVE;
    }, this);
  }
  windows_.emplace(w->label, std::move(owned));
  if (def.visible) gtk_widget_show(w->window);
}

// WebKit draws through DMA-BUF buffers of a GPU render node; where the machine has none (a virtual
// display, a VM without a GPU), pages stay blank unless it draws in shared memory instead.
void use_shared_memory_rendering_without_gpu() {
  if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) return;
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  bool render_node = false;
  if (dir != nullptr) {
    while (const gchar* name = g_dir_read_name(dir)) {
      if (g_str_has_prefix(name, "renderD")) {
        gchar* path = g_build_filename("/dev/dri", name, nullptr);
        render_node = g_access(path, R_OK | W_OK) == 0;
        g_free(path);
        if (render_node) break;
      }
    }
    g_dir_close(dir);
  }
  if (!render_node) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

void App::start_deferred_loads() {
  auto loads = std::move(deferred_loads_);
  deferred_loads_.clear();
  for (const auto& [label, uri] : loads) {
    if (const auto it = windows_.find(label); it != windows_.end()) {
      webkit_web_view_load_uri(it->second->view, uri.c_str());
    }
  }
}

std::optional<std::string> App::start() {
  use_shared_memory_rendering_without_gpu();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::string("cannot open display") + (display != nullptr ? std::string(": ") + display : "");
  }
  g_set_application_name(context_.config.product_name.c_str());
  gdk_event_handler_set(on_event, this, nullptr);

  WebKitWebContext* web = webkit_web_context_get_default();
  const std::string scheme = context_.config.origin.substr(0, context_.config.origin.find(':'));
  if (scheme.empty()) return std::string("no application origin");
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  context_.assets.setup_assets();
  apply_default_icon();
  // Visible windows first: their pages start loading before those of the hidden ones.
  for (const WindowDef& def : context_.config.windows) {
    if (def.create && def.visible) create_window(def);
  }
  for (const WindowDef& def : context_.config.windows) {
    if (def.create && !def.visible) create_window(def);
  }
  if (windows_.empty()) return std::string("no window to create");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> run(AppContext context, CallSink calls) {
  // Lives until the process ends: callbacks still queued at exit may refer to it.
  static App* app = nullptr;
  if (app != nullptr) return std::string("the platform is already running");
  app = new App(std::move(context), std::move(calls));
  if (auto error = app->start()) return error;
  gtk_main();
  return std::nullopt;
}

}  // namespace platform::gtk
