// A small driver for the relay's end-to-end tests: it sends store requests through the real
// relay (StoreRelay's filter and reply rules) and the real libsoup client, on a GLib main loop,
// and prints each answer as it arrives, so that a test can judge order, timing and content
// without a window.
//
// Input on standard input, one request per line, all of them sent at once after the input ends:
//   <id> <method> =<path as hex> <body: "-" for none, or "=" followed by the body as hex>
// Output on standard output, one line per answer, in the order the answers arrive:
//   done <id> <status> <milliseconds since the requests were sent> =<reply text as hex>
// Options: --version V sets the shell version that goes into the User-Agent (default 0.3.1);
// --store-address IP:PORT and --ca-file PATH give the client the loopback store's address and the
// test CA (SoupHttpClient::Options); --request-timeout S replaces the idle time-out the relay gives
// each request. Otherwise the client has the product's settings, time-outs included.
//
// The exit status is 0 when every request was answered exactly once and never from inside the
// call that sent it; 2 for bad input; 3 when an answer broke those rules; 4 when the answers did
// not all arrive within a minute.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gtk/glib_main_loop.h"
#include "gtk/soup_http_client.h"
#include "relay/store_relay.h"

namespace {

struct Line {
  long long id = 0;
  std::string method;
  std::string path;
  std::optional<std::string> body;
};

std::optional<std::string> fromHex(const std::string& token) {
  if (token.empty() || token[0] != '=' || token.size() % 2 == 0) return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < token.size(); i += 2) {
    const int hi = g_ascii_xdigit_value(token[i]);
    const int lo = g_ascii_xdigit_value(token[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::optional<Line> parseLine(const std::string& text) {
  std::istringstream in(text);
  Line line;
  std::string path, body;
  if (!(in >> line.id >> line.method >> path >> body)) return std::nullopt;
  auto decodedPath = fromHex(path);
  if (!decodedPath) return std::nullopt;
  line.path = *decodedPath;
  if (body != "-") {
    line.body = fromHex(body);
    if (!line.body) return std::nullopt;
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string version = "0.3.1";
  std::optional<kavo::SoupHttpClient::Options> options;
  std::optional<double> requestTimeout;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 >= argc || (flag != "--version" && flag != "--store-address" && flag != "--ca-file" &&
                          flag != "--request-timeout")) {
      std::cerr << "usage: kavo_relay_client [--version V] [--store-address IP:PORT] "
                   "[--ca-file PATH] [--request-timeout S] < requests\n";
      return 2;
    }
    if (flag == "--version") {
      version = argv[i + 1];
      continue;
    }
    if (flag == "--request-timeout") {
      requestTimeout = std::strtod(argv[i + 1], nullptr);
      continue;
    }
    if (!options) options.emplace();
    (flag == "--store-address" ? options->storeAddress : options->trustedCaFile) = argv[i + 1];
  }

  std::vector<Line> lines;
  for (std::string text; std::getline(std::cin, text);) {
    if (text.empty()) continue;
    auto line = parseLine(text);
    if (!line) {
      std::cerr << "bad request line: " << text << "\n";
      return 2;
    }
    lines.push_back(std::move(*line));
  }

  kavo::GLibMainLoop loop;
  // Without options the client is the program's own, test hooks and all where the build has them.
  kavo::SoupHttpClient client = options ? kavo::SoupHttpClient(*options) : kavo::SoupHttpClient();
  GMainLoop* mainLoop = g_main_loop_new(nullptr, FALSE);
  const auto start = std::chrono::steady_clock::now();
  std::map<long long, int> answers;
  size_t pending = lines.size();
  bool sending = false;
  bool broken = false;

  auto answer = [&](long long id, int status, const std::string& text) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    if (sending || ++answers[id] > 1) {
      std::cerr << "answer for " << id << (sending ? " inside send" : " twice") << "\n";
      broken = true;
    }
    std::printf("done %lld %d %lld =%s\n", id, status, static_cast<long long>(ms),
                toHex(text).c_str());
    std::fflush(stdout);
    if (--pending == 0) g_main_loop_quit(mainLoop);
  };

  for (const Line& line : lines) {
    auto request = kavo::StoreRelay::request(line.method, line.path, line.body, version);
    if (request && requestTimeout) {
      request->timeouts.idle = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::duration<double>(*requestTimeout));
    }
    sending = true;
    kavo::StoreRelay::perform(
        client, loop, std::move(request),
        [&answer, id = line.id](int status, std::string text) { answer(id, status, text); });
    sending = false;
  }

  struct Watchdog {
    GMainLoop* loop;
    bool fired = false;
  } watchdog{mainLoop};
  if (pending > 0) {
    const guint source = g_timeout_add_seconds(
        60,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<Watchdog*>(data);
          w->fired = true;
          g_main_loop_quit(w->loop);
          return G_SOURCE_REMOVE;
        },
        &watchdog);
    g_main_loop_run(mainLoop);
    if (!watchdog.fired) g_source_remove(source);
  }
  g_main_loop_unref(mainLoop);
  if (watchdog.fired) return 4;
  return broken ? 3 : 0;
}
