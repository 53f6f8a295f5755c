// The backend work of one MML command that no gateway can avoid, done as plainly as possible:
// the two dictionary queries (mml_command, then mml_http_map), each on a fresh MariaDB
// connection set up as the gateway sets up its own, then the HTTP GET of the command's answer on
// a fresh libcurl handle. The MML round-trip benchmark compares the gateway against this.
//
//   mml_baseline HOST PORT USER PASSWORD DATABASE OPERATION OBJECT URL ROUNDS
//
// Prints one JSON object on standard output: the times in microseconds of every round of the
// whole work ("fresh"), of its parts, and of the same work with one connection opened beforehand
// and kept for both queries ("pooled"), which shows what an idle pooled connection would save.
#include <curl/curl.h>
#include <mysql.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  std::string host, user, password, database, operation, object, url;
  unsigned port = 0;
  int rounds = 0;
};

[[noreturn]] void Die(const std::string& text) {
  std::fprintf(stderr, "mml_baseline: %s\n", text.c_str());
  std::exit(1);
}

MYSQL* Connect(const Settings& s) {
  MYSQL* db = mysql_init(nullptr);
  mysql_options(db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(db, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                          s.database.c_str(), s.port, nullptr, 0)) {
    Die(std::string("connect: ") + mysql_error(db));
  }
  // The session set-up the gateway runs on every new connection.
  const char* setup = "SET NAMES 'utf8mb4' COLLATE 'utf8mb4_general_ci', time_zone = '+00:00'";
  if (mysql_query(db, setup) != 0) Die(std::string("set-up: ") + mysql_error(db));
  return db;
}

std::string Quoted(MYSQL* db, const std::string& value) {
  std::string out(value.size() * 2 + 1, '\0');
  out.resize(mysql_real_escape_string(db, out.data(), value.data(), value.size()));
  return "'" + out + "'";
}

// One row by operation and object, every column read, as the gateway's lookups do.
void QueryRow(MYSQL* db, const Settings& s, const char* columns, const char* table) {
  std::string sql = std::string("SELECT ") + columns + " FROM `" + table +
                    "` WHERE `operation` = " + Quoted(db, s.operation) +
                    " AND `object` = " + Quoted(db, s.object) + " LIMIT 1";
  if (mysql_real_query(db, sql.data(), sql.size()) != 0) Die(mysql_error(db));
  MYSQL_RES* result = mysql_store_result(db);
  if (!result) Die(mysql_error(db));
  MYSQL_ROW row = mysql_fetch_row(result);
  if (!row) Die(std::string("no row in ") + table);
  unsigned long* lengths = mysql_fetch_lengths(result);
  std::string copy;
  for (unsigned i = 0; i < mysql_num_fields(result); ++i) {
    if (row[i]) copy.assign(row[i], lengths[i]);
  }
  mysql_free_result(result);
}

void QueryCommand(MYSQL* db, const Settings& s) {
  QueryRow(db, s,
           "`id`, `ne_type`, `category`, `cat_display`, `operation`, `object`, `mml_display`, "
           "`param_json`",
           "mml_command");
}

void QueryHttpMap(MYSQL* db, const Settings& s) {
  QueryRow(db, s,
           "`id`, `ne_type`, `operation`, `object`, `method`, `uri`, `ext_uri`, `param_tag`, "
           "`params`, `input`, `output`",
           "mml_http_map");
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void HttpGet(const Settings& s) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, s.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK || status != 200 || body.empty()) Die("HTTP GET failed: " + s.url);
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::string Json(const std::vector<double>& values) {
  std::string text = "[";
  for (double v : values) text += (text.size() > 1 ? ", " : "") + std::to_string(std::lround(v));
  return text + "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10) {
    Die("usage: mml_baseline HOST PORT USER PASSWORD DATABASE OPERATION OBJECT URL ROUNDS");
  }
  Settings s{argv[1], argv[3], argv[4], argv[5], argv[6], argv[7], argv[8]};
  s.port = static_cast<unsigned>(std::atoi(argv[2]));
  s.rounds = std::atoi(argv[9]);
  if (s.rounds < 1) Die("ROUNDS must be at least 1");
  mysql_library_init(0, nullptr, nullptr);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::vector<double> fresh, command, httpMap, http, pooled;
  MYSQL* kept = Connect(s);
  // Round 0 warms up (the first connect and statements are slower) and is not counted. The
  // fresh and the pooled forms alternate, so that machine noise hits both alike.
  for (int round = 0; round <= s.rounds; ++round) {
    auto t0 = Clock::now();
    MYSQL* db = Connect(s);
    QueryCommand(db, s);
    mysql_close(db);
    auto t1 = Clock::now();
    db = Connect(s);
    QueryHttpMap(db, s);
    mysql_close(db);
    auto t2 = Clock::now();
    HttpGet(s);
    auto t3 = Clock::now();
    QueryCommand(kept, s);
    QueryHttpMap(kept, s);
    HttpGet(s);
    auto t4 = Clock::now();
    if (round == 0) continue;
    command.push_back(Micros(t1 - t0));
    httpMap.push_back(Micros(t2 - t1));
    http.push_back(Micros(t3 - t2));
    fresh.push_back(Micros(t3 - t0));
    pooled.push_back(Micros(t4 - t3));
  }
  mysql_close(kept);

  std::printf("{\"rounds\": %d, \"fresh_us\": %s, \"command_query_us\": %s, "
              "\"http_map_query_us\": %s, \"http_get_us\": %s, \"pooled_us\": %s}\n",
              s.rounds, Json(fresh).c_str(), Json(command).c_str(), Json(httpMap).c_str(),
              Json(http).c_str(), Json(pooled).c_str());
  curl_global_cleanup();
  mysql_library_end();
  return 0;
}
