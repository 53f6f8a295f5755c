// A log file that switches to a new name at the start of every rotation period.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mmlgw::log {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Writes lines to "<base>-<date digits>", where the date digits name the local start of the
// current period: "%Y%m%d%H" for periods under 24 hours, "%Y%m%d" otherwise. Periods are whole
// multiples of `period_hours` counted from the Unix epoch. On each switch a symbolic link at
// `base` is pointed at the new file and old files are pruned in the background: the `keep`
// newest by name survive, or, when `keep` <= 0, files older than seven days are removed. Only
// "<base>-" followed by exactly eight or ten digits is an old file of this log, and the file
// being written is never pruned, wherever the clock has moved. Pruning reports its failures on
// stderr, never through a logger. New files are created with mode 0640 (before the umask).
//
// A file that cannot be opened loses the line; the next write tries again. Thread-safe.
// Write reports a lost or partly written line with the reason, for writers that must tell
// someone; the loggers ignore it, as they have nowhere else to write.
class RotatingFile {
 public:
  // `period_hours` <= 0 is not a period: 24 hours are used and a warning goes to stderr.
  RotatingFile(std::string base, int64_t period_hours, int64_t keep,
               Clock clock = std::chrono::system_clock::now);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  std::expected<void, std::string> Write(std::string_view line);

  // The file name for the period that contains `when`.
  std::string FileNameAt(std::chrono::system_clock::time_point when) const;
  int64_t period_hours() const { return period_hours_; }

  // Blocks until background pruning started so far has finished (for tests).
  void WaitForPruning();

 private:
  // Opens `name` for appending; on failure the file open before, if any, stays in use.
  std::expected<void, std::string> SwitchTo(const std::string& name);
  void Prune(std::vector<std::filesystem::path> expired);

  const std::string base_;
  int64_t period_hours_;
  const int64_t keep_;
  const Clock clock_;

  std::mutex mu_;
  int fd_ = -1;
  std::string open_name_;

  std::mutex prune_mu_;
  std::condition_variable_any prune_done_;
  int pruning_ = 0;
};

}  // namespace mmlgw::log
