// A user script that makes <audio> and <video> play game URLs ("kavo://game/...").
//
// WebKitGTK plays media through GStreamer, whose pipeline picks a source element by URL scheme and
// has none for a scheme the application registered: an element whose source is a kavo URL fails at
// once with MEDIA_ERR_SRC_NOT_SUPPORTED, although the same bytes play from a blob: URL and fetch()
// of the kavo URL works. The script closes that gap inside the page: whenever a media element is
// pointed at a kavo URL (the src property or attribute, markup, innerHTML, <source> children, new
// Audio(url)), it fetches the bytes through the scheme handler, wraps them in a Blob and gives the
// element a blob: URL instead. Elements playing the same file share one fetch and one blob URL,
// which is revoked when the last of them lets go of it. Blobs support byte ranges, so seeking
// works, and the element's src, getAttribute('src') and currentSrc keep reporting the kavo URL the
// page asked for. play() calls made while the bytes are still being fetched are held and carried
// out once the element has its blob URL, so every play() promise settles; a play() or load() on
// an element whose game URLs the engine has not started on yet (the page built it and plays it in
// the same task) takes it over first, and elements made by script are watched from their
// creation, also outside the document. The autoplay attribute is carried out as a play() once the
// blob is in place (the engine's own autoplay waits for a state an element playing a blob does
// not reach), unless the page paused the element before. <source> children are
// tried in the engine's order: a file that is missing or cannot be decoded passes on to the next
// one, whose error event the page gets once a source plays; when none is left the engine fails on
// them as usual and held play() calls are rejected. Whether a file decodes is read from its first
// bytes when they show a container the engine says it plays (WAV, Ogg, FLAC, MP3, AAC, MP4,
// WebM); only a file they do not place is loaded on a detached probe element first, as a probe
// is a second pipeline that costs a tenth of a second or more before the sound starts (so a file
// whose container is right but whose data is damaged fails on the page's element instead). A
// copy made with cloneNode() gets the page's src text or its own <source> children back and loads
// the same way, also while the first fetch is running. A file the scheme does not serve is handed
// to the element unchanged, so the page sees the same media error (and the same "failed to load"
// log line) as for any broken source.
//
// Alternatives that were weighed and rejected:
// - A GStreamer source element for "kavo": media plays in WebKit's web (or GPU) process, whose
//   GStreamer registry this program cannot extend, and even there the element would have no way
//   to reach the scheme handler, which lives in this process.
// - A loopback HTTP server guarded by a secret token: it would work with the stock media loader,
//   but opens a listening socket every local program can probe, needs a second copy of the
//   file-serving rules, and makes the page origin differ from the media origin.
// - Reading media through WebKit's own loaders is not configurable from the application.
// The cost of the chosen way is that a media file is held in memory whole while it is in use,
// which suits a game's short sound effects and music loops.
//
// The script is installed beside the two bootstrap scripts, after them, at document start in the
// main frame only, and leaves their text untouched. Its text is gtk/media_shim.js, embedded by the
// build. Main thread only (it is just text).
#pragma once

#include <string_view>

namespace kavo {

std::string_view mediaShimScript();

}  // namespace kavo
