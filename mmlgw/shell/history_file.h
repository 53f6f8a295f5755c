// The lasting command history of one operator: one file per login name in a folder of the
// gateway's, read at login and appended to line by line.
//
// The file is opened anew and locked (flock) for every read and append, so that two sessions of
// one operator add whole lines one after the other, and trimming it to the last kMaxLines at
// login loses none of theirs. The file is made 0600; a failure is logged and the shell goes on
// without the lasting part. One object belongs to one session's thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mmlgw {

class HistoryFile {
 public:
  static constexpr size_t kMaxLines = 1000;
  // A longer file is read from its end only; a line is never longer than the line editor's cap.
  static constexpr size_t kMaxReadBytes = 8 << 20;

  // `dir` is the folder (made 0700 when missing), `user` the login name.
  HistoryFile(std::string dir, std::string_view user);

  // The last kMaxLines lines, oldest first; the file is cut to them when it held more. Lines
  // with control characters (written by someone else) are left out.
  std::vector<std::string> Load();

  // Adds one typed line; empty lines and lines with a line feed are not kept.
  void Append(std::string_view line);

  const std::string& path() const { return path_; }

  // The file name for a login name: letters, digits, "_", "-" and "." (not first) stay, every
  // other byte becomes %XX; a long name is cut and ends in a hash of the whole.
  static std::string FileNameOf(std::string_view user);

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace mmlgw
