#include "lib/log/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

namespace mmlgw::log {
namespace {

namespace fs = std::filesystem;
constexpr auto kMaxAge = std::chrono::hours(24 * 7);

std::string DirOf(const std::string& base) {
  const fs::path dir = fs::path(base).parent_path();
  return dir.empty() ? std::string(".") : dir.string();
}

std::string StemOf(const std::string& base) { return fs::path(base).filename().string(); }

// Every file that the name pattern can produce: "<stem>-" followed by anything.
std::vector<fs::path> LogFilesOf(const std::string& base) {
  std::vector<fs::path> files;
  const std::string prefix = StemOf(base) + "-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(DirOf(base), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.ends_with("_lock")) continue;
    if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> SelectExpired(const std::string& base, int64_t keep) {
  std::vector<fs::path> files = LogFilesOf(base);
  if (keep > 0) {
    if (files.size() <= static_cast<size_t>(keep)) return {};
    files.resize(files.size() - static_cast<size_t>(keep));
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
                 std::strerror(errno));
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

void RotatingFile::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  const std::string name = FileNameAt(clock_());
  if (name != open_name_ || fd_ < 0) SwitchTo(name);
  if (fd_ < 0) return;
  // One write per line keeps lines whole even when another process appends to the same file.
  const ssize_t ignored = ::write(fd_, line.data(), line.size());
  (void)ignored;
}

void RotatingFile::SwitchTo(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool same_file = name == open_name_;
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  open_name_ = name;
  if (same_file) return;

  const std::string lock_name = name + "_lock";
  const int lock_fd = ::open(lock_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (lock_fd < 0) {
    std::fprintf(stderr, "log: lock file %s exists, skipping link and cleanup\n",
                 lock_name.c_str());
    return;
  }
  ::close(lock_fd);
  if (!base_.empty()) ReplaceLink(base_, name);
  std::vector<fs::path> expired = SelectExpired(base_, keep_);
  ::unlink(lock_name.c_str());
  if (!expired.empty()) Prune(std::move(expired));
}

void RotatingFile::Prune(std::vector<std::filesystem::path> expired) {
  {
    std::lock_guard lock(prune_mu_);
    ++pruning_;
  }
  std::thread([this, expired = std::move(expired)] {
    std::error_code ec;
    for (const auto& file : expired) fs::remove(file, ec);
    std::lock_guard lock(prune_mu_);
    --pruning_;
    prune_done_.notify_all();
  }).detach();
}

void RotatingFile::WaitForPruning() {
  std::unique_lock lock(prune_mu_);
  prune_done_.wait(lock, [this] { return pruning_ == 0; });
}

}  // namespace mmlgw::log
