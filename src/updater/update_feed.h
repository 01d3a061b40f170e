// One entry of the update feed: the small JSON document on the update server that names the newest
// version, where its package is, its size and checksum, and its release notes. Reading is lenient
// about types (a key of an unexpected type reads as its default) and strict about the document
// (text that is not JSON, or whose top level is not an object with a "version" key, is no feed).
// What the values mean, and whether they are usable, is decided by the updater where they are
// used. A plain value; fromJson is a pure function, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

struct UpdateFeed {
  std::string version;             // the published version as text
  std::string url;                 // address of the package; empty when the feed has none
  std::string sha256;              // published SHA-256 in lower case; empty when the feed has none
  int64_t size = 0;                // published size in bytes; 0 when the feed has none
  std::vector<std::string> notes;  // release-note lines in feed order; never an empty text
  std::optional<int64_t> major;    // major number as published; kept, never decided on
  std::string signature;           // base64 signature of the image statement; empty when none

  // Reads a feed document (UTF-8 JSON text, optionally after a byte order mark). Gives nothing when
  // the text is not one valid JSON value, when that value is not an object, or when the object has
  // no "version" key. Otherwise, key by key:
  //   "version"  any value, as text: a string unchanged; an integer exactly as written ("2");
  //              another number in its shortest round-trip form ("1.5"); true, false, null, an
  //              array or an object as its compact JSON text.
  //   "url"      a string, else empty.
  //   "sha256"   a string with ASCII letters lower-cased, else empty.
  //   "size"     a number: its integer part, saturated to the 64-bit range; a string: a base-10
  //              integer with an optional sign and nothing else (anything else, or a value that
  //              does not fit, gives 0); else 0.
  //   "notes"    an array: each element as text by the "version" rule, empty texts dropped;
  //              else no notes.
  //   "major"    a number: its integer part, saturated; else absent.
  //   "signature" a string, as it stands, else empty (see ImageSignature::statement).
  // Other keys are ignored; when a key appears twice the last one counts. Numbers of any size and
  // nesting of any depth are accepted, and the work is linear in the length of the text.
  static std::optional<UpdateFeed> fromJson(std::string_view jsonText);
};

// What a request for the feed brought back, as the check reads it.
struct FeedAnswer {
  // The description of what went wrong (refused connection, TLS failure, time-out, missing file);
  // empty when nothing did.
  std::string error;
  // The HTTP status, when an HTTP response arrived; never set for a file.
  std::optional<int> httpStatus;
  // The body bytes read, when a body was read at all (possibly partly, see `error`).
  std::optional<std::string> body;
  // The body went on past the read limit; `body` then holds only the bytes up to the limit.
  bool oversized = false;
};

}  // namespace kavo
