#include "lib/dborm/dborm.h"

#include <fmt/format.h>
#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "lib/dborm/connection.h"
#include "lib/dborm/param_json.h"
#include "lib/dborm/pool.h"
#include "lib/dborm/prepared.h"
#include "lib/log/log.h"
#include "lib/metrics/metrics.h"

namespace mmlgw::dborm {
namespace {

std::unexpected<std::string> Interrupted() { return std::unexpected(std::string(kInterrupted)); }

// Runs `work` on a connection and hands the connection back to the pool when it went well.
// SOCI's exceptions stop here; their plain message is kept, since the full text lists the bound
// values, passwords included.
//
// A kept connection may have died since its last use (a server restart, an idle time-out on the
// server) without anyone noticing: a failure on it is tried once more on a new connection, so
// that a restart shows only to the operation that was running when it happened. Every operation
// here may run twice: lookups read, and the logout update writes the same values again.
//
// A stop requested while `work` runs shuts its connection down (StopGuard): the operation fails
// with kInterrupted, is not tried again, and the connection is closed, also when the stop came
// just as the work was done, since it may have been shut down by then.
template <class Work>
auto WithConnectionUncounted(const std::shared_ptr<ConnectionPool>& pool, std::stop_token stop,
                             Work&& work) -> decltype(work(std::declval<Connection&>())) {
  if (stop.stop_requested()) return Interrupted();
  try {
    std::unique_ptr<Connection> connection = pool->Take(stop);
    if (!connection) return Interrupted();
    bool again = connection->reused();
    while (true) {
      if (stop.stop_requested()) {
        pool->Give(std::move(connection));  // not used yet, so as good as it was
        return Interrupted();
      }
      bool stopped = false;
      try {
        StopGuard guard(*connection, stop);
        try {
          auto result = work(*connection);
          stopped = guard.Finish();
          if (!stopped) {
            pool->Give(std::move(connection));
            return result;
          }
        } catch (...) {
          stopped = guard.Finish();
          if (!stopped) throw;
        }
      } catch (const soci::soci_error&) {
        if (!again) throw;
      }
      if (stopped) return Interrupted();  // `connection` closes as it goes
      again = false;
      connection = pool->Open();
    }
  } catch (const soci::soci_error& e) {
    return std::unexpected(e.get_error_message());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

template <class Work>
auto WithConnection(const std::shared_ptr<ConnectionPool>& pool, std::stop_token stop,
                    Work&& work) -> decltype(work(std::declval<Connection&>())) {
  auto result = WithConnectionUncounted(pool, std::move(stop), std::forward<Work>(work));
  metrics::Add("mmlgw_db_operations_total");
  if (!result) metrics::Add("mmlgw_db_errors_total");
  return result;
}

template <class Work>
auto WithConnection(const std::shared_ptr<ConnectionPool>& pool, Work&& work)
    -> decltype(work(std::declval<Connection&>())) {
  return WithConnection(pool, std::stop_token(), std::forward<Work>(work));
}

// A table name is SQL text, not a value: it must be a plain (optionally schema-qualified) name.
std::expected<std::string, std::string> QuoteTableName(std::string_view table) {
  std::string quoted;
  size_t start = 0;
  while (true) {
    size_t dot = table.find('.', start);
    std::string_view part = table.substr(start, dot - start);
    bool plain = !part.empty();
    for (unsigned char c : part) plain = plain && (std::isalnum(c) || c == '_' || c == '$');
    if (!plain) return std::unexpected(fmt::format("invalid table name \"{}\"", table));
    quoted += fmt::format("{}`{}`", quoted.empty() ? "" : ".", part);
    if (dot == std::string_view::npos) return quoted;
    start = dot + 1;
  }
}

std::string LocalNowText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// The columns the lookups read of a row of mml_command, and where they go. One list for the
// statement's text and the targets, so that every statement that reads the row reads it alike:
// the id first, then text columns.
struct CommandColumns {
  using Row = MmlCommand;
  static constexpr std::string_view kNames[] = {"id",          "ne_type",   "category",
                                                "cat_display", "operation", "object",
                                                "mml_display", "param_json"};
  MmlCommand row;
  long long id = 0;
  std::string paramJson;
  soci::indicator nulls[std::size(kNames)];

  // The targets of the columns after the id, in the order of kNames.
  std::array<std::string*, std::size(kNames) - 1> Texts() {
    return {&row.NeType, &row.Category,   &row.CatDisplay, &row.Operation,
            &row.Object, &row.MmlDisplay, &paramJson};
  }
  // The row once the statement has run and found one.
  std::expected<MmlCommand, std::string> Take() {
    auto params = DecodeParamJson(paramJson);
    if (!params) return std::unexpected(params.error());
    row.ID = id;
    row.ParamJson = std::move(*params);
    return std::move(row);
  }
};

// Likewise for a row of mml_http_map.
struct MapColumns {
  using Row = MmlHttpMap;
  static constexpr std::string_view kNames[] = {"id",     "ne_type", "operation", "object",
                                                "method", "uri",     "ext_uri",   "param_tag",
                                                "params", "input",   "output"};
  MmlHttpMap row;
  long long id = 0;
  soci::indicator nulls[std::size(kNames)];

  std::array<std::string*, std::size(kNames) - 1> Texts() {
    return {&row.NeType, &row.Operation, &row.Object, &row.Method, &row.URI,
            &row.ExtUri, &row.ParamTag,  &row.Params, &row.Input,  &row.Output};
  }
  // Whether an outer join found a row: only a row that has an operation meets the condition.
  bool found() const { return nulls[2] == soci::i_ok; }
  std::expected<MmlHttpMap, std::string> Take() {
    row.ID = id;
    return std::move(row);
  }
};

// Binds `columns` as the targets of SOCI's statement in the making (`sql << text`, which runs
// when it is dropped).
template <class Columns, class Query>
void Into(Query& query, Columns& columns) {
  query, soci::into(columns.id, columns.nulls[0]);
  size_t i = 1;
  for (std::string* text : columns.Texts()) query, soci::into(*text, columns.nulls[i++]);
}

// Fills `columns` from the row a prepared statement read, from its column `first` on. A NULL
// leaves its target as it was, as SOCI does.
template <class Columns>
void FromRow(const PreparedStatement& statement, size_t first, Columns& columns) {
  const auto id = statement.column(first);
  columns.nulls[0] = id ? soci::i_ok : soci::i_null;
  if (id) {
    auto [end, ec] = std::from_chars(id->data(), id->data() + id->size(), columns.id);
    if (ec != std::errc() || end != id->data() + id->size()) {
      throw soci::soci_error("Cannot convert data.");
    }
  }
  size_t i = 1;
  for (std::string* text : columns.Texts()) {
    const auto value = statement.column(first + i);
    columns.nulls[i++] = value ? soci::i_ok : soci::i_null;
    if (value) text->assign(*value);
  }
}

// "`a`, `b`", each name after `prefix` ("c." gives "c.`a`, c.`b`").
template <size_t N>
std::string ColumnList(const std::string_view (&names)[N], std::string_view prefix = "") {
  std::string list;
  for (std::string_view name : names) {
    if (!list.empty()) list += ", ";
    list += fmt::format("{}`{}`", prefix, name);
  }
  return list;
}

// The first row of `from` (quoted) for the operation and object, read into `Columns`. Throws
// SOCI's errors.
template <class Columns>
std::expected<std::optional<typename Columns::Row>, std::string> ReadFirstRow(
    soci::session& sql, const std::string& from, const std::string& operation,
    const std::string& object) {
  static const std::string kColumns = ColumnList(Columns::kNames);
  Columns columns;
  {
    auto query = sql << fmt::format(
                     "SELECT {} FROM {} WHERE `operation` = :operation AND "
                     "`object` = :object LIMIT 1",
                     kColumns, from);
    Into(query, columns);
    query, soci::use(operation, "operation"), soci::use(object, "object");
  }  // runs here
  if (!sql.got_data()) return std::nullopt;
  auto row = columns.Take();
  if (!row) return std::unexpected(row.error());
  return std::move(*row);
}

// Whether a statement failed on its own (a missing table, an unknown column, a value SOCI could
// not convert) with the connection still good, rather than the connection failing under it.
// Only then may another statement follow on the same connection; otherwise the failure goes up
// to WithConnection, which tries a kept connection again on a new one and drops the failed one.
bool RefusedStatement(const soci::soci_error& error) {
  const auto* mysql = dynamic_cast<const soci::mysql_soci_error*>(&error);
  if (mysql == nullptr) return true;  // SOCI's own, raised once the server had answered
  // Codes from 2000 on are the client library's: connection lost or gone, commands out of sync.
  return mysql->err_num_ > 0 && mysql->err_num_ < 2000 &&
         mysql->get_error_category() != soci::soci_error::connection_error;
}

// Both rows in one statement: the command table's first row joined with the map table's first
// row, each found through the same condition (and so the same index) as ReadFirstRow finds it.
// A join rather than two derived tables of one row each: MariaDB builds a temporary table for
// each of those, which took longer than two statements. No command row: no row at all.
//
// Every command runs this statement, so a connection that is kept runs it prepared (see
// Connection::prepares); otherwise it goes through SOCI like every other statement. Throws
// SOCI's errors.
std::expected<std::optional<MmlCommandRows>, std::string> ReadBothRows(Connection& connection,
                                                                       const std::string& commands,
                                                                       const std::string& maps,
                                                                       const std::string& operation,
                                                                       const std::string& object) {
  static const std::string kColumns =
      ColumnList(CommandColumns::kNames, "c.") + ", " + ColumnList(MapColumns::kNames, "m.");
  auto text = [&](std::string_view mapOperation, std::string_view mapObject,
                  std::string_view commandOperation, std::string_view commandObject) {
    return fmt::format(
        "SELECT {} FROM {} AS c LEFT JOIN {} AS m ON m.`operation` = {} AND m.`object` = {} "
        "WHERE c.`operation` = {} AND c.`object` = {} LIMIT 1",
        kColumns, commands, maps, mapOperation, mapObject, commandOperation, commandObject);
  };
  CommandColumns command;
  MapColumns map;
  if (connection.prepares()) {
    const std::string positional = text("?", "?", "?", "?");
    const std::string_view values[] = {operation, object, operation, object};
    try {
      PreparedStatement& statement = connection.Prepared(positional);
      if (!statement.RunForFirstRow(values)) return std::nullopt;
      FromRow(statement, 0, command);
      FromRow(statement, std::size(CommandColumns::kNames), map);
      statement.ReleaseLargeBuffers();
    } catch (const soci::soci_error& e) {
      connection.Forget();
      // The caller falls back to the separate lookups, which cost two more round trips; should
      // the server go on refusing the statement itself (its limit of prepared statements, say),
      // that shows here.
      if (RefusedStatement(e) && connection.FirstRefusal()) {
        log::Debugf("the prepared dictionary lookup was refused on this connection: {}",
                    e.get_error_message());
      }
      throw;
    }
  } else {
    {
      auto query = connection.sql() << text(":mapOperation", ":mapObject", ":operation", ":object");
      Into(query, command);
      Into(query, map);
      query, soci::use(operation, "mapOperation"), soci::use(object, "mapObject"),
          soci::use(operation, "operation"), soci::use(object, "object");
    }  // runs here
    if (!connection.sql().got_data()) return std::nullopt;
  }
  auto row = command.Take();
  if (!row) return std::unexpected(row.error());
  MmlCommandRows rows{std::move(*row), std::nullopt};
  if (map.found()) rows.map = *map.Take();
  return rows;
}

template <class Row>
std::expected<std::optional<Row>, std::string> LogLookupError(
    std::expected<std::optional<Row>, std::string> result) {
  if (!result) log::Error("Failed to Get:", result.error());
  return result;
}

}  // namespace

std::expected<std::unique_ptr<Client>, std::string> Client::Open(
    const std::string& type, const std::string& user, const std::string& password,
    const std::string& host, const std::string& port, const std::string& name,
    const std::string& connParam) {
  auto settings = std::make_shared<ClientSettings>();
  settings->kind = type;
  settings->dataSourceText = FormatDataSource(user, password, host, port, name, connParam);
  log::Debugf("dbType:{} dbUrl:{}:", type, MaskedDataSource(user, host, port, name, connParam));

  std::expected<DataSource, std::string> source =
      type == "mysql" ? ParseDataSource(settings->dataSourceText)
                      : std::unexpected(fmt::format("unknown database type \"{}\"", type));
  if (!source) {
    log::Error("Failed to connet database:", source.error());
    return std::unexpected(source.error());
  }
  settings->source = std::move(*source);
  PrepareClientLibrary();
  settings->echo = log::TraceOn();
  return std::unique_ptr<Client>(new Client(std::move(settings)));
}

Client::Client(std::shared_ptr<const ClientSettings> settings)
    : settings_(std::move(settings)), pool_(std::make_shared<ConnectionPool>(settings_, 0)) {}

Client::~Client() = default;

std::shared_ptr<ConnectionPool> Client::CurrentPool() const {
  std::lock_guard lock(mu_);
  return pool_;
}

void Client::SetMaxIdleConns(int64_t count) {
  auto pool = std::make_shared<ConnectionPool>(settings_, count > 0 ? static_cast<size_t>(count) : 0);
  std::lock_guard lock(mu_);
  // Connections kept by the pool being replaced close when their last user is done with it.
  pool_ = std::move(pool);
}

size_t Client::IdleConnections() const { return CurrentPool()->IdleCount(); }

std::expected<std::optional<MmlCommand>, std::string> Client::GetMmlCommand(
    const std::string& table, const std::string& operation, const std::string& object,
    std::stop_token stop) const {
  return LogLookupError(WithConnection(
      CurrentPool(), std::move(stop),
      [&](Connection& connection) -> std::expected<std::optional<MmlCommand>, std::string> {
        soci::session& sql = connection.sql();
        auto from = QuoteTableName(table);
        if (!from) return std::unexpected(from.error());
        return ReadFirstRow<CommandColumns>(sql, *from, operation, object);
      }));
}

std::expected<std::vector<MmlCommandEntry>, std::string> Client::ListMmlCommands(
    const std::string& table, int64_t limit) const {
  auto rows = WithConnection(
      CurrentPool(), [&](Connection& connection) -> std::expected<std::vector<MmlCommandEntry>, std::string> {
        soci::session& sql = connection.sql();
        auto from = QuoteTableName(table);
        if (!from) return std::unexpected(from.error());
        // Fetched in batches: row by row, the fetching would cost more than the query.
        constexpr size_t kBatch = 1000;
        std::vector<std::string> operations(kBatch), objects(kBatch), displays(kBatch),
            params(kBatch);
        std::vector<soci::indicator> displayNulls(kBatch), paramNulls(kBatch);
        const long long max = limit;
        soci::statement st =
            (sql.prepare << "SELECT `operation`, `object`, `mml_display`, `param_json` FROM " +
                                *from +
                                " WHERE `operation` <> '' AND `object` <> '' ORDER BY `id` "
                                "LIMIT :max",
             soci::into(operations), soci::into(objects), soci::into(displays, displayNulls),
             soci::into(params, paramNulls), soci::use(max, "max"));
        std::vector<MmlCommandEntry> rows;
        if (!st.execute(true)) return rows;
        do {
          for (size_t i = 0; i < operations.size(); ++i) {
            rows.push_back({std::move(operations[i]), std::move(objects[i]),
                            displayNulls[i] == soci::i_null ? "" : std::move(displays[i]),
                            paramNulls[i] == soci::i_null ? "" : std::move(params[i])});
          }
          for (auto* column : {&operations, &objects, &displays, &params}) column->resize(kBatch);
          displayNulls.resize(kBatch);
          paramNulls.resize(kBatch);
        } while (st.fetch());
        return rows;
      });
  if (!rows) log::Error("Failed to Get:", rows.error());
  return rows;
}

std::expected<std::optional<MmlHttpMap>, std::string> Client::GetMmlHttpMap(
    const std::string& table, const std::string& operation, const std::string& object,
    std::stop_token stop) const {
  return LogLookupError(WithConnection(
      CurrentPool(), std::move(stop),
      [&](Connection& connection) -> std::expected<std::optional<MmlHttpMap>, std::string> {
        soci::session& sql = connection.sql();
        auto from = QuoteTableName(table);
        if (!from) return std::unexpected(from.error());
        return ReadFirstRow<MapColumns>(sql, *from, operation, object);
      }));
}

std::expected<std::optional<MmlCommandRows>, std::string> Client::GetMmlCommandAndMap(
    const std::string& commandTable, const std::string& mapTable, const std::string& operation,
    const std::string& object, std::stop_token stop) const {
  return LogLookupError(WithConnection(
      CurrentPool(), std::move(stop),
      [&](Connection& connection) -> std::expected<std::optional<MmlCommandRows>, std::string> {
        soci::session& sql = connection.sql();
        auto commands = QuoteTableName(commandTable);
        if (!commands) return std::unexpected(commands.error());
        const auto maps = QuoteTableName(mapTable);
        if (maps) {
          try {
            return ReadBothRows(connection, *commands, *maps, operation, object);
          } catch (const soci::soci_error& e) {
            if (!RefusedStatement(e)) throw;
            // Read apart below: a fault of the map table (missing, other columns) belongs to
            // the map row, where separate lookups report it.
          }
        }
        // A failure of the command row goes up, and is tried again on a new connection when
        // this one was kept.
        auto command = ReadFirstRow<CommandColumns>(sql, *commands, operation, object);
        if (!command) return std::unexpected(command.error());
        if (!*command) return std::nullopt;
        MmlCommandRows rows{std::move(**command), std::nullopt};
        try {
          rows.map = maps ? ReadFirstRow<MapColumns>(sql, *maps, operation, object)
                          : std::unexpected(maps.error());
        } catch (const soci::soci_error& e) {
          if (!RefusedStatement(e)) throw;
          rows.map = std::unexpected(e.get_error_message());
        }
        // Logged and counted as the failure of a lookup of its own was.
        rows.map = LogLookupError(std::move(rows.map));
        if (!rows.map) metrics::Add("mmlgw_db_errors_total");
        return rows;
      }));
}

std::expected<Session, std::string> Client::LogoutUpdateSession(
    const std::string& accessToken) const {
  log::Info("Logout: setting the session offline");
  return WithConnection(CurrentPool(), [&](Connection& connection) -> std::expected<Session, std::string> {
    soci::session& sql = connection.sql();
    std::string now = LocalNowText();
    sql << "UPDATE `session` SET `access_token` = :token, `status` = 'offline', "
           "`logout_time` = :now WHERE `access_token` = :match",
        soci::use(accessToken, "token"), soci::use(now, "now"), soci::use(accessToken, "match");

    Session row;
    long long id = 0;
    long long expires = 0;
    soci::indicator nulls[9];
    sql << "SELECT `id`, `account_id`, `name`, `host`, `access_token`, `expires`, `status`, "
           "`shake_time`, `logout_time` FROM `session` WHERE `access_token` = :token LIMIT 1",
        soci::into(id, nulls[0]), soci::into(row.AccountId, nulls[1]),
        soci::into(row.Name, nulls[2]), soci::into(row.Host, nulls[3]),
        soci::into(row.AccessToken, nulls[4]), soci::into(expires, nulls[5]),
        soci::into(row.Status, nulls[6]), soci::into(row.ShakeTime, nulls[7]),
        soci::into(row.LogoutTime, nulls[8]), soci::use(accessToken, "token");
    if (!sql.got_data()) return Session();
    row.Id = id;
    row.Expires = static_cast<uint32_t>(expires);
    return row;
  });
}

bool Client::Ping() const {
  auto answered =
      WithConnectionUncounted(CurrentPool(), {}, [](Connection& connection) -> std::expected<void, std::string> {
        soci::session& sql = connection.sql();
        int one = 0;
        sql << "SELECT 1", soci::into(one);
        return {};
      });
  return answered.has_value();
}

bool Client::XormExistUser(const std::string& userName, const std::string& password) const {
  auto found = WithConnection(CurrentPool(), [&](Connection& connection) -> std::expected<bool, std::string> {
    soci::session& sql = connection.sql();
    int one = 0;
    soci::indicator null;
    // BINARY: the stored digest must be md5's own lower-case text, whatever the column's
    // collation thinks of letter case.
    sql << "SELECT 1 FROM `ZAFEL_PUB`.`sysUser` WHERE `userName` = :user "
           "AND `password` = BINARY MD5(:password) LIMIT 1",
        soci::into(one, null), soci::use(userName, "user"), soci::use(password, "password");
    return sql.got_data();
  });
  if (!found) {
    log::Error("Failed to check user:", found.error());
    return false;
  }
  return *found;
}

}  // namespace mmlgw::dborm
