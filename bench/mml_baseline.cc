// The backend work of one MML command that no gateway can avoid, done as plainly as possible:
// the two dictionary queries (mml_command, then mml_http_map) and the HTTP GET of the command's
// answer. The MML round-trip benchmark compares the gateway against this.
//
//   mml_baseline HOST PORT USER PASSWORD DATABASE OPERATION OBJECT URL ROUNDS
//   mml_baseline HOST PORT USER PASSWORD DATABASE OPERATION OBJECT URL SECONDS THREADS
//
// The first form prints one JSON object on standard output: the times in microseconds of every
// round of the work on fresh connections ("fresh": each query on a new MariaDB connection set up
// as the gateway sets up its own, the GET on a new libcurl handle), of its parts, of the same
// work with one database connection opened beforehand and kept for both queries ("pooled"), and
// with that connection and the HTTP connection both kept ("kept", the best a client can do).
//
// The second form runs THREADS threads for SECONDS seconds, each doing the work again and again
// on its own kept connections, and prints {"threads": N, "commands_per_s": X}.
#include <curl/curl.h>
#include <mysql.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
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

// The request headers the gateway sends on every API call (its default User-Agent, with "bench"
// for the version, and the empty Authorization of a session that has no token). The API server
// reads each of them, so the same request costs it the same on both sides.
constexpr const char* kRequestHeaders[] = {
    "Authorization;",  // libcurl's way to send a header with nothing after the colon
    "User-Agent: ZAFEL-mmlgw/bench",
    "Content-Type: application/json;charset=UTF-8",
    "Accept: application/json;charset=UTF-8",
};

// GETs on one libcurl handle; a handle kept between calls keeps its connection.
class HttpClient {
 public:
  explicit HttpClient(const Settings& s) : curl_(curl_easy_init()) {
    headers_ = nullptr;
    for (const char* header : kRequestHeaders) headers_ = curl_slist_append(headers_, header);
    curl_easy_setopt(curl_, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
  }
  ~HttpClient() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void Get(const Settings& s) {
    body_.clear();
    CURLcode code = curl_easy_perform(curl_);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200 || body_.empty()) Die("HTTP GET failed: " + s.url);
  }

 private:
  CURL* curl_;
  curl_slist* headers_;
  std::string body_;
};

void HttpGet(const Settings& s) { HttpClient(s).Get(s); }

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::string Json(const std::vector<double>& values) {
  std::string text = "[";
  for (double v : values) text += (text.size() > 1 ? ", " : "") + std::to_string(std::lround(v));
  return text + "]";
}

// THREADS threads, each on kept connections, for SECONDS seconds; commands per second.
double Throughput(const Settings& s, int seconds, int threads) {
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      mysql_thread_init();
      MYSQL* db = Connect(s);
      HttpClient http(s);
      while (!stop.load()) {
        QueryCommand(db, s);
        QueryHttpMap(db, s);
        http.Get(s);
        done.fetch_add(1);
      }
      mysql_close(db);
      mysql_thread_end();
    });
  }
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long counted = done.load();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (std::thread& w : workers) w.join();
  return static_cast<double>(counted) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10 && argc != 11) {
    Die("usage: mml_baseline HOST PORT USER PASSWORD DATABASE OPERATION OBJECT URL ROUNDS\n"
        "       mml_baseline HOST PORT USER PASSWORD DATABASE OPERATION OBJECT URL SECONDS THREADS");
  }
  Settings s{argv[1], argv[3], argv[4], argv[5], argv[6], argv[7], argv[8]};
  s.port = static_cast<unsigned>(std::atoi(argv[2]));
  s.rounds = std::atoi(argv[9]);
  if (s.rounds < 1) Die("ROUNDS (or SECONDS) must be at least 1");
  mysql_library_init(0, nullptr, nullptr);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  if (argc == 11) {
    const int threads = std::atoi(argv[10]);
    if (threads < 1) Die("THREADS must be at least 1");
    std::printf("{\"threads\": %d, \"commands_per_s\": %.1f}\n", threads,
                Throughput(s, s.rounds, threads));
    curl_global_cleanup();
    mysql_library_end();
    return 0;
  }

  std::vector<double> fresh, command, httpMap, http, pooled, kept;
  MYSQL* keptDb = Connect(s);
  HttpClient keptHttp(s);
  // Round 0 warms up (the first connect and statements are slower) and is not counted. The
  // three forms alternate, so that machine noise hits them alike.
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
    QueryCommand(keptDb, s);
    QueryHttpMap(keptDb, s);
    HttpGet(s);
    auto t4 = Clock::now();
    QueryCommand(keptDb, s);
    QueryHttpMap(keptDb, s);
    keptHttp.Get(s);
    auto t5 = Clock::now();
    if (round == 0) continue;
    command.push_back(Micros(t1 - t0));
    httpMap.push_back(Micros(t2 - t1));
    http.push_back(Micros(t3 - t2));
    fresh.push_back(Micros(t3 - t0));
    pooled.push_back(Micros(t4 - t3));
    kept.push_back(Micros(t5 - t4));
  }
  mysql_close(keptDb);

  std::printf("{\"rounds\": %d, \"fresh_us\": %s, \"command_query_us\": %s, "
              "\"http_map_query_us\": %s, \"http_get_us\": %s, \"pooled_us\": %s, "
              "\"kept_us\": %s}\n",
              s.rounds, Json(fresh).c_str(), Json(command).c_str(), Json(httpMap).c_str(),
              Json(http).c_str(), Json(pooled).c_str(), Json(kept).c_str());
  curl_global_cleanup();
  mysql_library_end();
  return 0;
}
