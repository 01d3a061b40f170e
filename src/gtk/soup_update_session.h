// The libsoup 3 session the updater's feed client and image download each make for themselves:
// `timeoutSeconds` is libsoup's I/O time-out (connecting, the handshake, every single read or
// write); no User-Agent of libsoup's own (the request brings its own), no content decoder (so no
// Accept-Encoding: the bytes read are the bytes served), no cookie jar, no cache.
//
// Test hook (builds with KAVO_TEST_HOOKS only): KAVO_TEST_UPDATE_CA_FILE=PATH makes the
// certificates in that PEM file the session's only trusted roots; a line on standard error says
// so, naming what is checked (`checked`, e.g. "update downloads").
//
// Thread rules: main thread only.
#pragma once

typedef struct _SoupSession SoupSession;

namespace kavo {

// A new session; the caller owns the reference.
SoupSession* newUpdateSession(unsigned timeoutSeconds, const char* checked);

}  // namespace kavo
