// The baseline for the startup and memory benchmark: the least a GTK 3 + WebKitGTK 4.1 window
// needs to show a page, with the same certificate exception as the program's benchmark build.
//   minimal-webview <url> <data-folder> <certificate.pem> <host>...
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  gtk_init(nullptr, nullptr);
  const std::string data = argv[2];
  const std::string cache = data + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[3], nullptr);
  for (int i = 4; certificate && i < argc; ++i) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, argv[i]);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
