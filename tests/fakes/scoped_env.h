// Sets or clears one environment variable for a scope and puts the old value back afterwards, so
// tests of environment overrides leave the process as they found it.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace kavo::test {

class ScopedEnv {
 public:
  // A null `value` clears the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace kavo::test
