// Version numbers and file digests for the self-updater. A version text such as "1.4.2" is read as
// a triple of non-negative integers and compared numerically, so "0.10.0" is newer than "0.9.9";
// anything unreadable reads as 0 rather than failing. The digest is the SHA-256 of a file, used to
// check a downloaded update against the published checksum. Stateless; every function is safe to
// call from any thread (the digest runs on the update verification thread).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavo::Versions {

// Major, minor and patch, in that order. Each element is 0 or more.
using Triple = std::array<int64_t, 3>;

// Reads a version text. White space at both ends and any leading lower-case "v"s are removed, the
// rest is split at every "." (empty pieces kept), and each of the first three pieces becomes the
// number written by its ASCII digits alone; every other character (letters, signs, blanks,
// non-ASCII digits) is dropped. A piece without digits, or whose digits exceed the largest signed
// 64-bit value, reads as 0; missing pieces read as 0. Never fails: "1.0b2" gives {1, 2, 0}.
Triple parse(std::string_view text);

// True when version `a` is newer than version `b`: `b` precedes `a` in lexicographic order of the
// three numbers. Equal triples are not newer.
bool isNewer(const Triple& a, const Triple& b);

// The SHA-256 of the file at `path` as 64 lower-case hex digits (util/sha256.h, the one file
// digest of the program). Gives nothing, and sets *error (when given) to a readable description,
// when the file cannot be opened or read.
std::optional<std::string> sha256(const std::string& path, std::string* error = nullptr);

}  // namespace kavo::Versions
