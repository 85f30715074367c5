/* The baseline of the shell benchmarks: the least a GTK 3 + WebKitGTK 4.1
 * program needs to show a page. One window of the same size as Ostrel's, one
 * web view with the same rendering settings, and the same UI files served
 * from a directory through a custom scheme, uncompressed.
 *
 *   minimal_webview <directory>
 */
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* root;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* file = g_build_filename(root, path && strcmp(path, "/") ? path : "/index.html", NULL);
  if (!g_file_test(file, G_FILE_TEST_IS_REGULAR)) {
    g_free(file);
    file = g_build_filename(root, "index.html", NULL);
  }
  GFile* handle = g_file_new_for_path(file);
  GFileInputStream* stream = g_file_read(handle, NULL, NULL);
  const char* type = g_str_has_suffix(file, ".js")    ? "text/javascript"
                     : g_str_has_suffix(file, ".css") ? "text/css"
                     : g_str_has_suffix(file, ".svg") ? "image/svg+xml"
                     : g_str_has_suffix(file, ".png") ? "image/png"
                                                      : "text/html";
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, type);
  g_object_unref(stream);
  g_object_unref(handle);
  g_free(file);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "page", serve, NULL, NULL);
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, NULL);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 720);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "page://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
