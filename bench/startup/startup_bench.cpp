// Start-up benchmark: the time from process start to the first painted frame of a 520 x 455 window, for
// the real program (its splash) and for a minimal WebKitGTK program side by side, runs alternating; then
// the peak memory of the real program's process tree after the hand-off to the main window.
//
//   startup_bench VANDREL MINIMAL [RUNS]      (DISPLAY must name an X server, e.g. Xvfb)
//
// A window counts as painted when more than 5 % of its pixels differ from its top-left pixel: before the
// page's first frame a window is one flat colour.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_tree.h"

// The benchmark's own environment, which spawn copies into every child before adding its extra
// entries.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using bench::process_tree;
using bench::status_kib;

// The window's name property copied into a string, or nothing when the window has none; the Xlib
// buffer is freed once copied.
std::optional<std::string> window_name(Display* d, Window w) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) == 0 || name == nullptr) return std::nullopt;
  std::string out = name;
  XFree(name);
  return out;
}

// A viewable top-level window named `title`.
std::optional<Window> find_window(Display* d, const std::string& title) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  // Only the root's direct children are searched, and the loop stops at the first viewable one
  // whose name equals `title` exactly.
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attrs;
    // Unmapped windows are skipped, so the main window, which is created hidden, does not match
    // until the splash hand-off shows it.
    if (XGetWindowAttributes(d, children[i], &attrs) == 0 || attrs.map_state != IsViewable) continue;
    // A window without a name compares unequal to any title, since the optional is empty.
    if (window_name(d, children[i]) == title) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Samples every second pixel in each direction and compares each with the pixel at (0, 0); an
// unmapped window or a failed capture counts as not painted.
bool painted(Display* d, Window w) {
  XWindowAttributes attrs;
  if (XGetWindowAttributes(d, w, &attrs) == 0 || attrs.map_state != IsViewable) return false;
  // The capture fails when the window vanishes between the attribute query and this call; the
  // error handler set in main returns 0, so this yields null rather than ending the program.
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  long differing = 0;
  for (int y = 0; y < attrs.height; y += 2) {
    for (int x = 0; x < attrs.width; x += 2) differing += XGetPixel(image, x, y) != first;
  }
  XDestroyImage(image);
  // This equals the number of samples the loops take, ceil(w/2) * ceil(h/2); for 520 x 455 that is
  // 260 * 228 = 59,280.
  const long samples = static_cast<long>((attrs.width + 1) / 2) * ((attrs.height + 1) / 2);
  // More than a twentieth, that is more than 5 %: with 59,280 samples at least 2,965 must differ.
  return differing * 20 > samples;
}

// Starts `program` with no arguments but its own path, which posix_spawn takes as given without a
// PATH search; returns -1 when the spawn fails.
pid_t spawn(const std::string& program, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  // The pointers refer into `env`, which outlives the posix_spawn call below.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// The tree is read before any signal, so children that outlive their parent and are reparented
// still get signalled. Only the direct child is reaped; after 200 ms everything in the snapshot
// gets SIGKILL.
void stop(pid_t pid) {
  const auto tree = process_tree(pid);
  for (pid_t p : tree) kill(p, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (pid_t p : tree) kill(p, SIGKILL);
}

// first_paint_ms stays -1 when the spawn failed or no frame was painted within 60 s; the memory
// fields and `processes` are filled only for a measurement with hand-off.
struct Run {
  double first_paint_ms = -1;
  long peak_tree_kib = 0;
  long rss_tree_kib = 0;
  int processes = 0;
};

// The clock starts before the spawn, so the spawn's own cost is inside the time; the window is
// polled every 2 ms, and one 60 s deadline covers both the paint and the hand-off wait.
Run measure(Display* d, const std::string& program, const std::string& title, bool hand_off,
            const std::vector<std::string>& env) {
  Run run;
  const auto start = Clock::now();
  const pid_t pid = spawn(program, env);
  if (pid < 0) return run;
  const auto deadline = start + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (const auto w = find_window(d, title); w && painted(d, *w)) {
      run.first_paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Memory is taken only after a painted splash: it waits for the main window's title to be
  // viewable, lets the page settle, then sums peak (VmHWM) and current (VmRSS) resident sizes over
  // the tree. A process gone by then adds 0 KiB but still counts.
  if (hand_off && run.first_paint_ms >= 0) {
    while (Clock::now() < deadline && !find_window(d, "VANDREL v0.18.1")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the main page settles
    for (pid_t p : process_tree(pid)) {
      run.peak_tree_kib += status_kib(p, "VmHWM:");
      run.rss_tree_kib += status_kib(p, "VmRSS:");
      ++run.processes;
    }
  }
  // Every measurement ends its process tree, painted or not.
  stop(pid);
  return run;
}

// Takes its argument by value, so sorting leaves the caller's vector alone; empty gives 0, an even
// count averages the two middle values, e.g. {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_bench VANDREL MINIMAL [RUNS]\n");
    return 2;
  }
  const std::string vandrel = argv[1], minimal = argv[2];
  // Seven runs by default; a given count below 1, or one that does not parse, becomes 1.
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  // Windows come and go while they are looked at; such errors are expected.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // A null name makes Xlib use the DISPLAY variable.
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "startup_bench: cannot open the display\n");
    return 1;
  }
  // One fresh folder per invocation is handed to both programs as their portable root, falling
  // back to /tmp when mkdtemp fails; only a created folder is removed at the end.
  char root_template[] = "/tmp/vandrel-bench-XXXXXX";
  const char* root = mkdtemp(root_template);
  const std::vector<std::string> env = {std::string("VANDREL_PORTABLE_ROOT=") + (root ? root : "/tmp")};

  // One warm-up of each, so that both start from the same page cache.
  measure(d, minimal, "minimal", false, env);
  // The warm-up results are discarded.
  measure(d, vandrel, "VANDREL", false, env);

  std::vector<double> app, floor, ratios;
  std::vector<long> peaks;
  for (int i = 0; i < runs; ++i) {
    // Alternate which goes first.
    Run a, m;
    // Even-numbered runs start with the real program, odd ones with the minimal program, so
    // neither always profits from the other's page-cache warming.
    if (i % 2 == 0) {
      a = measure(d, vandrel, "VANDREL", true, env);
      m = measure(d, minimal, "minimal", false, env);
    } else {
      m = measure(d, minimal, "minimal", false, env);
      a = measure(d, vandrel, "VANDREL", true, env);
    }
    // Printed for every run, failed ones included, where -1 shows a missing paint.
    std::printf("run %d: vandrel splash %.1f ms, minimal %.1f ms, ratio %.2f; tree after hand-off: %d processes, "
                "peak %.1f MiB, resident %.1f MiB\n",
                i + 1, a.first_paint_ms, m.first_paint_ms, a.first_paint_ms / m.first_paint_ms, a.processes,
                a.peak_tree_kib / 1024.0, a.rss_tree_kib / 1024.0);
    // A run where either program failed is left out of every list, so app, floor, ratios and peaks
    // stay paired by index.
    if (a.first_paint_ms < 0 || m.first_paint_ms < 0) continue;
    app.push_back(a.first_paint_ms);
    floor.push_back(m.first_paint_ms);
    ratios.push_back(a.first_paint_ms / m.first_paint_ms);
    peaks.push_back(a.peak_tree_kib);
  }
  // Sorted so that index size/2 gives the middle (the upper one for an even count) and the last
  // element the maximum.
  std::sort(peaks.begin(), peaks.end());
  std::printf("\nfirst painted frame, median of %zu: vandrel %.1f ms, minimal WebKitGTK %.1f ms; ratio of medians "
              "%.2f, median ratio %.2f (goal <= 1.3)\n",
              app.size(), median(app), median(floor), median(app) / median(floor), median(ratios));
  if (!peaks.empty()) {
    std::printf("peak memory of the process tree after the hand-off: median %.1f MiB, max %.1f MiB\n",
                peaks[peaks.size() / 2] / 1024.0, peaks.back() / 1024.0);
  }
  if (root != nullptr) std::filesystem::remove_all(root);
  XCloseDisplay(d);
  // Exits with 1 when no run counted.
  return app.empty() ? 1 : 0;
}
