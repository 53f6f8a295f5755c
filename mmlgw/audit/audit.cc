/*
 * Turns session events into an audit trail of one JSON object per line. Each event method of
 * AuditTrail builds the common fields with Head, adds its own, serializes them with Line and hands
 * the result to Emit, which passes it to the sink under a lock. Text that comes from the client
 * goes through Outside first, so it is bounded and escaped before it reaches the JSON. A failed
 * write goes to the report callback, at most once per interval, and the event methods return
 * nothing about it.
 */
#include "mmlgw/audit/audit.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "lib/log/log.h"
#include "lib/log/rotating_file.h"
#include "lib/text/safe_text.h"

namespace mmlgw::audit {
namespace {

std::atomic<uint64_t> g_sessions{0};

// Local time with microseconds and the offset from UTC, e.g. "2024-10-25T11:00:01.123456+08:00":
// readable beside the other logs, which are in local time, and still unambiguous.
std::string TimeText(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(micros / 1000000);
  long fraction = static_cast<long>(micros % 1000000);
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1
  // microsecond gives second 0 and fraction -1, corrected here to second -1 and fraction 999999.
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  // Whole minutes, with the sign printed apart from the digits: -12600 seconds is -210 minutes and
  // prints as "-03:30". An offset of -30 minutes still keeps its minus sign, which an hour field
  // of 0 would lose.
  const long offset = local.tm_gmtoff / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s.%06ld%c%02ld:%02ld", date, fraction, offset < 0 ? '-' : '+',
                std::labs(offset) / 60, std::labs(offset) % 60);
  return text;
}

const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk:
      return "ok";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kRefused:
      return "refused";
  }
  return "failed";
}

}  // namespace

uint64_t NextSession() { return ++g_sessions; }

std::pair<std::string, int> SplitPeer(std::string_view peer) {
  const size_t colon = peer.rfind(':');
  // Several colons without an opening bracket mean a bare IPv6 address: "::1" comes back whole
  // with port 0, while "[::1]:22" gives "::1" and 22.
  if (colon == std::string_view::npos || (peer.find(':') != colon && !peer.starts_with('['))) {
    return {std::string(peer), 0};
  }
  std::string_view host = peer.substr(0, colon);
  const std::string_view port = peer.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  int number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The digits must fill the whole port part. An empty or partly numeric one, as in "host:22x",
  // gives back the whole text with port 0.
  if (error != std::errc() || end != port.data() + port.size()) return {std::string(peer), 0};
  return {std::string(host), number};
}

AuditTrail::AuditTrail(Sink sink, Report report, WallClock wall, SteadyClock steady)
    : sink_(std::move(sink)),
      report_(std::move(report)),
      wall_(std::move(wall)),
      steady_(std::move(steady)) {}

namespace {

// What a client sends is kept to a size (a user name or an exec request may be as long as an
// SSH packet), then made safe like every other outside text of a log.
std::string Outside(std::string_view text, size_t limit) {
  // The limit counts bytes before escaping, so the result can be longer than it.
  if (text.size() <= limit) return text::LogLineSafe(text);
  return text::LogLineSafe(text.substr(0, limit)) +
         fmt::format("... ({} bytes more)", text.size() - limit);
}

nlohmann::ordered_json Head(std::string_view event, const Party& party, std::string when) {
  const auto [host, port] = SplitPeer(party.peer);
  nlohmann::ordered_json j;
  j["time"] = std::move(when);
  j["event"] = event;
  j["service"] = party.service;
  j["user"] = Outside(party.user, kMaxUserBytes);
  j["peerAddr"] = Outside(host, kMaxUserBytes);
  j["peerPort"] = port;
  j["session"] = party.session;
  return j;
}

std::string Line(const nlohmann::ordered_json& j) {
  // Invalid UTF-8 from a client is replaced rather than refused: the event still gets recorded.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

void AuditTrail::Login(const Party& party, Outcome outcome, std::string_view reason) {
  auto j = Head("login", party, TimeText(wall_()));
  j["outcome"] = OutcomeText(outcome);
  if (!reason.empty()) j["reason"] = Outside(reason, kMaxCommandBytes);
  Emit(Line(j));
}

void AuditTrail::Command(const Party& party, std::string_view line,
                         const mmlp::CommandOutcome& outcome,
                         std::chrono::steady_clock::duration took) {
  auto j = Head("command", party, TimeText(wall_()));
  j["command"] = Outside(line, kMaxCommandBytes);
  j["outcome"] = outcome.Failed() ? "failed" : "ok";
  if (outcome.interrupted) j["reason"] = "interrupted";
  // Tested for presence, so a code of 0 is recorded too, whereas an HTTP status of 0 leaves its
  // field out.
  if (outcome.retCode) j["retCode"] = *outcome.retCode;
  if (outcome.httpStatus != 0) j["httpStatus"] = outcome.httpStatus;
  // Counted in microseconds before dividing, so fractions of a millisecond survive: 1234 becomes
  // 1.234.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  j["durationMs"] = static_cast<double>(micros) / 1000.0;
  Emit(Line(j));
}

void AuditTrail::Logout(const Party& party) {
  Emit(Line(Head("logout", party, TimeText(wall_()))));
}

void AuditTrail::Drop(const Party& party, std::string_view reason) {
  auto j = Head("drop", party, TimeText(wall_()));
  if (!reason.empty()) j["reason"] = Outside(reason, kMaxCommandBytes);
  Emit(Line(j));
}

void AuditTrail::Emit(std::string line) {
  // One lock around the write and the report: lines of concurrent sessions never interleave,
  // and a burst of failures gives one report.
  std::lock_guard lock(mu_);
  auto written = sink_(line);
  if (written) return;
  const auto now = steady_();
  // The first failure is reported at once, as no earlier report is stored. A later one inside the
  // interval is passed over silently, and its line is not retried.
  if (lastReport_ && now - *lastReport_ < kReportInterval) return;
  lastReport_ = now;
  report_(written.error());
}

std::shared_ptr<AuditTrail> OpenAuditTrail(const std::string& file, int64_t duration,
                                           int64_t count) {
  if (file.empty()) return nullptr;
  auto rotating = std::make_shared<log::RotatingFile>(file, duration, count);
  // The sink holds a shared pointer to the file, which keeps it alive as long as the trail.
  return std::make_shared<AuditTrail>(
      [rotating](std::string_view line) { return rotating->Write(line); },
      [](std::string_view error) {
        log::Error("Failed to write the audit trail (reported once a minute):", error);
      });
}

}  // namespace mmlgw::audit
