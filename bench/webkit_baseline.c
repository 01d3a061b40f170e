/* The smallest WebKitGTK program that does what the shell does for a page, used as the baseline
 * of tests/e2e/bench_shell.py: one window with one web view that loads
 * kavo://game/index.html?<query> from a custom scheme registered secure and CORS-enabled, and a
 * "kavo" message channel. It answers every scheme request with bytes it read into memory at
 * start (every file under the folder given as the first argument, once), through the same
 * WebKitGTK calls as the shell, with the same response headers. A posted {cmd: "log", msg}
 * prints "[game] " + msg, {cmd: "ready"} prints "[game] ready", and {cmd: "quit"} ends the
 * program, so a page can drive both programs alike. A third argument names a file whose text is
 * installed as a user script at document start in the main frame, as the shell installs its
 * bootstrap script, so the engine's own cost of that script can be measured without the shell.
 *
 * Usage: webkit_baseline <game folder> [query] [document-start script file]
 */
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static GHashTable* files; /* path relative to the root -> GBytes */

static void preload(const char* root, const char* relative) {
  char* dir_path = g_build_filename(root, relative, NULL);
  GDir* dir = g_dir_open(dir_path, 0, NULL);
  const char* name;
  while (dir != NULL && (name = g_dir_read_name(dir)) != NULL) {
    char* child = *relative ? g_strconcat(relative, "/", name, NULL) : g_strdup(name);
    char* full = g_build_filename(root, child, NULL);
    if (g_file_test(full, G_FILE_TEST_IS_DIR)) {
      preload(root, child);
      g_free(child);
    } else {
      char* data = NULL;
      gsize size = 0;
      if (g_file_get_contents(full, &data, &size, NULL)) {
        g_hash_table_insert(files, child, g_bytes_new_take(data, size));
      } else {
        g_free(child);
      }
    }
    g_free(full);
  }
  if (dir != NULL) g_dir_close(dir);
  g_free(dir_path);
}

static const char* content_type(const char* path) {
  if (g_str_has_suffix(path, ".html")) return "text/html; charset=utf-8";
  if (g_str_has_suffix(path, ".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

static void on_request(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  while (path != NULL && *path == '/') path++;
  char* key = (path == NULL || *path == '\0') ? g_strdup("index.html") : g_strdup(path);
  GBytes* bytes = g_hash_table_lookup(files, key);
  int status = 200;
  if (bytes == NULL) {
    status = 404;
    bytes = g_bytes_new_static("Not found", 9);
  } else {
    g_bytes_ref(bytes);
  }
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)size);
  webkit_uri_scheme_response_set_status(response, (guint)status, NULL);
  const char* type = status == 200 ? content_type(key) : "text/plain; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  char length[32];
  snprintf(length, sizeof length, "%" G_GSIZE_FORMAT, size);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Content-Length", length);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_free(key);
}

static char* member_text(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return NULL;
  JSCValue* member = jsc_value_object_get_property(object, name);
  char* text = jsc_value_is_undefined(member) ? NULL : jsc_value_to_string(member);
  g_object_unref(member);
  return text;
}

static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                       gpointer unused) {
  (void)manager;
  (void)unused;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* cmd = member_text(value, "cmd");
  if (g_strcmp0(cmd, "log") == 0) {
    char* msg = member_text(value, "msg");
    printf("[game] %s\n", msg ? msg : "");
    g_free(msg);
  } else if (g_strcmp0(cmd, "ready") == 0) {
    printf("[game] ready\n");
  } else if (g_strcmp0(cmd, "quit") == 0) {
    gtk_main_quit();
  }
  fflush(stdout);
  g_free(cmd);
}

static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer unused) {
  (void)widget;
  (void)event;
  (void)unused;
  gtk_main_quit();
  return TRUE;
}

static gboolean on_signal(gpointer unused) {
  (void)unused;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc < 2) {
    fprintf(stderr,
            "usage: webkit_baseline <game folder> [query] [script file] (needs a display)\n");
    return 1;
  }
  files = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)g_bytes_unref);
  preload(argv[1], "");

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "kavo", on_request, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kavo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kavo");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::kavo", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "kavo");
  if (argc > 3) {
    char* text = NULL;
    if (!g_file_get_contents(argv[3], &text, NULL, NULL)) {
      fprintf(stderr, "webkit_baseline: cannot read %s\n", argv[3]);
      return 1;
    }
    WebKitUserScript* script =
        webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_free(text);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1171, 757);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
  g_unix_signal_add(SIGTERM, on_signal, NULL);
  gtk_widget_show_all(window);

  char* url =
      g_strconcat("kavo://game/index.html", argc > 2 ? "?" : "", argc > 2 ? argv[2] : "", NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  g_free(url);
  gtk_main();
  return 0;
}
