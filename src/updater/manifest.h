// The signed manifest of an application folder: the Linux counterpart of a deep, strict code
// signature. The folder "Signature" at the top of the application folder holds two files:
//
//   manifest      the text "kavo-manifest 1\n"; the line ". \t d \t MODE" giving the mode of
//                 the application folder itself; then one line per entry below the application
//                 folder (the "Signature" folder and its content left out), sorted by path in byte
//                 order. Every line ends with "\n"; fields are separated by tabs:
//                   PATH \t d \t MODE                      a folder
//                   PATH \t f \t MODE \t SIZE \t SHA256    a regular file
//                   PATH \t l \t TARGET                    a symbolic link
//                 PATH is relative to the application folder ("Resources/game/index.html"), MODE
//                 the permission bits in octal without leading zeros (as `stat -c %a` writes
//                 them), SIZE the byte count in decimal, SHA256 64 lower-case hex digits. Paths and
//                 targets hold no control characters (so a tab sorts before every path byte and
//                 sorting the lines sorts the paths).
//   manifest.sig  the 64-byte Ed25519 signature of the manifest file's exact bytes.
//
// Verification is strict: the signature must be valid for the trusted key; the folder must hold
// exactly the listed entries, no more and no fewer, and nothing but folders, regular files and
// symbolic links; every mode, size and digest must match; and every link must stay inside the
// application folder (a relative target whose ".." steps all come first and climb no higher than
// the folder holding the link). Links are never followed while checking.
//
// The writer lives here too, beside the verifier: both list the folder with the same walk and the
// writer formats the lines the verifier parses. The release tool (src/release, kavo-release)
// signs with sign(). Stateless; safe to call from any thread (verification runs on the update
// thread).
#pragma once

#include <openssl/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/file_system.h"

namespace kavo::Manifest {

inline constexpr const char* kFolder = "Signature";
inline constexpr const char* kManifestFile = "manifest";
inline constexpr const char* kSignatureFile = "manifest.sig";
inline constexpr std::string_view kHeader = "kavo-manifest 1\n";

enum class Failure {
  kNoKey,         // no trusted key, or one that is not base64 of 32 bytes
  kUnreadable,    // the Signature folder or one of its files is missing or unreadable
  kBadSignature,  // the signature does not match the manifest under the trusted key
  kMalformed,     // the manifest does not follow the format
  kMissing,       // a listed entry is not in the folder
  kExtra,         // the folder holds an entry the manifest does not list
  kMismatch,      // an entry's kind, mode, size, digest or target differs from its line
  kUnsupported,   // a device, pipe or socket
  kLinkOutside,   // a listed link points outside the application folder
};

struct Problem {
  Failure failure;
  std::string detail;  // one sentence naming the entry, for the log
};

// Checks `appFolder` against its signed manifest with the Ed25519 public key `publicKeyBase64`
// (base64 of the 32 raw key bytes). Nothing when everything matches. An empty key always fails
// with kNoKey: a build without a trusted key installs nothing.
// The folders are listed through `fs` (FileSystem's folder steps); the files are read from the
// open folders.
std::optional<Problem> verify(const std::string& appFolder, std::string_view publicKeyBase64,
                              FileSystem& fs = FileSystem::real());

// The manifest text for `appFolder` as it stands now (what the release tool signs). Nothing, and
// *error set, when the folder cannot be read or holds something the format cannot describe.
std::optional<std::string> describe(const std::string& appFolder, std::string* error = nullptr);

// Signs `appFolder` in place, as the release tool publishes it: writes the folder "Signature"
// (which must not exist yet) holding the manifest of the folder and its Ed25519 signature by
// `privateKey`. Refuses what describe() refuses and also a link that leaves the folder; the error
// sentence then names the entry, and nothing has been written.
std::optional<std::string> sign(const std::string& appFolder, EVP_PKEY* privateKey);

// True when a link at `linkPath` (relative to the application folder) with the target `target`
// stays inside the application folder by the rule above.
bool linkStaysInside(std::string_view linkPath, std::string_view target);

}  // namespace kavo::Manifest
