// The interactive MML shell that an operator gets after logging in over SSH with a terminal.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/dborm/dborm.h"
#include "lib/mml/translate.h"
#include "mmlgw/audit/audit.h"

namespace mmlgw {

class DictionarySnapshot;  // mmlgw/shell/shell_helper.h

// What the shell needs of the channel it runs on.
class ShellChannel {
 public:
  virtual ~ShellChannel() = default;

  struct Input {
    std::string bytes;   // may be empty when only the terminal size changed
    bool ended = false;  // the client closed the channel or the connection
    bool stopping = false;  // ended because the gateway stops
    // The operator interrupted the running command (see BeginCommand); said once per interrupt.
    bool interrupted = false;
  };

  // Blocks until the client sends input, resizes its terminal or goes away. An error means the
  // channel can no longer be read.
  virtual std::expected<Input, std::string> Read() = 0;

  // Writes raw bytes; failures are left for the next Read to notice.
  virtual void Write(std::string_view bytes) = 0;

  // Blocks until `fd` can be read (data or its end) or the client has closed the channel or
  // the connection: false then. Requests keep being answered meanwhile.
  virtual bool WaitReadable(int fd) = 0;

  // The client's terminal size in columns and rows.
  virtual int Width() const = 0;
  virtual int Height() const = 0;

  // A command begins: until EndCommand, the operator's interrupt (Ctrl-C on a terminal) requests
  // the stop of the token returned, and WaitReadable returns early once it has. A channel that
  // cannot be interrupted returns a token that never stops.
  virtual std::stop_token BeginCommand() { return {}; }
  virtual void EndCommand() {}
};

struct ShellPeer {
  std::string user;         // the login name
  std::string remoteAddr;   // "host:port" of the client
  std::string accessToken;  // lower-case hexadecimal, marks the session record on logout
  uint64_t session = 0;     // the connection's number in the audit trail
};

// What the shell takes from the configuration, handed in when the server is made.
struct ShellSettings {
  std::string tagNE;      // sshd.tagNE: the greeting and the prompt
  std::string mmlHome;    // sshd.mmlHome: where local commands run
  std::string httpUri;    // zafel.httpUri
  std::string userAgent;  // sent with every API call
  std::string historyDir;  // sshd.historyDir: the operators' lasting history; empty: none
  bool pager = false;      // sshd.pager: long output pauses at each screenful
  // sshd.ctrlC "line": Ctrl-C at the prompt abandons the line instead of ending the session.
  bool ctrlCAbandonsLine = false;
  // Where logins, commands and logouts are recorded; null: nowhere.
  std::shared_ptr<audit::AuditTrail> audit;
  // The completion rows every session shares; null: each session reads its own.
  std::shared_ptr<DictionarySnapshot> dictionary;
  // What commands are carried out with, and the database of the logout update and of the
  // completion rows; never null, and they outlive every session.
  const mmlp::Engine* commands = nullptr;
  const dborm::Client* database = nullptr;
};

// Greets the operator, then reads and carries out lines until "quit" or "exit" (which marks the
// session record offline), the end of input (Ctrl-D on an empty line, Ctrl-C, channel closed) or
// a read error. Every typed line but the leaving word is recorded in the audit trail with its
// outcome and duration, and so is the way the session ended (logout or drop).
void handleSSHShell(const ShellPeer& peer, ShellChannel& channel, const ShellSettings& settings);

// A line of batch input longer than this is not run: it fails, and the rest of it is skipped.
inline constexpr size_t kMaxBatchLineBytes = 64 * 1024;

// Runs MML lines without the shell's editor: the lines of `text` when given (an exec request's
// command), else the lines read from the channel until its end (a shell request without a pty).
// Each line runs as the shell would run it ("quit" or "exit" ends the run early), with the
// shell's texts and no greeting or prompt. Without a `terminal` no CR is added to line feeds,
// since nothing is there to need it; on one (an exec request after a pty request) line feeds go
// out as CR LF and Ctrl-C interrupts a running command. A line may end in LF or CR LF. Returns
// the exit status: 0 when every command succeeded, 1 when any failed, or a line was too long.
int runMmlBatch(const ShellPeer& peer, ShellChannel& channel, const ShellSettings& settings,
                std::optional<std::string_view> text, bool terminal = false);

}  // namespace mmlgw
