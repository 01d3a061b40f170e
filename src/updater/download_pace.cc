#include "updater/download_pace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kavo {
namespace {

// "512 bytes", "12 KB", "1.5 MB", "2.25 GB", in decimal units.
std::string bytesText(double bytes) {
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%.0f bytes", bytes);
  } else if (bytes < 1e6) {
    std::snprintf(text, sizeof text, "%.0f KB", bytes / 1e3);
  } else if (bytes < 1e9) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  }
  return text;
}

// "45 s left", "3 min left", "2 h 5 min left".
std::string timeLeftText(double seconds) {
  // Rounding up comes first, so 59.2 s becomes 60 and reads "1 min left"; minutes round up too, so
  // 61 s reads "2 min left".
  const auto whole = static_cast<long long>(std::ceil(seconds));
  if (whole < 60) return std::to_string(whole) + " s left";
  const long long minutes = (whole + 59) / 60;
  if (minutes < 60) return std::to_string(minutes) + " min left";
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

}  // namespace

DownloadPace::DownloadPace(Clock::time_point start) : start_(start) {
  samples_.emplace_back(start, 0);
}

void DownloadPace::record(Clock::time_point now, int64_t total) {
  if (total < total_) total = total_;
  total_ = total;
  if (!samples_.empty() && samples_.back().first == now) {
    samples_.back().second = total;
  } else {
    samples_.emplace_back(now, total);
  }
  // Keep one sample at or before the longer window's start as its base; drop what is older.
  const Clock::time_point windowStart = now - std::max<Clock::duration>(kWindow, kBoundWindow);
  while (samples_.size() > 1 && samples_[1].first <= windowStart) samples_.pop_front();
}

// Gives the last total recorded at or before `when`, or 0 if every sample is later.
int64_t DownloadPace::totalAt(Clock::time_point when) const {
  int64_t total = 0;
  for (const auto& [time, bytes] : samples_) {
    if (time > when) break;
    total = bytes;
  }
  return total;
}

bool DownloadPace::tooSlow(Clock::time_point now) const {
  // No verdict until a full window has passed since the start.
  if (now - start_ < kWindow) return false;
  const int64_t inWindow = total_ - totalAt(now - kWindow);
  return inWindow < kMinimumRate * kWindow.count();
}

double DownloadPace::rateOver(Clock::time_point now, Clock::duration window) const {
  const auto span = std::min<Clock::duration>(now - start_, window);
  const double seconds = std::chrono::duration<double>(span).count();
  if (seconds < 1) return 0;
  const int64_t from = now - start_ <= window ? 0 : totalAt(now - window);
  return static_cast<double>(total_ - from) / seconds;
}

double DownloadPace::rate(Clock::time_point now) const { return rateOver(now, kWindow); }

bool DownloadPace::tooLong(Clock::time_point now, int64_t expected) const {
  if (now - start_ < kWindow) return false;
  const double limit = std::chrono::duration<double>(kLongest).count();
  if (expected <= 0) return std::chrono::duration<double>(now - start_).count() > limit;
  if (expected <= total_) return false;
  const double perSecond = rateOver(now, kBoundWindow);
  return perSecond <= 0 || static_cast<double>(expected - total_) / perSecond > limit;
}

std::string DownloadPace::describe(Clock::time_point now, int64_t expected) const {
  std::string text = bytesText(static_cast<double>(total_));
  if (expected > 0) text += " of " + bytesText(static_cast<double>(expected));
  const double perSecond = rate(now);
  if (perSecond <= 0) return text;
  text += " \u00b7 " + bytesText(perSecond) + "/s";
  // With 1.5 MB of 3 MB done at 500 KB/s this adds "3 s left".
  if (expected > total_) {
    text += " \u00b7 " + timeLeftText(static_cast<double>(expected - total_) / perSecond);
  }
  return text;
}

std::string DownloadPace::tooSlowReason() {
  return "the download was too slow (less than 1 KB/s over the last " +
         std::to_string(kWindow.count()) + " seconds), so it was stopped";
}

std::string DownloadPace::tooLongReason() {
  return "the download would take more than " + std::to_string(kLongest.count()) +
         " hours at its speed over the last minutes, so it was stopped";
}

}  // namespace kavo
