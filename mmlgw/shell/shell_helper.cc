#include "mmlgw/shell/shell_helper.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/dborm/dborm.h"
#include "lib/text/safe_text.h"

namespace mmlgw {

// Shared with the refresh thread, so that a refresh left running when the owner goes still has
// everything it touches.
struct DictionarySnapshot::State {
  Rows rows;
  std::function<Clock::time_point()> now;

  std::mutex mu;
  std::condition_variable idle;  // signalled when a refresh ends
  Index index;                   // guarded by mu
  Clock::time_point readAt;      // guarded by mu: when the rows of `index` were asked for
  bool refreshing = false;       // guarded by mu
  std::thread worker;            // guarded by mu: the last refresh, joined before the next

  // The index read now, or nullptr when the read fails; never throws.
  Index Read() noexcept {
    try {
      auto read = rows();
      if (!read) return nullptr;
      return std::make_shared<const mmlp::CommandIndex>(std::move(*read));
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  // Puts a newer index in place; the old one is freed by the caller after the lock is gone, so
  // that no Tab waits while ten thousand rows are freed.
  Index Install(Index built, Clock::time_point askedAt) {
    if (!built || (index && askedAt < readAt)) return built;
    readAt = askedAt;
    return std::exchange(index, std::move(built));
  }
};

DictionarySnapshot::DictionarySnapshot(Rows rows, std::function<Clock::time_point()> now)
    : state_(std::make_shared<State>()) {
  state_->rows = std::move(rows);
  state_->now = std::move(now);
}

DictionarySnapshot::~DictionarySnapshot() {
  std::unique_lock lock(state_->mu);
  const bool ended =
      state_->idle.wait_for(lock, kCompletionRefreshWait, [this] { return !state_->refreshing; });
  std::thread worker = std::move(state_->worker);
  lock.unlock();
  if (!worker.joinable()) return;
  if (ended) {
    worker.join();
  } else {
    worker.detach();
  }
}

DictionarySnapshot::Rows DictionarySnapshot::DatabaseRows(const dborm::Client& database) {
  return [&database] { return database.ListMmlCommands("mml_command", kMaxCompletionRows); };
}

DictionarySnapshot::Index DictionarySnapshot::Current() {
  const Clock::time_point now = state_->now();
  {
    std::lock_guard lock(state_->mu);
    if (state_->index) {
      if (now - state_->readAt >= kCompletionMaxAge && !state_->refreshing) {
        // A finished refresh: its thread has let go of the lock for good.
        if (state_->worker.joinable()) state_->worker.join();
        try {
          state_->worker = std::thread([state = state_, now] {
            Index built = state->Read();
            Index old;  // freed after the lock
            std::lock_guard guard(state->mu);
            old = state->Install(std::move(built), now);
            state->refreshing = false;
            state->idle.notify_all();
          });
          state_->refreshing = true;
        } catch (const std::system_error&) {
          // No thread now: the rows in hand answer, and the next key tries again.
        }
      }
      return state_->index;
    }
  }
  // No rows yet: this key waits for them. Sessions that press Tab at the same moment each read,
  // rather than queue behind one another's failures while the database is away.
  Index built = state_->Read();
  if (!built) return nullptr;
  Index old;
  std::lock_guard lock(state_->mu);
  old = state_->Install(std::move(built), now);
  return state_->index;
}

bool DictionarySnapshot::WaitForRefresh(Clock::time_point deadline) {
  std::unique_lock lock(state_->mu);
  return state_->idle.wait_until(lock, deadline, [this] { return !state_->refreshing; });
}

DictionaryHelper::DictionaryHelper(std::shared_ptr<DictionarySnapshot> rows)
    : rows_(std::move(rows)) {}

std::optional<term::Helper::Completion> DictionaryHelper::Complete(std::string_view beforeCursor) {
  const DictionarySnapshot::Index index = rows_->Current();
  if (!index) return std::nullopt;
  mmlp::Completion found = index->Complete(beforeCursor);
  Completion completion{found.start, {}};
  completion.candidates.reserve(found.words.size());
  for (mmlp::CompletionWord& word : found.words) {
    completion.candidates.push_back({text::TerminalSafe(word.text), std::move(word.append)});
  }
  return completion;
}

std::optional<std::string> DictionaryHelper::Help(std::string_view beforeCursor) {
  const DictionarySnapshot::Index index = rows_->Current();
  if (!index) return std::nullopt;
  return text::TerminalSafe(index->Help(beforeCursor));
}

bool DictionaryHelper::InText(std::string_view beforeCursor) {
  return values_.InValue(beforeCursor);
}

}  // namespace mmlgw
