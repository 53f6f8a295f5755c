// One operator's MML session: the per-session variables, the built-in words and the carrying out
// of a typed line, shell → parser → dictionary → translator → HTTP → renderer, with every text
// written to the session's output. The SSH shell and the probe of the end-to-end tests both run
// their lines through it, so what the tests see is what operators get.
//
// The session owns its variables; the output and the engine's parts belong to the caller and
// must outlive it. Not thread-safe: a session belongs to the thread that serves its operator.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "lib/mml/dictionary.h"
#include "lib/mml/local_handler.h"
#include "lib/mml/translate.h"
#include "lib/mml/mml_var.h"
#include "lib/render/outcome.h"

namespace mmlgw {

// What a session takes from the configuration and the login.
struct SessionSettings {
  std::string user;           // the login name
  std::string tagNE;          // sshd.tagNE
  std::string mmlHome;        // sshd.mmlHome: where local commands run
  std::string httpUri;        // zafel.httpUri
  std::string userAgent;      // sent with every API call
  std::string authorization;  // the Authorization header of API calls; empty: none
  std::string output = "table";  // "table" or "json" until "set mml output=..." changes it
  bool paging = false;  // sshd.pager, until "set mml paging=on|off" changes it
};

class MmlSession {
 public:
  // Texts go to `output` as they are made; a local command's output streams there as it comes.
  // Commands are looked up and carried out through `engine`.
  MmlSession(const SessionSettings& settings, mmlp::LocalOutput& output,
             const mmlp::Engine& engine);

  enum class Next {
    kGoOn,   // read the next line
    kLeave,  // the operator typed "quit" or "exit"
  };

  // Carries out one typed line: white space at both ends is dropped, an empty line does nothing,
  // the built-in words answer at once, anything else is MML (several commands joined by ";" run
  // one after the other until one cannot be translated or the output has gone away). The line
  // and its result go to the MML log.
  //
  // `stop` may be requested from another thread while the line runs (the operator's Ctrl-C): the
  // command that runs then ends as soon as it can, whatever it waits for (the dictionary, the
  // API, a local command), the operator gets the failure line "RetCode = -1 operation failed:
  // interrupted", the commands after it are not run, and lastOutcome() says interrupted.
  Next RunLine(std::string_view typed, std::stop_token stop = {});

  // Whether the output reported that nobody reads it any more (the operator went away while a
  // local command ran).
  bool outputGone() const { return output_.gone(); }

  const mmlp::MmlVar& variables() const { return mmlVar_; }

  // Whether long output should pause at each screenful; only a terminal acts on it.
  bool paging() const { return paging_; }

  // How the last non-empty line ended: failed when it did not parse or any of its commands
  // failed, with the HTTP status and RetCode of the last command carried out; a built-in word
  // is ok. Interrupted when its stop ended it.
  const mmlp::CommandOutcome& lastOutcome() const { return lastOutcome_; }

 private:
  // The caller's output, remembering whether it went away.
  class TrackedOutput final : public mmlp::LocalOutput {
   public:
    explicit TrackedOutput(mmlp::LocalOutput& inner) : inner_(inner) {}
    void Write(std::string_view bytes) override { inner_.Write(bytes); }
    bool WaitReadable(int fd) override {
      if (!gone_ && !inner_.WaitReadable(fd)) gone_ = true;
      return !gone_;
    }
    bool gone() const { return gone_; }

   private:
    mmlp::LocalOutput& inner_;
    bool gone_ = false;
  };

  // Parses and carries out the commands of a line, writing each result; returns the text of the
  // last command carried out, or the error that stopped the line.
  std::string RunMml(const std::string& line, const std::stop_token& stop);

  // Shows and returns the failure line of a line that `stop` ended before its next command.
  std::string Interrupted();

  TrackedOutput output_;
  const mmlp::Engine engine_;
  mmlp::MmlVar mmlVar_;
  mmlp::CommandOutcome lastOutcome_;
  bool paging_ = false;
};

}  // namespace mmlgw
