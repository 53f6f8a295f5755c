#include "lib/dborm/prepared.h"

#include <soci/mysql/soci-mysql.h>

#include <algorithm>

namespace mmlgw::dborm {
namespace {

// Most dictionary values are short; longer ones grow their column's buffer once, and a buffer
// stays as grown up to kMaxKeptBufferSize (the most a TEXT column holds). Beyond that it is
// given back once the row is read, so that one huge value does not stay with a kept connection.
constexpr size_t kFirstBufferSize = 256;
constexpr size_t kMaxKeptBufferSize = 64 * 1024;

}  // namespace

std::unique_ptr<PreparedStatement> PreparedStatement::Prepare(MYSQL* connection,
                                                              std::string_view text) {
  MYSQL_STMT* statement = mysql_stmt_init(connection);
  if (statement == nullptr) {
    throw soci::mysql_soci_error(mysql_error(connection),
                                 static_cast<int>(mysql_errno(connection)));
  }
  std::unique_ptr<PreparedStatement> prepared(new PreparedStatement(statement));
  if (mysql_stmt_prepare(statement, text.data(), text.size()) != 0) prepared->Fail();
  const size_t columns = mysql_stmt_field_count(statement);
  prepared->values_.resize(mysql_stmt_param_count(statement));
  prepared->results_.resize(columns);
  prepared->buffers_.assign(columns, std::string(kFirstBufferSize, '\0'));
  prepared->lengths_.resize(columns);
  prepared->nulls_.resize(columns);
  return prepared;
}

PreparedStatement::~PreparedStatement() { mysql_stmt_close(statement_); }

void PreparedStatement::ReleaseLargeBuffers() {
  for (std::string& buffer : buffers_) {
    if (buffer.size() <= kMaxKeptBufferSize) continue;
    buffer.resize(kFirstBufferSize);
    buffer.shrink_to_fit();
  }
}

void PreparedStatement::Fail() {
  // Taken before the result is freed, which clears the statement's error.
  soci::mysql_soci_error error(mysql_stmt_error(statement_),
                               static_cast<int>(mysql_stmt_errno(statement_)));
  mysql_stmt_free_result(statement_);
  throw error;
}

bool PreparedStatement::RunForFirstRow(std::span<const std::string_view> values) {
  if (values.size() != values_.size()) {
    throw soci::soci_error("wrong number of values for a prepared statement");
  }
  // Bound again for every run: the library copies the descriptions, and both the values and
  // the buffers may have moved since the last one.
  for (size_t i = 0; i < values.size(); ++i) {
    values_[i] = MYSQL_BIND{};
    values_[i].buffer_type = MYSQL_TYPE_STRING;
    values_[i].buffer = const_cast<char*>(values[i].data());
    values_[i].buffer_length = values[i].size();
  }
  for (size_t i = 0; i < results_.size(); ++i) {
    results_[i] = MYSQL_BIND{};
    results_[i].buffer_type = MYSQL_TYPE_STRING;
    results_[i].buffer = buffers_[i].data();
    results_[i].buffer_length = buffers_[i].size();
    results_[i].length = &lengths_[i];
    results_[i].is_null = &nulls_[i];
  }
  if ((!values_.empty() && mysql_stmt_bind_param(statement_, values_.data()) != 0) ||
      (!results_.empty() && mysql_stmt_bind_result(statement_, results_.data()) != 0) ||
      mysql_stmt_execute(statement_) != 0 || mysql_stmt_store_result(statement_) != 0) {
    Fail();
  }
  const int fetched = mysql_stmt_fetch(statement_);
  if (fetched == 1) Fail();
  const bool row = fetched != MYSQL_NO_DATA;
  // A value longer than its buffer came back cut; it is read again whole into a buffer that
  // fits, which is kept for the next run.
  for (size_t i = 0; row && i < results_.size(); ++i) {
    if (nulls_[i] || lengths_[i] <= buffers_[i].size()) continue;
    buffers_[i].resize(lengths_[i]);
    MYSQL_BIND whole{};
    whole.buffer_type = MYSQL_TYPE_STRING;
    whole.buffer = buffers_[i].data();
    whole.buffer_length = buffers_[i].size();
    whole.length = &lengths_[i];
    if (mysql_stmt_fetch_column(statement_, &whole, static_cast<unsigned>(i), 0) != 0) Fail();
  }
  mysql_stmt_free_result(statement_);
  return row;
}

}  // namespace mmlgw::dborm
