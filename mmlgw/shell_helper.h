// Tab completion and "?" help for the MML shell, from the live command dictionary.
//
// The dictionary rows are read at the first Tab or "?" of a session and again once they are
// older than the maximum age; a failed read rings the bell (the editor's part) and is tried
// again at the next key, while the shell goes on. Texts from the database are made safe for a
// terminal before they are offered. One helper belongs to one session's thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dborm/records.h"
#include "lib/mmlp/completion.h"
#include "lib/term/line_editor.h"

namespace mmlgw {

// Dictionary rows read for completion at most; a larger table is offered in part.
inline constexpr int64_t kMaxCompletionRows = 100'000;
inline constexpr std::chrono::seconds kCompletionMaxAge{60};

class DictionaryHelper final : public term::Helper {
 public:
  using Clock = std::chrono::steady_clock;
  using Rows = std::function<std::expected<std::vector<dborm::MmlCommandEntry>, std::string>()>;

  // `rows` reads the dictionary; `now` tells the time (tests move it on).
  explicit DictionaryHelper(Rows rows = DatabaseRows(),
                            std::function<Clock::time_point()> now = Clock::now);

  std::optional<Completion> Complete(std::string_view beforeCursor) override;
  std::optional<std::string> Help(std::string_view beforeCursor) override;

  // The rows of mml_command in the database, at most kMaxCompletionRows.
  static Rows DatabaseRows();

 private:
  // The index, read again when missing or too old; nullptr when the rows cannot be read.
  const mmlp::CommandIndex* Index();

  Rows rows_;
  std::function<Clock::time_point()> now_;
  std::unique_ptr<mmlp::CommandIndex> index_;
  Clock::time_point readAt_;
};

}  // namespace mmlgw
