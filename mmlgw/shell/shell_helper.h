// Tab completion and "?" help for the MML shell, from the live command dictionary.
//
// The rows come from one DictionarySnapshot that every session of the gateway shares: read at
// the first Tab or "?" after the start, and again in the background once they are older than the
// maximum age, so that a key never waits for a read while rows are there to answer from. A
// DictionaryHelper belongs to one session's thread; the snapshot may be used from any thread.
// Texts from the database are made safe for a terminal before they are offered.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dborm/dborm.h"
#include "lib/dborm/records.h"
#include "lib/mml/completion.h"
#include "lib/term/line_editor.h"

namespace mmlgw {

// Dictionary rows read for completion at most; a larger table is offered in part.
inline constexpr int64_t kMaxCompletionRows = 100'000;
inline constexpr std::chrono::seconds kCompletionMaxAge{60};
// How long the snapshot's owner waits, when it goes, for a refresh still reading; a refresh that
// takes longer is left to end on its own thread, which holds what it needs.
inline constexpr std::chrono::seconds kCompletionRefreshWait{5};

// The dictionary rows for completion, as one index that is never changed once built: a newer
// read replaces it as a whole, and whoever still holds the old one keeps it until done.
//
// Current() answers at once from the index it has, however old. An index older than the maximum
// age starts one refresh on a thread of its own (never more than one at a time; when no thread
// can be started, the refresh is skipped until the next call). Only while there is no index yet
// does Current() read in the caller's thread. A failed read keeps the rows it had: operators go
// on completing from them, and the next call after the failure tries again; with no rows at all,
// Current() gives nullptr (the editor rings the bell) and the next call reads again.
// A refresh takes as long as the database client's timeouts let it.
class DictionarySnapshot {
 public:
  using Clock = std::chrono::steady_clock;
  using Rows = std::function<std::expected<std::vector<dborm::MmlCommandEntry>, std::string>()>;
  using Index = std::shared_ptr<const mmlp::CommandIndex>;

  // `rows` reads the dictionary (from any thread); `now` tells the time (tests move it on).
  explicit DictionarySnapshot(Rows rows, std::function<Clock::time_point()> now = Clock::now);
  // Waits up to kCompletionRefreshWait for a refresh still running.
  ~DictionarySnapshot();
  DictionarySnapshot(const DictionarySnapshot&) = delete;
  DictionarySnapshot& operator=(const DictionarySnapshot&) = delete;

  // The index to answer from; nullptr when there are no rows and they cannot be read now.
  Index Current();

  // Waits until no refresh runs or `deadline` passes; true when none runs. For tests and
  // benchmarks, which must know when a refresh has landed.
  bool WaitForRefresh(Clock::time_point deadline);

  // The rows of mml_command in the database of `database`, at most kMaxCompletionRows; the
  // client must outlive the snapshot.
  static Rows DatabaseRows(const dborm::Client& database);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class DictionaryHelper final : public term::Helper {
 public:
  // `rows` is shared with the gateway's other sessions.
  explicit DictionaryHelper(std::shared_ptr<DictionarySnapshot> rows);

  std::optional<Completion> Complete(std::string_view beforeCursor) override;
  std::optional<std::string> Help(std::string_view beforeCursor) override;
  // In a value as the parser reads one; needs no rows, so it answers with the database away.
  bool InText(std::string_view beforeCursor) override;

 private:
  std::shared_ptr<DictionarySnapshot> rows_;
  mmlp::ValueScanner values_;
};

}  // namespace mmlgw
