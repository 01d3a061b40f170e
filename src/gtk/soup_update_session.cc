/*
 * Makes a libsoup session without the features that would decode a response, store it or add
 * cookies to the request, and in test builds can swap its trusted roots.
 */
#include "gtk/soup_update_session.h"

#include <libsoup/soup.h>

#include <cstdlib>
#include <string>

#include "gtk/gobject_ptr.h"
#include "util/log.h"

namespace kavo {

SoupSession* newUpdateSession(unsigned timeoutSeconds, const char* checked) {
  // The first nullptr is the user-agent value and the second ends the property list, so both are
  // needed.
  SoupSession* session =
      soup_session_new_with_options("timeout", timeoutSeconds, "user-agent", nullptr, nullptr);
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
  soup_session_remove_feature_by_type(session, SOUP_TYPE_COOKIE_JAR);
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CACHE);
#if KAVO_TEST_HOOKS
  if (const char* file = std::getenv("KAVO_TEST_UPDATE_CA_FILE"); file && *file) {
    GErrorPtr error;
    auto database = GObjectPtr<GTlsDatabase>::adopt(g_tls_file_database_new(file, error.out()));
    // A null database comes with `error` set, which the log line below reads; the session then
    // keeps its default roots.
    if (database) {
      soup_session_set_tls_database(session, database.get());
      logLine(std::string("test hook: ") + checked + " are checked against " + file, true);
    } else {
      logLine(std::string("test hook ignored: KAVO_TEST_UPDATE_CA_FILE: ") + error->message, true);
    }
  }
#else
  (void)checked;
#endif
  return session;
}

}  // namespace kavo
