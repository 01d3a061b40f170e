// The process's view of its surroundings: environment variables, the user's folders, the
// application folder and its info file, fresh unique names. POSIX only; no GTK.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavo::sys {

// The value of an environment variable, read now; nothing when unset.
std::optional<std::string> getEnv(const char* name);
// True when the variable is set to exactly "1" (the product's rule for on/off switches).
bool envFlag(const char* name);

// The user's home folder ($HOME, else the password database, else "/").
std::string homeDir();
// Replaces a leading "~" (alone or followed by "/") with the home folder and "~user" with that
// user's home; other text is returned unchanged.
std::string expandTilde(std::string_view path);
// Makes a relative path absolute against the current folder; an absolute one is returned as is.
std::string absolutePath(std::string_view path);
// $TMPDIR when set and not empty, else "/tmp".
std::string tempDir();
// $XDG_DATA_HOME, else ~/.local/share (user data: saves).
std::string userDataDir();
// $XDG_CONFIG_HOME, else ~/.config (user settings).
std::string userConfigDir();

// The application folder ("Kavo Dash.app") holding the running executable, found from
// /proc/self/exe; nothing when the executable does not sit in a folder ending in ".app".
std::optional<std::string> appFolder();
// The resource folder: <application folder>/Resources, or the executable's own folder's
// "Resources" when the program runs outside an application folder.
std::string resourcesDir();
// The short version from the application folder's info file ("Info.ini", key ShortVersion in the
// [Bundle] group); nothing when the file or the key is missing or empty.
std::optional<std::string> appVersion();
// The same from the info file at `infoPath`.
std::optional<std::string> shortVersionOf(const std::string& infoPath);
// The ShortVersion of the [Bundle] group in the text of an info file, by the rule above: the
// last group header before the key decides, blanks and tabs around names and values (and a
// carriage return at a line's end) do not count, and the first key found gives the answer.
std::optional<std::string> shortVersionFromInfo(std::string_view info);

// Raises the soft limit on open files to the hard limit, as web browsers do: a page may start
// thousands of requests for game files at once, each holding a file and the web engine's own
// descriptors while it waits, and the usual soft limit of 1024 turns that burst into 404s for
// files that exist. Gives the soft limit now in force (unchanged when it could not be raised).
unsigned long long raiseOpenFileLimit();

// A fresh random UUID in its 36-character upper-case text form.
std::string newUuid();

enum class UuidLetters { kUpperCase, kEitherCase };

// Whether `text` is a UUID's 36-character text form: hexadecimal digits, with hyphens after the
// 8th, 12th, 16th and 20th; its letters upper-case (as newUuid writes them) or of either case.
bool isUuidText(std::string_view text, UuidLetters letters);

// Lexical normalisation: collapses empty and "." components and removes each ".." together with
// the component before it. No file-system access, so symbolic links are not looked at. An
// absolute path stays absolute (a ".." directly under "/" is dropped, as the kernel does); a
// relative one keeps the ".." components it cannot remove. The result never ends in "/" unless it
// is "/" itself.
std::string normalizePath(std::string_view path);

// Joins two path pieces with exactly one "/".
std::string joinPath(std::string_view a, std::string_view b);

// The folder that holds `path`, found in the text alone (trailing slashes ignored): "." for a bare
// name, "/" for an entry of the root.
std::string parentFolder(std::string_view path);

}  // namespace kavo::sys
