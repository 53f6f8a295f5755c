#include "lib/dborm/connection.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <mysql.h>
#include <soci/logger.h>
#include <soci/mysql/soci-mysql.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

namespace mmlgw::dborm {
namespace {

// SOCI's connect text takes '...' with backslash escapes inside.
std::string QuoteConnectValue(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// An SQL string literal. Only trusted configuration reaches this, and the connection's own
// escaping is not available before the session exists.
std::string QuoteSqlText(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "''";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Numbers are set as numbers: integer session variables refuse a quoted value.
bool IsNumber(std::string_view text) {
  size_t i = text.starts_with('-') ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digits = true;
    } else if (text[i] == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digits;
}

long LocalUtcOffset() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}

// The statement echo: one line per statement as prepared, with placeholders in place of the
// values, so no bound password can show.
class StatementEcho final : public soci::logger_impl {
 public:
  void start_query(const std::string& query) override {
    std::string line = fmt::format("[SQL] {}\n", query);
    static std::mutex mu;
    std::lock_guard lock(mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  soci::logger_impl* do_clone() const override { return new StatementEcho(); }
};

}  // namespace

std::string SociConnectText(const DataSource& source) {
  std::string text =
      fmt::format("host={} port={} user={} password={} db={}", QuoteConnectValue(source.host),
                  QuoteConnectValue(source.port), QuoteConnectValue(source.user),
                  QuoteConnectValue(source.password), QuoteConnectValue(source.database));
  // The client library escapes bound values for this character set, so it must know it.
  std::string charset = source.charset;
  if (charset.empty() && !source.collation.empty()) {
    charset = source.collation.substr(0, source.collation.find('_'));
  }
  if (!charset.empty()) text += " charset=" + QuoteConnectValue(charset);
  // The library takes an absent limit, like 0, as none.
  for (auto [key, seconds] : {std::pair{"connect_timeout", source.connectTimeoutSeconds},
                              std::pair{"read_timeout", source.readTimeoutSeconds},
                              std::pair{"write_timeout", source.writeTimeoutSeconds}}) {
    if (seconds > 0) text += fmt::format(" {}={}", key, QuoteConnectValue(std::to_string(seconds)));
  }
  return text;
}

std::string SessionSetupStatement(const DataSource& source, long utcOffsetSeconds) {
  std::vector<std::string> assignments;
  if (!source.collation.empty()) {
    std::string charset = source.charset.empty()
                              ? source.collation.substr(0, source.collation.find('_'))
                              : source.charset;
    assignments.push_back(
        fmt::format("NAMES {} COLLATE {}", QuoteSqlText(charset), QuoteSqlText(source.collation)));
  }
  long minutes = (utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds) / 60;
  assignments.push_back(fmt::format("time_zone = '{}{:02}:{:02}'", utcOffsetSeconds < 0 ? '-' : '+',
                                    minutes / 60, minutes % 60));
  for (const auto& [name, value] : source.sessionVariables) {
    assignments.push_back(
        fmt::format("SESSION {} = {}", name, IsNumber(value) ? value : QuoteSqlText(value)));
  }
  return fmt::format("SET {}", fmt::join(assignments, ", "));
}

void PrepareClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

MYSQL* Connection::native() {
  return static_cast<soci::mysql_session_backend*>(sql_->get_backend())->conn_;
}

PreparedStatement& Connection::Prepared(std::string_view text) {
  if (prepared_ && preparedText_ == text) return *prepared_;
  prepared_.reset();  // closed before its successor is prepared
  prepared_ = PreparedStatement::Prepare(native(), text);
  preparedText_ = text;
  return *prepared_;
}

StopGuard::StopGuard(Connection& connection, std::stop_token stop) {
  if (!stop.stop_possible()) return;
  const int fd = static_cast<int>(mysql_get_socket(connection.native()));
  if (fd >= 0) socket_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // A stop already requested calls ShutDown right here.
  callback_.emplace(std::move(stop), ShutDown{this});
}

void StopGuard::ShutDown::operator()() const noexcept {
  std::lock_guard lock(guard->mu_);
  if (guard->finished_) return;  // the operation is over; its connection may be kept
  guard->stopped_ = true;
  // Without a descriptor of its own the operation runs to its end; it still counts as stopped.
  if (guard->socket_ >= 0) shutdown(guard->socket_, SHUT_RDWR);
}

bool StopGuard::Finish() {
  bool stopped;
  {
    std::lock_guard lock(mu_);
    if (finished_) return stopped_;
    finished_ = true;
    stopped = stopped_;
  }
  // Outside the lock: a callback running on the requesting thread right now takes it, sees the
  // guard finished and returns, and the reset waits for that.
  callback_.reset();
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  return stopped;
}

std::unique_ptr<soci::session> OpenConnection(const ClientSettings& settings) {
  auto sql =
      std::make_unique<soci::session>(*soci::factory_mysql(), SociConnectText(settings.source));
  if (settings.echo) sql->set_logger(new StatementEcho());
  *sql << SessionSetupStatement(settings.source, LocalUtcOffset());
  return sql;
}

}  // namespace mmlgw::dborm
