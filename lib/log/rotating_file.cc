#include "lib/log/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/text/errno_text.h"

namespace mmlgw::log {
namespace {

namespace fs = std::filesystem;
constexpr auto kMaxAge = std::chrono::hours(24 * 7);

std::string DirOf(const std::string& base) {
  const fs::path dir = fs::path(base).parent_path();
  return dir.empty() ? std::string(".") : dir.string();
}

std::string StemOf(const std::string& base) { return fs::path(base).filename().string(); }

// Only names this log produces itself: "<stem>-" and the eight or ten date digits. A looser
// match would count another log whose name starts with ours ("mmlgw" and "mmlgw-mml"), and since
// its names sort after ours, our newest files would be the ones pruned.
bool IsRotatedName(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view digits = name.substr(prefix.size());
  return (digits.size() == 8 || digits.size() == 10) &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<fs::path> LogFilesOf(const std::string& base) {
  std::vector<fs::path> files;
  const std::string prefix = StemOf(base) + "-";
  const std::string dir = DirOf(base);
  std::error_code ec;
  // Stepping with an error code: the range-for increment throws, and that would surface in the
  // middle of a log call.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsRotatedName(it->path().filename().string(), prefix)) continue;
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
    files.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "log: cannot list %s to prune old logs: %s\n", dir.c_str(),
                 ec.message().c_str());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// `current` is never chosen: after the clock is set back it sorts before files from the
// abandoned future, and a file reopened after a quiet week can look old by its time stamp.
std::vector<fs::path> SelectExpired(const std::string& base, const std::string& current,
                                    int64_t keep) {
  std::vector<fs::path> files = LogFilesOf(base);
  const fs::path current_name = fs::path(current).filename();
  std::erase_if(files, [&](const fs::path& f) { return f.filename() == current_name; });
  if (keep > 0) {
    // The current file is one of the `keep`.
    const auto others = static_cast<size_t>(keep - 1);
    if (files.size() <= others) return {};
    files.resize(files.size() - others);
    return files;
  }
  std::vector<fs::path> old;
  const auto limit = fs::file_time_type::clock::now() - kMaxAge;
  std::error_code ec;
  for (const auto& file : files) {
    const auto modified = fs::last_write_time(file, ec);
    if (!ec && modified < limit) old.push_back(file);
  }
  return old;
}

void ReplaceLink(const std::string& base, const std::string& target) {
  const std::string temp = base + ".link-tmp";
  ::unlink(temp.c_str());
  const std::string relative = fs::path(target).filename().string();
  if (::symlink(relative.c_str(), temp.c_str()) != 0 ||
      ::rename(temp.c_str(), base.c_str()) != 0) {
    std::fprintf(stderr, "log: cannot point link %s at %s: %s\n", base.c_str(), target.c_str(),
                 text::ErrnoText(errno).c_str());
    ::unlink(temp.c_str());
  }
}

}  // namespace

RotatingFile::RotatingFile(std::string base, int64_t period_hours, int64_t keep, Clock clock)
    : base_(std::move(base)), period_hours_(period_hours), keep_(keep), clock_(std::move(clock)) {
  if (period_hours_ <= 0) {
    std::fprintf(stderr, "log: rotation period of %lld hours for \"%s\" is invalid, using 24\n",
                 static_cast<long long>(period_hours_), base_.c_str());
    period_hours_ = 24;
  }
}

RotatingFile::~RotatingFile() {
  WaitForPruning();
  if (fd_ >= 0) ::close(fd_);
}

std::string RotatingFile::FileNameAt(std::chrono::system_clock::time_point when) const {
  using namespace std::chrono;
  const int64_t period = period_hours_ * 3600;
  const int64_t now = duration_cast<seconds>(when.time_since_epoch()).count();
  int64_t remainder = now % period;
  if (remainder < 0) remainder += period;
  const time_t start = static_cast<time_t>(now - remainder);
  tm local{};
  localtime_r(&start, &local);
  char digits[32];
  std::strftime(digits, sizeof digits, period_hours_ < 24 ? "%Y%m%d%H" : "%Y%m%d", &local);
  return base_ + "-" + digits;
}

std::expected<void, std::string> RotatingFile::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  const std::string name = FileNameAt(clock_());
  if (name != open_name_ || fd_ < 0) {
    if (auto opened = SwitchTo(name); !opened && fd_ < 0) return opened;
  }
  // One write per line keeps lines whole even when another process appends to the same file.
  const ssize_t written = ::write(fd_, line.data(), line.size());
  if (written < 0) return std::unexpected("write " + open_name_ + ": " + text::ErrnoText(errno));
  if (static_cast<size_t>(written) != line.size()) {
    return std::unexpected("write " + open_name_ + ": line cut short (disk full?)");
  }
  return {};
}

std::expected<void, std::string> RotatingFile::SwitchTo(const std::string& name) {
  // Logs hold operator commands and addresses: not for other users, even under a wide umask.
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return std::unexpected("open " + name + ": " + text::ErrnoText(errno));
  const bool same_file = name == open_name_;
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  open_name_ = name;
  if (same_file) return {};

  const std::string lock_name = name + "_lock";
  const int lock_fd = ::open(lock_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (lock_fd < 0) {
    std::fprintf(stderr, "log: lock file %s exists, skipping link and cleanup\n",
                 lock_name.c_str());
    return {};
  }
  ::close(lock_fd);
  if (!base_.empty()) ReplaceLink(base_, name);
  std::vector<fs::path> expired = SelectExpired(base_, name, keep_);
  ::unlink(lock_name.c_str());
  if (!expired.empty()) Prune(std::move(expired));
  return {};
}

// Failures here go to stderr only: a log line about the log would come back into Write.
void RotatingFile::Prune(std::vector<std::filesystem::path> expired) {
  {
    std::lock_guard lock(prune_mu_);
    ++pruning_;
  }
  auto prune = [this, expired = std::move(expired)] {
    for (const auto& file : expired) {
      std::error_code ec;
      {
        // Checked and removed under the writer's lock: the clock may have gone back to this
        // file's period since it was chosen, and then it is the one being written.
        std::lock_guard lock(mu_);
        if (file.filename() == fs::path(open_name_).filename()) continue;
        fs::remove(file, ec);
      }
      if (ec) {
        std::fprintf(stderr, "log: cannot remove old log %s: %s\n", file.c_str(),
                     ec.message().c_str());
      }
    }
    std::lock_guard lock(prune_mu_);
    --pruning_;
    prune_done_.notify_all();
  };
  try {
    std::thread(std::move(prune)).detach();
  } catch (const std::system_error& e) {
    // Out of threads: skip this round, the next switch chooses again.
    std::fprintf(stderr, "log: cannot start pruning old logs: %s\n", e.what());
    std::lock_guard lock(prune_mu_);
    --pruning_;
    prune_done_.notify_all();
  }
}

void RotatingFile::WaitForPruning() {
  std::unique_lock lock(prune_mu_);
  prune_done_.wait(lock, [this] { return pruning_ == 0; });
}

}  // namespace mmlgw::log
