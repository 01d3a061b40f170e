// The web process side of gtk/web_process.h: a WebKitGTK web process extension, loaded by WebKit
// into every web process the shell's context starts, that keeps the sound libraries' own notices
// off the player's terminal, and that gives game pages KavoNative.readFile (file_reader.h).
//
// GStreamer's automatic audio sink, which WebKit plays sound through, tries the ALSA sink and
// then the OpenAL one. On a machine without a sound card both libraries write a dozen lines to
// standard error each time a sound starts ("ALSA lib confmisc.c:855:(parse_card) cannot find
// card '0'", "AL lib: (EE) ... Could not open playback device"), although the sink that is
// finally chosen plays (or drops) the sound without fault. Here:
// - alsa-lib's notices go through the error handler it documents for this purpose
//   (snd_lib_error_set_handler); the handler drops them, or, in debug mode, writes each as one
//   "[native] sound library: ..." line of the shell's log;
// - OpenAL Soft writes its notices at the level ALSOFT_LOGLEVEL names, read once when the library
//   first starts (after this extension ran: the library is loaded only with the sink); the level
//   is set to 0 (none) here, in the web process only, unless the player set it or debug mode is
//   on. OpenAL's own ALSA backend goes through the same alsa-lib, so its ALSA lines are handled by
//   the handler above.
// The page's own lines, WebKit's and the shell's errors are untouched.
//
// The debug switch comes from the shell as the initialization data (a boolean).
#include <alsa/asoundlib.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_reader.h"

namespace {

bool gDebug = false;

// One write, so that the line stays whole in a stream the shell's process writes to as well.
void writeLine(const std::string& line) {
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

// The library's text comes from its configuration files: control characters become escapes, so
// the notice stays one line and never reaches the terminal as a control sequence.
void appendEscaped(std::string& out, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

__attribute__((format(printf, 5, 6))) void onAlsaNotice(const char* file, int line,
                                                        const char* function, int err,
                                                        const char* fmt, ...) {
  if (!gDebug) return;
  char message[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(message, sizeof message, fmt, args);
  va_end(args);
  std::string text = "[native] sound library: ALSA ";
  appendEscaped(text, message);
  if (err != 0) {
    text += ": ";
    appendEscaped(text, snd_strerror(err));
  }
  char where[64];
  std::snprintf(where, sizeof where, ":%d", line);
  text += " (";
  appendEscaped(text, file != nullptr ? file : "?");
  text += where;
  text += " ";
  appendEscaped(text, function != nullptr ? function : "?");
  text += ")\n";
  writeLine(text);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  auto* variant = const_cast<GVariant*>(data);
  gDebug = variant != nullptr && g_variant_is_of_type(variant, G_VARIANT_TYPE_BOOLEAN) &&
           g_variant_get_boolean(variant);
  snd_lib_error_set_handler(onAlsaNotice);
  if (!gDebug) setenv("ALSOFT_LOGLEVEL", "0", /*overwrite=*/0);
  kavo::webext::installFileReads(extension);
}
