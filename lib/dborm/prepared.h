// A statement prepared on the server once and run again with new values.
//
// A kept connection runs the same lookup for every command; the server parses and resolves a
// prepared statement once instead of every time, and the values travel apart from the text, so
// no escaping is involved. Every column is read as text: integers and strings come back as the
// text protocol sends them (floating-point and time columns would be formatted by the client
// library instead, and none is read this way).
//
// Owned by the Connection it was prepared on and used by the thread that holds that connection.
// It must be closed before its connection (Connection orders that). Failures throw
// soci::mysql_soci_error with the server's or client library's error number, so callers tell a
// refused statement from a lost connection exactly as they do for SOCI's own statements.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mmlgw::dborm {

class PreparedStatement {
 public:
  // Prepares `text` ("?" for each value) on `connection`. Throws on failure.
  static std::unique_ptr<PreparedStatement> Prepare(MYSQL* connection, std::string_view text);
  ~PreparedStatement();
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;

  // Runs the statement with one text value for each "?" and reads its first row; whether there
  // was one. Any further rows are discarded. Throws on failure.
  bool RunForFirstRow(std::span<const std::string_view> values);

  // Column `i` of the row read last; nullopt for NULL. Valid until the next run or
  // ReleaseLargeBuffers.
  std::optional<std::string_view> column(size_t i) const {
    if (nulls_[i]) return std::nullopt;
    return std::string_view(buffers_[i].data(), lengths_[i]);
  }
  // Gives back the buffers that one long value grew past kMaxKeptBufferSize (prepared.cc), so
  // that a kept connection does not hold it while it waits; to be called once the row is read.
  void ReleaseLargeBuffers();

 private:
  explicit PreparedStatement(MYSQL_STMT* statement) : statement_(statement) {}
  [[noreturn]] void Fail();

  MYSQL_STMT* statement_;
  std::vector<MYSQL_BIND> values_;
  std::vector<MYSQL_BIND> results_;
  std::vector<std::string> buffers_;  // one a column, grown to fit the values read
  std::vector<unsigned long> lengths_;
  std::vector<my_bool> nulls_;
};

}  // namespace mmlgw::dborm
