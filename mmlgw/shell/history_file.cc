#include "mmlgw/shell/history_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "lib/file/file_io.h"
#include "lib/log/log.h"
#include "lib/term/line_editor.h"
#include "lib/text/errno_text.h"

namespace mmlgw {
namespace {

// Closes the descriptor (and with it the lock) at the end of the scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool HasControl(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < line.size()) {
      const auto next = static_cast<unsigned char>(line[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

int LockedOpen(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

std::string HistoryFile::FileNameOf(std::string_view user) {
  std::string name;
  for (size_t i = 0; i < user.size(); ++i) {
    const auto c = static_cast<unsigned char>(user[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '_' || c == '-' || (c == '.' && i > 0);
    if (plain) {
      name += static_cast<char>(c);
    } else {
      name += fmt::format("%{:02X}", c);
    }
  }
  if (name.empty()) return "%";
  constexpr size_t kMaxName = 200;
  if (name.size() > kMaxName) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : user) hash = (hash ^ c) * 1099511628211ull;
    name = fmt::format("{}~{:016x}", name.substr(0, kMaxName - 17), hash);
  }
  return name;
}

HistoryFile::HistoryFile(std::string dir, std::string_view user)
    : dir_(std::move(dir)), path_(dir_ + "/" + FileNameOf(user)) {}

std::vector<std::string> HistoryFile::Load() {
  if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
    log::Error("Failed to make the history folder:", dir_, text::ErrnoText(errno));
    return {};
  }
  const int raw = LockedOpen(path_, O_RDWR);
  if (raw < 0) {
    log::Error("Failed to open the history file:", path_, text::ErrnoText(errno));
    return {};
  }
  const Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if ((st.st_mode & 07777) != 0600) ::fchmod(fd.get(), 0600);
  const size_t size = static_cast<size_t>(st.st_size);
  const size_t from = size > kMaxReadBytes ? size - kMaxReadBytes : 0;
  std::string text(size - from, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd.get(), text.data() + got, text.size() - got,
                              static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  std::vector<std::string> lines;
  size_t start = 0;
  if (from > 0) start = text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1;
  size_t total = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    ++total;
    if (!line.empty() && line.size() <= term::LineEditor::kMaxLineBytes && !HasControl(line)) {
      lines.emplace_back(line);
    }
    start = end + 1;
  }
  if (lines.size() > kMaxLines) lines.erase(lines.begin(), lines.end() - kMaxLines);
  if (from > 0 || total > lines.size()) {
    std::string kept;
    for (const std::string& line : lines) kept += line + "\n";
    if (::ftruncate(fd.get(), 0) != 0 || !file::WriteAllAt(fd.get(), kept, 0)) {
      log::Error("Failed to trim the history file:", path_, text::ErrnoText(errno));
    }
  }
  return lines;
}

void HistoryFile::Append(std::string_view line) {
  if (line.empty() || line.find('\n') != std::string_view::npos) return;
  const int raw = LockedOpen(path_, O_WRONLY | O_APPEND);
  if (raw < 0) {
    log::Error("Failed to open the history file:", path_, text::ErrnoText(errno));
    return;
  }
  const Fd fd(raw);
  std::string entry(line);
  entry += '\n';
  if (!file::WriteAll(fd.get(), entry)) {
    log::Error("Failed to add to the history file:", path_, text::ErrnoText(errno));
  }
}

}  // namespace mmlgw
