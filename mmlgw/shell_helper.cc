#include "mmlgw/shell_helper.h"

#include <utility>

#include "lib/dborm/dborm.h"
#include "lib/term/safe_text.h"

namespace mmlgw {

DictionaryHelper::DictionaryHelper(Rows rows, std::function<Clock::time_point()> now)
    : rows_(std::move(rows)), now_(std::move(now)) {}

DictionaryHelper::Rows DictionaryHelper::DatabaseRows() {
  return [] { return dborm::ListMmlCommands("mml_command", kMaxCompletionRows); };
}

const mmlp::CommandIndex* DictionaryHelper::Index() {
  const Clock::time_point now = now_();
  if (index_ && now - readAt_ < kCompletionMaxAge) return index_.get();
  auto rows = rows_();
  if (!rows) return nullptr;
  index_ = std::make_unique<mmlp::CommandIndex>(std::move(*rows));
  readAt_ = now;
  return index_.get();
}

std::optional<term::Helper::Completion> DictionaryHelper::Complete(std::string_view beforeCursor) {
  const mmlp::CommandIndex* index = Index();
  if (index == nullptr) return std::nullopt;
  mmlp::Completion found = index->Complete(beforeCursor);
  Completion completion{found.start, {}};
  completion.candidates.reserve(found.words.size());
  for (mmlp::CompletionWord& word : found.words) {
    completion.candidates.push_back({term::TerminalSafe(word.text), std::move(word.append)});
  }
  return completion;
}

std::optional<std::string> DictionaryHelper::Help(std::string_view beforeCursor) {
  const mmlp::CommandIndex* index = Index();
  if (index == nullptr) return std::nullopt;
  return term::TerminalSafe(index->Help(beforeCursor));
}

}  // namespace mmlgw
