// Small owners for GLib and GObject references, so that every reference the platform layer takes
// is released exactly once, also on early returns. GObjectPtr<T> holds one strong reference to a
// GObject; GBoxPtr<T, Free> holds any other GLib value with its own release function (GBytes,
// GError, SoupMessageHeaders, g_malloc'd text).
//
// Thread rules: these are plain owners with no locking; use each one on one thread (in this
// program the main thread).
#pragma once

#include <glib-object.h>

#include <utility>

namespace kavo {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" result, or a fresh object).
  static GObjectPtr adopt(T* object) {
    GObjectPtr p;
    p.object_ = object;
    return p;
  }
  // Takes a new reference of its own to an object someone else owns.
  static GObjectPtr ref(T* object) {
    if (object != nullptr) g_object_ref(object);
    return adopt(object);
  }
  // Like ref(), but a floating reference (a widget nobody holds yet) becomes ours.
  static GObjectPtr refSink(T* object) {
    if (object != nullptr) g_object_ref_sink(object);
    return adopt(object);
  }

  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() {
    if (object_ != nullptr) g_object_unref(object_);
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to a callee that takes ownership ("transfer full" parameters).
  T* release() { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

template <typename T, void (*Free)(T*)>
class GBoxPtr {
 public:
  GBoxPtr() = default;
  explicit GBoxPtr(T* value) : value_(value) {}
  GBoxPtr(const GBoxPtr&) = delete;
  GBoxPtr& operator=(const GBoxPtr&) = delete;
  GBoxPtr(GBoxPtr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  GBoxPtr& operator=(GBoxPtr&& other) noexcept {
    reset(std::exchange(other.value_, nullptr));
    return *this;
  }
  ~GBoxPtr() { reset(); }

  T* get() const { return value_; }
  T* operator->() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  T* release() { return std::exchange(value_, nullptr); }
  void reset(T* value = nullptr) {
    if (value_ != nullptr) Free(value_);
    value_ = value;
  }
  // For GLib out-parameters (GError** and the like); the old value is released first.
  T** out() {
    reset();
    return &value_;
  }

 private:
  T* value_ = nullptr;
};

namespace gfree {
inline void text(char* p) { g_free(p); }
}  // namespace gfree

using GCharPtr = GBoxPtr<char, gfree::text>;
using GErrorPtr = GBoxPtr<GError, g_error_free>;
using GBytesPtr = GBoxPtr<GBytes, g_bytes_unref>;
using GKeyFilePtr = GBoxPtr<GKeyFile, g_key_file_unref>;

}  // namespace kavo
