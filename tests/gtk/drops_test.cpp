// A window never loses its page (run under Xvfb): the program's two windows, as the configuration defines
// them, get real drags from another X client (a file's address, a web link, plain text) driven by xdotool,
// and their page tries to leave for other addresses itself. Each page must stay the one that was loaded,
// and the page must see no drag from elsewhere: what is dropped is the platform's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "platform/gtk/app.h"
#include "platform/gtk/dialogs.h"
#include "tests/gtk/page_support.h"
#include "tests/platform/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A child process whose standard output is read line by line; every wait is bounded.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    fd_ = out[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Waits for the line `want` on its output; false when it does not come within `limit`.
  bool wait_line(const std::string& want, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      for (auto at = buffer_.find('\n'); at != std::string::npos; at = buffer_.find('\n')) {
        const std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        lines.push_back(line);
        if (line == want) return true;
      }
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
      char chunk[256];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return false;
  }

  // Waits for its end; killed after `limit`. Its exit code, or -1.
  int finish(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    int status = 0;
    while (pid_ > 0) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (Clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  [[nodiscard]] bool started() const { return pid_ > 0; }
  std::vector<std::string> lines;

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

// What the test knows of each window's page, written on the main thread, read by the driver.
struct Seen {
  std::mutex lock;
  std::map<std::string, std::set<double>> pages;      // window label → every page number that reported
  std::map<std::string, Clock::time_point> last;      // window label → the last report
  std::map<std::string, json> report;                 // window label → the last report
  std::string drag;                                   // the drag under way: its kind
  std::map<std::string, int> motions;                 // "label kind" → drag motions over the window's widgets
  std::map<std::string, std::string> uris;            // window label → the web view's address at the end
};

Seen* g_seen = nullptr;

std::string label_of(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(top), platform::gtk::kWindowLabelKey));
  return label != nullptr ? label : "";
}

// Every labelled window of the program.
std::map<std::string, GtkWindow*> program_windows() {
  std::map<std::string, GtkWindow*> out;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    const std::string label = label_of(GTK_WIDGET(item->data));
    if (!label.empty()) out[label] = GTK_WINDOW(item->data);
  }
  g_list_free(toplevels);
  return out;
}

// Runs `f` on the main thread and waits for it (bounded).
bool on_main(std::function<void()> f) {
  struct Job {
    std::function<void()> f;
    std::promise<void> done;
  };
  auto job = std::make_shared<Job>();
  job->f = std::move(f);
  auto done = job->done.get_future();
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
    auto& job = *static_cast<std::shared_ptr<Job>*>(data);
    job->f();
    job->done.set_value();
    return G_SOURCE_REMOVE;
  }, new std::shared_ptr<Job>(job), [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
  return done.wait_for(10s) == std::future_status::ready;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// Where things are on the 2048 x 1200 screen: the splash at the top left, the main window right of it,
// the drag source below the splash.
constexpr int kSourceX = 100, kSourceY = 700;
const std::map<std::string, std::pair<int, int>> kWindowAt = {{"splashscreen", {0, 0}}, {"main", {560, 0}}};
const std::map<std::string, std::pair<int, int>> kDropAt = {{"splashscreen", {260, 220}}, {"main", {1240, 420}}};

TEST(Drops, WindowsKeepTheirPagesAndThePageSeesNoDrop) {
  test_support::TempHome home;
  const fs::path dropped = home.outside() / "dropped.html";
  { std::ofstream(dropped) << "<!doctype html><p>dropped</p>"; }

  const auto page = test_support::compress(test_support::read_file(VANDREL_DROPS_PAGE));
  const auto main_script = test_support::compress(test_support::read_file(VANDREL_MAIN_SCRIPT));
  const platform::PageAssetEntry entries[] = {
      {"/assets/main.js", main_script}, {"/index.html", page}, {"/splash.html", page}};
  platform::AppContext context;
  context.config.product_name = "VANDREL";
  context.config.identifier = std::string(config::kIdentifier);
  context.config.origin = std::string(config::kAppOrigin);
  context.config.windows.assign(config::kWindows.begin(), config::kWindows.end());
  for (const auto& def : context.config.windows) ASSERT_TRUE(def.drag_drop_enabled) << def.label;
  context.assets = platform::PageAssetSet(entries, {});

  Seen seen;
  g_seen = &seen;
  // Counts the drag's motions over each window, whoever handles them: proof that the drag got there.
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));  // the widget class's signals exist from here on
  const guint hook = g_signal_add_emission_hook(g_signal_lookup("drag-motion", GTK_TYPE_WIDGET), 0,
      [](GSignalInvocationHint*, guint, const GValue* params, gpointer) -> gboolean {
        const std::string label = label_of(GTK_WIDGET(g_value_get_object(&params[0])));
        const std::lock_guard<std::mutex> guard(g_seen->lock);
        ++g_seen->motions[label + " " + g_seen->drag];
        return TRUE;
      }, nullptr, nullptr);
  ASSERT_NE(hook, 0u);

  auto calls = [&seen](const platform::PageCall& call, const platform::ReplyFn& reply) {
    if (call.cmd == "alive") {
      const json report = json::parse(call.args_json);
      const std::lock_guard<std::mutex> guard(seen.lock);
      seen.pages[call.window].insert(report["page"].get<double>());
      seen.last[call.window] = Clock::now();
      seen.report[call.window] = report;
    }
    reply({true, "null"});  // the call module's own boot hand-off included
  };

  // The driver: places the windows, then drags from another client onto each window in turn.
  std::atomic<bool> stop = false;
  std::vector<std::string> drag_log;
  std::thread driver([&] {
    const auto both_alive = [&] {
      const std::lock_guard<std::mutex> guard(seen.lock);
      return seen.last.size() == 2;
    };
    if (!wait_for(both_alive, 60s) || stop) {
      drag_log.push_back("the pages did not report");
    } else {
      on_main([] {
        for (const auto& [label, window] : program_windows()) {
          gtk_window_move(window, kWindowAt.at(label).first, kWindowAt.at(label).second);
          gtk_widget_show(GTK_WIDGET(window));
        }
      });
      std::this_thread::sleep_for(1500ms);
      const std::vector<std::pair<std::string, std::string>> drags = {
          {"file", "file://" + dropped.string()}, {"link", "https://example.invalid/dropped"},
          {"text", "dropped text https://example.invalid/"}};
      for (const auto& [kind, data] : drags) {
        for (const auto& [label, at] : kDropAt) {
          if (stop) break;
          {
            const std::lock_guard<std::mutex> guard(seen.lock);
            seen.drag = kind;
          }
          Child source({VANDREL_DRAG_SOURCE, kind, data, std::to_string(kSourceX), std::to_string(kSourceY)});
          if (!source.started() || !source.wait_line("ready", 10s)) {
            drag_log.push_back(kind + " -> " + label + ": no drag source");
            continue;
          }
          std::this_thread::sleep_for(300ms);
          const auto x = [](int v) { return std::to_string(v); };
          Child pointer({"timeout", "20", "xdotool", "mousemove", x(kSourceX + 40), x(kSourceY + 40), "mousedown", "1",
                         "sleep", "0.2", "mousemove", x(kSourceX + 50), x(kSourceY + 50), "sleep", "0.2",
                         "mousemove", x(kSourceX + 70), x(kSourceY + 70), "sleep", "0.2",
                         "mousemove", x(at.first), x(at.second), "sleep", "0.4",
                         "mousemove", x(at.first + 4), x(at.second + 4), "sleep", "0.4", "mouseup", "1"});
          const int pointer_exit = pointer.finish(25s);
          source.wait_line("ended", 5s);
          source.finish(5s);
          std::string outcome;
          for (const auto& line : source.lines) outcome += " " + line;
          drag_log.push_back(kind + " -> " + label + ": xdotool " + std::to_string(pointer_exit) + ";" + outcome);
        }
      }
      // Long enough for a page that was replaced to stop reporting.
      std::this_thread::sleep_for(1500ms);
    }
    const auto after = Clock::now();
    std::this_thread::sleep_for(1000ms);
    on_main([&seen, after] {
      const std::lock_guard<std::mutex> guard(seen.lock);
      for (const auto& [label, window] : program_windows()) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
          const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child));
          seen.uris[label] = uri != nullptr ? uri : "";
        }
        if (seen.last[label] < after) seen.report[label]["stale"] = true;
      }
      for (const auto& [label, window] : program_windows()) gtk_widget_destroy(GTK_WIDGET(window));
    });
  });

  const auto error = test_support::run_bounded(std::move(context), calls, 150);
  stop = true;  // the driver's waits are bounded; it ends soon after
  driver.join();
  g_signal_remove_emission_hook(g_signal_lookup("drag-motion", GTK_TYPE_WIDGET), hook);
  ASSERT_FALSE(error) << *error;

  std::string log;
  for (const auto& line : drag_log) log += line + "\n";
  SCOPED_TRACE(log);
  for (const std::string label : {"main", "splashscreen"}) {
    SCOPED_TRACE(label + ": " + seen.report[label].dump());
    // Every drag reached the window, and the page that was loaded is still there and still reporting.
    for (const std::string kind : {"file", "link", "text"}) EXPECT_GT(seen.motions[label + " " + kind], 0) << kind;
    EXPECT_EQ(seen.pages[label].size(), 1u);
    EXPECT_FALSE(seen.report[label].contains("stale"));
    const std::string page = std::string(config::kAppOrigin) + (label == "main" ? "/index.html" : "/splash.html");
    EXPECT_EQ(seen.uris[label], page);
    EXPECT_EQ(seen.report[label]["href"], page);
    // The web view never handed the page a drag from another client.
    EXPECT_EQ(seen.report[label]["dragenter"], 0);
    EXPECT_EQ(seen.report[label]["drop"], 0);
  }
}

}  // namespace
