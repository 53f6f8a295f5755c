/*
 * Runs a throwaway database server as a child process and drives it with the MariaDB command-line
 * tools, whose input and output pass through files in the instance's folder. Starting installs a
 * data directory, picks a port, launches the server, polls it until it answers, then loads the
 * schema and accounts. The child's process id is the shared state: positive while a server is
 * held, -1 once it has been reaped. Administrative SQL goes over the Unix socket as root, while
 * the port is for the code under test.
 */
#include "lib/testutil/test_mariadb.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "lib/file/file_io.h"

extern char** environ;

namespace mmlgw::testutil {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An unreadable file gives an empty string, so error messages built from a log still work when the
// log was never created.
std::string ReadFile(const std::string& path) {
  return file::ReadWholeFile(path).value_or(std::string());
}

// Starts `argv` with standard input from `in`, standard output into `out` and standard error
// into `out` + ".err".
std::expected<pid_t, std::string> Spawn(const std::vector<std::string>& argv, const std::string& in,
                                        const std::string& out) {
  std::string err = out + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the spawn call; the closing null marks the end
  // of the list.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so rc is formatted and not errno.
  if (rc != 0) return std::unexpected(fmt::format("cannot start {}: {}", argv[0], strerror(rc)));
  return pid;
}

// Runs `argv` to its end; returns its output, or an error holding the output on failure.
std::expected<std::string, std::string> Run(const std::vector<std::string>& argv,
                                            const std::string& in, const std::string& out) {
  auto pid = Spawn(argv, in, out);
  if (!pid) return std::unexpected(pid.error());
  int status = 0;
  // A signal can interrupt the wait; without the retry the output would be read while the child
  // still runs.
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string output = ReadFile(out);
  std::string errors = ReadFile(out + ".err");
  std::error_code ignored;
  fs::remove(out, ignored);
  fs::remove(out + ".err", ignored);
  // The message prints the raw wait status, not the exit code: on Linux, a tool exiting with 1
  // shows as status 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(
        fmt::format("{} failed (status {}): {}{}", argv[0], status, output, errors));
  }
  return output;
}

// Binds with port 0, left by the zeroed address, so the kernel picks a port, and reads the choice
// back with getsockname. The socket is closed before returning so that the server can bind the
// same port.
std::expected<int, std::string> FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc == 0) rc = getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  if (rc != 0) return std::unexpected(std::string("bind: ") + strerror(errno));
  return ntohs(addr.sin_port);
}

// MariaDB's server refuses to run as root unless told so explicitly. The option goes in at index 2
// because --no-defaults must stay the first argument, so argv needs at least the program name and
// that option.
std::vector<std::string> AsRoot(std::vector<std::string> argv) {
  if (geteuid() == 0) argv.insert(argv.begin() + 2, "--user=root");
  return argv;
}

}  // namespace

// Puts a backslash before quotes and backslashes: it's becomes 'it\'s'. This relies on the server
// treating backslash as an escape, its default SQL mode.
std::string SqlQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::expected<std::unique_ptr<TestMariaDb>, std::string> TestMariaDb::Start(
    const std::string& schemaFile) {
  char pattern[] = "/tmp/mmlgw-mariadb-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return std::unexpected(std::string("mkdtemp failed"));
  // From here the object owns the folder, so an early return below also stops a launched server
  // and deletes the folder.
  std::unique_ptr<TestMariaDb> db(new TestMariaDb(pattern));
  // A temporary folder of its own: parallel installs sharing /tmp fail now and then.
  fs::create_directory(db->dir_ + "/tmp");
  // The "normal" root method creates a root account without a password, which lets the later
  // client calls log in with -uroot alone.
  auto installed =
      Run(AsRoot({"mariadb-install-db", "--no-defaults", "--datadir=" + db->dir_ + "/data",
                  "--tmpdir=" + db->dir_ + "/tmp", "--auth-root-authentication-method=normal",
                  "--skip-test-db", "--innodb-log-file-size=8M"}),
          "/dev/null", db->dir_ + "/install.log");
  if (!installed) return std::unexpected(installed.error());

  // The port is free when chosen but may be taken before the server binds it: try again.
  std::expected<void, std::string> launched;
  // Each attempt takes a new port. A failed launch leaves no child behind, since the readiness
  // wait reaps or stops it, so the next attempt can reuse the data directory.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto port = FreeLoopbackPort();
    if (!port) return std::unexpected(port.error());
    db->port_ = *port;
    if ((launched = db->Launch())) break;
  }
  if (!launched) return std::unexpected(launched.error());

  std::string schema = schemaFile.empty() ? MMLGW_SOURCE_DIR "/db/schema.sql" : schemaFile;
  std::string setup =
      fmt::format("CREATE DATABASE {0};\nUSE {0};\n{1}\n", db->database(), ReadFile(schema));
  for (const char* host : {"127.0.0.1", "localhost"}) {
    std::string account = fmt::format("{}@{}", SqlQuote(db->user()), SqlQuote(host));
    setup += fmt::format(
        "CREATE USER {0} IDENTIFIED BY {1};\n"
        "GRANT SELECT, UPDATE ON {2}.* TO {0};\n"
        "GRANT SELECT ON ZAFEL_PUB.* TO {0};\n",
        account, SqlQuote(db->password()), db->database());
  }
  // The temporary stream closes at the end of this statement, which flushes the script before the
  // client opens it.
  std::ofstream(db->dir_ + "/setup.sql") << setup;
  auto loaded = Run({"mariadb", "--no-defaults", "-uroot", "--socket=" + db->socket()},
                    db->dir_ + "/setup.sql", db->dir_ + "/setup.out");
  if (!loaded) return std::unexpected(loaded.error());
  return db;
}

// The server must be gone before its data directory is deleted. The error code overload keeps a
// failed removal from throwing out of the destructor.
TestMariaDb::~TestMariaDb() {
  (void)Stop();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::expected<void, std::string> TestMariaDb::Launch() {
  auto pid = Spawn(
      AsRoot({"mariadbd", "--no-defaults", "--datadir=" + dir_ + "/data",
              "--tmpdir=" + dir_ + "/tmp", "--socket=" + socket(), fmt::format("--port={}", port_),
              "--bind-address=127.0.0.1", "--skip-name-resolve", "--innodb-log-file-size=8M",
              "--pid-file=" + dir_ + "/pid", "--log-error=" + dir_ + "/err.log"}),
      "/dev/null", dir_ + "/server.out");
  if (!pid) return std::unexpected(pid.error());
  // Must be set before the readiness wait, which polls this process id and may stop it.
  pid_ = *pid;
  return WaitReady();
}

std::expected<void, std::string> TestMariaDb::WaitReady() {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Checking for an exit first reports a startup failure, such as a taken port, at once instead
    // of after the full 60 seconds. This call reaps the child, so the id is cleared to keep Stop
    // from signalling a process that later reuses it.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return std::unexpected("mariadbd ended at start: " + ReadFile(dir_ + "/err.log"));
    }
    if (Run({"mariadb-admin", "--no-defaults", "-uroot", "--socket=" + socket(),
             "--connect-timeout=2", "ping"},
            "/dev/null", dir_ + "/ping.out")) {
      return {};
    }
    std::this_thread::sleep_for(100ms);
  }
  (void)Stop();
  return std::unexpected("mariadbd did not answer within 60 s: " + ReadFile(dir_ + "/err.log"));
}

std::expected<void, std::string> TestMariaDb::Stop() {
  // The guard makes repeated calls harmless and is essential: kill with -1 would signal every
  // process the user may signal.
  if (pid_ <= 0) return {};
  kill(pid_, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // Zero means the child is still running. After 60 seconds SIGKILL ends it, and the blocking wait
  // then reaps it.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  pid_ = -1;
  return {};
}

// Does nothing while a server is held. Otherwise it launches on the stored port without choosing
// another, so connection settings stay valid.
std::expected<void, std::string> TestMariaDb::Restart() {
  if (running()) return {};
  return Launch();
}

std::expected<std::string, std::string> TestMariaDb::Execute(std::string_view sql) const {
  if (!running()) return std::unexpected(std::string("the test server is stopped"));
  // One file per call, so that concurrent callers do not share one.
  static std::atomic<int> counter{0};
  // The counter is shared by all instances and is atomic, so parallel calls get distinct names
  // such as exec-0 and exec-1.
  std::string base = fmt::format("{}/exec-{}", dir_, counter++);
  std::ofstream(base + ".sql") << sql;
  auto out = Run({"mariadb", "--no-defaults", "-uroot", "--socket=" + socket(), "--batch",
                  "--skip-column-names", database()},
                 base + ".sql", base + ".out");
  std::error_code ignored;
  fs::remove(base + ".sql", ignored);
  return out;
}

std::expected<void, std::string> TestMariaDb::Reset() const {
  // All deletes go in one client run, which stops at the first failing statement. The unqualified
  // tables resolve to the database Execute selects.
  auto done = Execute(
      "DELETE FROM mml_command; DELETE FROM mml_http_map; DELETE FROM session; "
      "DELETE FROM ZAFEL_PUB.sysUser;");
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace mmlgw::testutil
