// A small X client that offers one drag, as a file manager, a browser or an editor would: a window at
// X,Y (80 x 80 pixels) whose content is a drag source of KIND:
//   file  a file's address (text/uri-list "file:///…"), as a file manager drags a file;
//   link  a web address (text/uri-list and _NETSCAPE_URL), as a browser drags a link;
//   text  plain text (text/plain, UTF8_STRING), as an editor drags a selection.
// The data is DATA. It prints "ready" once its window is on the screen, "failed" when no window took the
// drop, "ended" when the drag is over, and quits then, or after 20 seconds whatever happens.
//
//   vandrel-test-drag-source KIND DATA X Y
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_kind;
std::string g_data;

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint info, guint, gpointer) {
  if (info == 0) {
    const std::string list = g_data + "\r\n";
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(list.data()), static_cast<gint>(list.size()));
  } else if (info == 1) {
    const std::string netscape = g_data + "\n" + g_data;
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(netscape.data()), static_cast<gint>(netscape.size()));
  } else {
    gtk_selection_data_set_text(selection, g_data.c_str(), -1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s file|link|text DATA X Y\n", argv[0]);
    return 2;
  }
  g_kind = argv[1];
  g_data = argv[2];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 80, 80);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[3]), std::atoi(argv[4]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  if (g_kind == "file" || g_kind == "link") gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, 0);
  if (g_kind == "link") gtk_target_list_add(targets, gdk_atom_intern_static_string("_NETSCAPE_URL"), 0, 1);
  if (g_kind == "text") gtk_target_list_add_text_targets(targets, 2);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  gtk_drag_source_set_target_list(box, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(box, "drag-failed", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) -> gboolean {
    std::printf("failed\n");
    std::fflush(stdout);
    return TRUE;  // no snap-back animation
  }), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
    std::printf("ended\n");
    std::fflush(stdout);
    g_timeout_add(100, [](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
    std::printf("ready\n");
    std::fflush(stdout);
    return FALSE;
  }), nullptr);
  g_timeout_add_seconds(20, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
