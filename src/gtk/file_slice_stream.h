// A GInputStream over one slice of an open file: the body of a game-scheme answer, handed to
// WebKit, which reads it in small pieces (8 KiB at a time) until the end. The pieces come from a
// SliceReader, which reads the file ahead in larger blocks with pread, so a range of a huge file
// costs the bytes WebKit reads and nothing else. A read error becomes a GError in the G_IO_ERROR
// domain; so does a file cut short while it is being read (G_IO_ERROR_PARTIAL_INPUT, once the
// bytes still there have been given), so the page's load fails instead of taking a truncated
// body for a whole one.
//
// The stream holds its own reference to the open file and lets go of it, and of its read-ahead
// block, as soon as the slice has been read to its end, or when it is closed or finalized.
//
// Thread rules: like any GInputStream, one operation at a time. The asynchronous read completes
// in the caller's thread (see file_slice_stream.cc), which in this program is the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

typedef struct _GInputStream GInputStream;

namespace kavo {

class OpenFile;

// A new stream (one full reference) giving `length` bytes of `file` from `offset`, then the end.
// Each read gives at most `maxRead` bytes when that is not 0 (see schemeReadLimit in
// gtk/scheme_glue.cc for why). REQUIRES: file is not null, offset >= 0, length >= 0.
GInputStream* newFileSliceStream(std::shared_ptr<const OpenFile> file, int64_t offset,
                                 int64_t length, size_t maxRead = 0);

// A stream of the same kind over a body already read whole (a small file the handler answered
// from memory), with the same bound on each read.
GInputStream* newHeldBodyStream(std::string bytes, size_t maxRead = 0);

}  // namespace kavo
