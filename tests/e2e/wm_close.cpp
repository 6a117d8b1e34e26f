// Asks a window to close as a window manager does when the user clicks its close button: a
// WM_DELETE_WINDOW message of the WM_PROTOCOLS kind. The end-to-end test runs without a window manager,
// so it sends the request itself.
//
//   wm_close WINDOW_ID      (decimal or 0x-prefixed hexadecimal; exit 0 once the request is sent)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wm_close WINDOW_ID\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long window = std::strtoul(argv[1], &end, 0);
  if (end == argv[1] || *end != '\0' || window == 0) {
    std::fprintf(stderr, "wm_close: not a window id: %s\n", argv[1]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "wm_close: cannot open the display\n");
    return 1;
  }
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);

  // Only a window that takes part in the protocol can be asked; others would need to be killed.
  Atom* listed = nullptr;
  int count = 0;
  bool takes_part = false;
  if (XGetWMProtocols(display, window, &listed, &count) != 0) {
    for (int i = 0; i < count; ++i) takes_part = takes_part || listed[i] == delete_window;
    XFree(listed);
  }
  if (!takes_part) {
    std::fprintf(stderr, "wm_close: window %s does not accept WM_DELETE_WINDOW\n", argv[1]);
    XCloseDisplay(display);
    return 1;
  }

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(delete_window);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
