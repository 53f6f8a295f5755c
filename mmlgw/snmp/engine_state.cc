#include "mmlgw/snmp/engine_state.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "lib/file/file_io.h"
#include "lib/text/errno_text.h"

namespace mmlgw::snmpservice {
namespace {

// The whole file, nullopt when missing; an error text in `problem` otherwise.
std::optional<std::string> ReadState(const std::string& path, std::string& problem) {
  auto contents = file::ReadWholeFile(path, 4096);
  if (!contents) {
    const bool missing =
        contents.error().step == file::ReadError::Step::kOpen && contents.error().err == ENOENT;
    if (!missing) problem = "cannot be read: " + text::ErrnoText(contents.error().err);
    return std::nullopt;
  }
  return *std::move(contents);
}

std::string Folder(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A crash at any moment leaves either the old file or the new one whole: the new content is on
// disk before the rename makes it the file, and the rename is on disk before the agent answers.
std::string WriteState(const std::string& path, uint32_t boots) {
  std::string temporary = path + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot be written: " + text::ErrnoText(errno);
  // O_CREAT applies the mode only to a new file; an older temporary file may have another.
  bool ok =
      ::fchmod(fd, 0600) == 0 && file::WriteAll(fd, fmt::format("{}\n", boots)) && ::fsync(fd) == 0;
  std::string problem = ok ? "" : "cannot be written: " + text::ErrnoText(errno);
  if (::close(fd) != 0 && ok) problem = "cannot be written: " + text::ErrnoText(errno);
  if (!problem.empty()) {
    ::unlink(temporary.c_str());
    return problem;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    problem = "cannot be written: " + text::ErrnoText(errno);
    ::unlink(temporary.c_str());
    return problem;
  }
  int folder = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)::fsync(folder);
    ::close(folder);
  }
  return "";
}

}  // namespace

std::optional<uint32_t> ParseEngineBoots(std::string_view text) {
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[digits] - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is:
    // "99999999999" is refused at its tenth digit.
    if (value > kMaxEngineBoots) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  for (char c : text.substr(digits)) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

EngineBoots NextEngineBoots(const std::string& path) {
  EngineBoots result;
  if (path.empty()) return result;
  std::vector<std::string> problems;
  std::string problem;
  uint32_t stored = 0;
  // A missing file leaves both the text and the problem empty: that is a normal first start,
  // stored stays 0 and no warning arises.
  if (auto text = ReadState(path, problem)) {
    if (auto parsed = ParseEngineBoots(*text)) {
      stored = *parsed;
    } else {
      problems.push_back("holds no engine boots");
    }
  } else if (!problem.empty()) {
    problems.push_back(problem);
  }
  // The counter stops at its maximum instead of wrapping: 2147483646 becomes 2147483647, and that
  // stays 2147483647.
  result.boots = stored >= kMaxEngineBoots ? kMaxEngineBoots : stored + 1;
  std::string written = WriteState(path, result.boots);
  if (!written.empty()) problems.push_back(written);
  if (!problems.empty()) {
    std::string joined;
    for (const std::string& p : problems) joined += (joined.empty() ? "" : ", ") + p;
    result.warning = fmt::format("SNMP engine state file {} {}; engine boots {}{}", path, joined,
                                 result.boots, written.empty() ? "" : " for this run only");
  }
  return result;
}

}  // namespace mmlgw::snmpservice
