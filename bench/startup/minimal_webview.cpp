// The floor of this platform: the least WebKitGTK program that shows one undecorated 520 x 455 window
// with a static page. The start-up benchmark times it beside the real program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 455);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body style=\"margin:0;background:#06192b\">"
                            "<div style=\"margin:60px;height:300px;background:#f4c85d\"></div>"
                            "<p style=\"color:#fff;margin:0 60px\">minimal</p></body></html>",
                            nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
