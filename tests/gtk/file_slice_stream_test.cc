#include "gtk/file_slice_stream.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "content/open_file.h"

namespace kavo {
namespace {

std::string patternBytes(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return out;
}

// How a stream's reading ended: the bytes it gave and the error it ended with, if any.
struct Outcome {
  std::string bytes;
  GQuark domain = 0;
  int code = 0;
  bool failed = false;
  size_t largestRead = 0;
  // A read's callback ran inside the g_input_stream_read_async call that started it.
  bool calledBackInside = false;
};

// Reads a stream to its end or first error the way WebKit does: 8 KiB at a time with
// g_input_stream_read_async, each read completing on the main context.
class AsyncReader {
 public:
  explicit AsyncReader(GInputStream* stream) : stream_(stream) {}

  Outcome run() {
    next();
    while (!done_) g_main_context_iteration(nullptr, TRUE);
    return outcome_;
  }

 private:
  void next() {
    inCall_ = true;
    g_input_stream_read_async(stream_, buffer_, sizeof buffer_, G_PRIORITY_DEFAULT, nullptr,
                              &AsyncReader::onRead, this);
    inCall_ = false;
  }
  static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<AsyncReader*>(data);
    if (self->inCall_) self->outcome_.calledBackInside = true;
    GError* error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n > 0) {
      self->outcome_.bytes.append(self->buffer_, static_cast<size_t>(n));
      self->outcome_.largestRead = std::max(self->outcome_.largestRead, static_cast<size_t>(n));
      self->next();
      return;
    }
    if (n < 0) {
      self->outcome_.failed = true;
      self->outcome_.domain = error->domain;
      self->outcome_.code = error->code;
      g_error_free(error);
    }
    self->done_ = true;
  }

  GInputStream* stream_;
  Outcome outcome_;
  char buffer_[8192];
  bool done_ = false;
  bool inCall_ = false;
};

Outcome readAsyncToTheEnd(GInputStream* stream) { return AsyncReader(stream).run(); }

class FileSliceStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavo-stream-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/asset.bin";
    std::ofstream(path_, std::ios::binary) << bytes_;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  GInputStream* open(int64_t offset, int64_t length, size_t maxRead = 0) {
    auto file = OpenFile::open(path_);
    EXPECT_NE(file, nullptr);
    return newFileSliceStream(std::move(file), offset, length, maxRead);
  }

  std::string dir_;
  std::string path_;
  const std::string bytes_ = patternBytes(300 * 1024);
};

// Read as WebKit reads, 8 KiB asked each time: the slice whole and in order, in pieces no larger
// than the bound when there is one, and every read answered from the main loop, never from inside
// the call that asked.
TEST_F(FileSliceStreamTest, GivesTheSliceThenTheEnd) {
  for (const size_t maxRead : {size_t{0}, size_t{4016}, size_t{1}}) {
    SCOPED_TRACE(maxRead);
    const int64_t length = maxRead == 1 ? 5000 : 200 * 1024;
    GInputStream* stream = open(1000, length, maxRead);
    const Outcome outcome = readAsyncToTheEnd(stream);
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.bytes, bytes_.substr(1000, static_cast<size_t>(length)));
    EXPECT_EQ(outcome.largestRead, maxRead == 0 ? size_t{8192} : maxRead);
    EXPECT_FALSE(outcome.calledBackInside);
    g_object_unref(stream);
  }
}

// A small body the handler already read goes through the same kind of stream, with the same bound.
TEST_F(FileSliceStreamTest, HeldBodyGivesItsBytesInBoundedPieces) {
  for (const size_t maxRead : {size_t{0}, size_t{4016}}) {
    SCOPED_TRACE(maxRead);
    GInputStream* stream = newHeldBodyStream(bytes_.substr(0, 64 * 1024), maxRead);
    const Outcome outcome = readAsyncToTheEnd(stream);
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.bytes, bytes_.substr(0, 64 * 1024));
    EXPECT_EQ(outcome.largestRead, maxRead == 0 ? size_t{8192} : maxRead);
    EXPECT_FALSE(outcome.calledBackInside);
    g_object_unref(stream);
  }
}

// The body's headers promised the whole slice; a file cut short meanwhile must end the body with
// an error, so the page's load fails instead of using a truncated asset.
TEST_F(FileSliceStreamTest, FileCutShortWhileStreamingEndsWithAnError) {
  struct Case {
    const char* how;
    bool async;
  };
  for (const Case& c : {Case{"async", true}, Case{"sync", false}}) {
    SCOPED_TRACE(c.how);
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes_;
    GInputStream* stream = open(0, static_cast<int64_t>(bytes_.size()));
    char first[8192];
    ASSERT_EQ(g_input_stream_read(stream, first, sizeof first, nullptr, nullptr), 8192);
    ASSERT_EQ(::truncate(path_.c_str(), 100 * 1024), 0);

    Outcome outcome;
    outcome.bytes.assign(first, sizeof first);
    if (c.async) {
      const Outcome rest = readAsyncToTheEnd(stream);
      outcome.bytes += rest.bytes;
      outcome.failed = rest.failed;
      outcome.domain = rest.domain;
      outcome.code = rest.code;
    } else {
      for (;;) {
        char buffer[8192];
        GError* error = nullptr;
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
        if (n < 0) {
          outcome.failed = true;
          outcome.domain = error->domain;
          outcome.code = error->code;
          g_error_free(error);
          break;
        }
        if (n == 0) break;
        outcome.bytes.append(buffer, static_cast<size_t>(n));
      }
    }
    EXPECT_TRUE(outcome.failed) << "the short body ended as if it were whole";
    EXPECT_EQ(outcome.domain, G_IO_ERROR);
    EXPECT_EQ(outcome.code, G_IO_ERROR_PARTIAL_INPUT);
    // Bytes read ahead before the cut may still be given out; nothing past them, nothing wrong.
    EXPECT_GE(outcome.bytes.size(), 100u * 1024);
    EXPECT_LT(outcome.bytes.size(), bytes_.size());
    EXPECT_EQ(outcome.bytes, bytes_.substr(0, outcome.bytes.size()));
    g_object_unref(stream);
  }
}

}  // namespace
}  // namespace kavo
