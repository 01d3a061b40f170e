// The updater's own failure: why an update could not be installed, as a sentence fragment that
// starts in lower case and has no final full stop, ready to follow "The update couldn't be
// installed: " in the failure alert. Failures reported by the system (a file that cannot be moved
// or read, a broken connection) reach the same alert with the system's own text instead. A plain
// value.
#pragma once

#include <string>

namespace kavo {

struct UpdateError {
  std::string description;  // the reason; the error's whole text form
};

}  // namespace kavo
