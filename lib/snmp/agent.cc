/*
 * Turns one request datagram into at most one response datagram. Handle reads the version and
 * picks the community or the version 3 path; both decode the request, decide access, work out how
 * many bytes the bindings may take, let Respond build the PDU and encode it. The constructor sorts
 * the objects once, and the lookups are binary searches that depend on that order. A reply that
 * still comes out too large is replaced by a tooBig one. An empty result at any stage means
 * silence, which Handle counts as dropped.
 */
#include "lib/snmp/agent.h"

#include <algorithm>

#include "lib/metrics/metrics.h"
#include "lib/snmp/ber.h"

namespace snmp {

namespace {

// Room kept for the message around the bindings: version, community or v3 header and security
// parameters, PDU header.
constexpr size_t kEnvelopeAllowance = 256;

bool ByOid(const AgentObject& a, const AgentObject& b) { return a.oid < b.oid; }

// Measures by encoding the name and value into a scratch string, then adds a fixed 4 bytes per
// binding, so the result is an allowance and not the exact length on the wire.
size_t EncodedSize(const VarBind& vb) {
  std::string out;
  (void)ber::AppendOid(out, vb.oid);
  (void)ber::AppendValue(out, vb.value);
  return out.size() + 4;
}

// Echoes the request's bindings unchanged. The index counts from 1, so callers pass i + 1; 0
// points at no particular binding.
Pdu ErrorResponse(const Pdu& request, int32_t status, size_t index) {
  Pdu response;
  response.type = PduType::kResponse;
  response.request_id = request.request_id;
  response.error_status = status;
  response.error_index = static_cast<int32_t>(index);
  response.varbinds = request.varbinds;
  return response;
}

// Starting point for answers that append their own bindings, and the body of a tooBig reply in
// versions 2c and 3, which carries none.
Pdu EmptyResponse(const Pdu& request) {
  Pdu response;
  response.type = PduType::kResponse;
  response.request_id = request.request_id;
  return response;
}

}  // namespace

Agent::Agent(AgentConfig config, std::vector<AgentObject> objects) : config_(std::move(config)) {
  // Stability matters: objects with equal identifiers keep the order they were given in, so the
  // first one given is the one kept below.
  std::stable_sort(objects.begin(), objects.end(), ByOid);
  for (AgentObject& object : objects) {
    // Sorting has put duplicates side by side, so comparing with the last kept object is enough.
    if (!objects_.empty() && objects_.back().oid == object.oid) continue;
    objects_.push_back(std::move(object));
  }
  for (const AgentObject& object : objects_) {
    // The parent is the identifier without its last number: 1.3.6.1.4.1.99999.1.1.0 gives
    // 1.3.6.1.4.1.99999.1.1. Several instances may share one parent, hence the sort and unique
    // that follow; ExceptionFor's binary search needs the sorted order too.
    if (object.oid.size() > 1) object_types_.emplace_back(object.oid.begin(), object.oid.end() - 1);
  }
  std::sort(object_types_.begin(), object_types_.end());
  object_types_.erase(std::unique(object_types_.begin(), object_types_.end()), object_types_.end());
}

std::optional<std::string> Agent::Handle(std::string_view request) {
  auto version = PeekVersion(request);
  if (!version) {
    mmlgw::metrics::Add("mmlgw_snmp_requests_total",
                        {{"version", "unknown"}, {"outcome", "dropped"}});
    return std::nullopt;
  }
  auto answer = *version == Version::kV3 ? HandleV3(request) : HandleCommunity(request);
  const std::string_view label = *version == Version::kV1    ? "1"
                                 : *version == Version::kV2c ? "2c"
                                 : *version == Version::kV3  ? "3"
                                                             : "unknown";
  // A version 3 report counts as answered, since it is also a datagram to send back.
  mmlgw::metrics::Add("mmlgw_snmp_requests_total",
               {{"version", label}, {"outcome", answer ? "answered" : "dropped"}});
  return answer;
}

std::optional<std::string> Agent::HandleCommunity(std::string_view request) {
  auto message = DecodeCommunityMessage(request);
  if (!message) return std::nullopt;
  auto listed = [&message](const std::vector<std::string>& communities) {
    return std::find(communities.begin(), communities.end(), message->community) !=
           communities.end();
  };
  bool may_write = listed(config_.communities);
  // An unknown community gets silence, not an error. The writing list was asked first, so a
  // community in both lists may write.
  if (!may_write && !listed(config_.read_only_communities)) return std::nullopt;
  // The std::min keeps the unsigned subtraction from wrapping: a limit of 300 with a community of
  // 100 bytes gives 300 - min(300, 356) = 0. With the default limit and a 6-byte community the
  // budget is 65507 - 262 = 65245.
  size_t budget =
      config_.max_response_size -
      std::min(config_.max_response_size, message->community.size() + kEnvelopeAllowance);
  auto response = Respond(message->pdu, message->version, budget, may_write);
  if (!response) return std::nullopt;
  // Only the community is moved out of the message; its PDU must stay intact for the tooBig
  // fallback below.
  CommunityMessage reply{message->version, std::move(message->community), std::move(*response)};
  auto encoded = EncodeCommunityMessage(reply);
  // Only GetBulk keeps to the budget, so other answers can outgrow the limit and are measured once
  // encoded. Version 1 returns the original bindings with tooBig, version 2c returns none.
  if (encoded && encoded->size() > config_.max_response_size) {
    reply.pdu = reply.version == Version::kV1 ? ErrorResponse(message->pdu, kTooBig, 0)
                                              : EmptyResponse(message->pdu);
    reply.pdu.error_status = kTooBig;
    encoded = EncodeCommunityMessage(reply);
  }
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

std::optional<std::string> Agent::HandleV3(std::string_view request) {
  // Without a configured user only engine discovery is answered: no name of 33 bytes can match.
  static const UsmUser kNobody{
      std::string(33, '\0'), AuthProtocol::kNone, PrivProtocol::kNone, {}, {}};
  const UsmUser& user = config_.user ? *config_.user : kNobody;
  // Read once, so that the check of the request and the time stamped on the reply agree. Without a
  // clock the time is 0.
  uint32_t now = config_.engine_time ? config_.engine_time() : 0;
  InboundResult inbound = ProcessInbound(request, config_.engine, now, user, counters_);
  // A report is already a complete datagram and bypasses Respond.
  if (inbound.kind == InboundResult::Kind::kReport) return std::move(inbound.report);
  if (inbound.kind != InboundResult::Kind::kAccepted) return std::nullopt;

  const V3Message& in = inbound.message;
  // The reply must fit both this agent's limit and the size the sender announced. For an announced
  // 1400, an empty context name and a 9-byte context engine id, the budget is 1400 - 265 = 1135.
  size_t limit = std::min<size_t>(config_.max_response_size, static_cast<size_t>(in.max_size));
  size_t budget = limit - std::min(limit, kEnvelopeAllowance + in.scoped.context_name.size() +
                                              in.scoped.context_engine_id.size());
  // The community lists play no part here: a request accepted for the configured user may also
  // write.
  auto response = Respond(in.scoped.pdu, Version::kV3, budget, true);
  if (!response) return std::nullopt;

  V3Message out;
  out.msg_id = in.msg_id;
  out.max_size = static_cast<int32_t>(config_.max_response_size);
  // The reply goes out at the security level the request came in at.
  out.flags = FlagsOfLevel(inbound.level);
  out.usm.engine_id = config_.engine.engine_id;
  out.usm.engine_boots = config_.engine.boots;
  out.usm.engine_time = now;
  out.usm.user_name = in.usm.user_name;
  out.scoped.context_engine_id = in.scoped.context_engine_id;
  out.scoped.context_name = in.scoped.context_name;
  out.scoped.pdu = std::move(*response);
  auto encoded = EncodeV3(out, &user);
  if (encoded && encoded->size() > limit) {
    out.scoped.pdu = EmptyResponse(in.scoped.pdu);
    out.scoped.pdu.error_status = kTooBig;
    encoded = EncodeV3(out, &user);
  }
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

std::optional<Pdu> Agent::Respond(const Pdu& request, Version version, size_t size_budget,
                                  bool may_write) {
  switch (request.type) {
    case PduType::kGetRequest:
      return RespondGet(request, version);
    case PduType::kGetNextRequest:
      return RespondGetNext(request, version);
    case PduType::kGetBulkRequest:
      if (version == Version::kV1) return std::nullopt;
      return RespondGetBulk(request, size_budget);
    case PduType::kSetRequest:
      if (!may_write) {
        // Version 1 has no access error: its managers know noSuchName for what they may not
        // touch.
        return ErrorResponse(request, version == Version::kV1 ? kNoSuchName : kNoAccess,
                             request.varbinds.empty() ? 0 : 1);
      }
      return RespondSet(request, version);
    default:
      return std::nullopt;
  }
}

// The pointer leads into objects_, which does not change after construction, so it stays valid as
// long as the agent does.
const AgentObject* Agent::Find(const Oid& oid) const {
  auto it = std::lower_bound(objects_.begin(), objects_.end(), oid,
                             [](const AgentObject& o, const Oid& key) { return o.oid < key; });
  if (it == objects_.end() || it->oid != oid) return nullptr;
  return &*it;
}

const AgentObject* Agent::NextAfter(const Oid& oid, Version version) const {
  // upper_bound finds the first identifier strictly greater, so `oid` need not be served itself: a
  // bare prefix leads to the first object beneath it.
  auto it = std::upper_bound(objects_.begin(), objects_.end(), oid,
                             [](const Oid& key, const AgentObject& o) { return key < o.oid; });
  for (; it != objects_.end(); ++it) {
    if (!it->get) continue;
    // Version 1 cannot carry Counter64 (RFC 3584 4.2.2.1): such objects are skipped.
    if (version == Version::kV1 && it->type == Type::kCounter64) continue;
    return &*it;
  }
  return nullptr;
}

Value Agent::ExceptionFor(const Oid& oid) const {
  // Another instance of a served object type (the same parent) is noSuchInstance.
  if (!oid.empty()) {
    // With only ...1.1.0 served, ...1.1.5 is noSuchInstance and ...1.6.0 is noSuchObject. An
    // object without a get action finds its own parent here and so is noSuchInstance.
    Oid parent(oid.begin(), oid.end() - 1);
    if (std::binary_search(object_types_.begin(), object_types_.end(), parent)) {
      return Value::Exception(Type::kNoSuchInstance);
    }
  }
  return Value::Exception(Type::kNoSuchObject);
}

Pdu Agent::RespondGet(const Pdu& request, Version version) {
  Pdu response = EmptyResponse(request);
  for (size_t i = 0; i < request.varbinds.size(); ++i) {
    const Oid& oid = request.varbinds[i].oid;
    const AgentObject* object = Find(oid);
    bool readable = object != nullptr && object->get &&
                    !(version == Version::kV1 && object->type == Type::kCounter64);
    if (!readable) {
      // In version 1 one failing binding discards the values collected so far.
      if (version == Version::kV1) return ErrorResponse(request, kNoSuchName, i + 1);
      response.varbinds.push_back({oid, ExceptionFor(oid)});
      continue;
    }
    response.varbinds.push_back({oid, object->get()});
  }
  return response;
}

Pdu Agent::RespondGetNext(const Pdu& request, Version version) {
  Pdu response = EmptyResponse(request);
  for (size_t i = 0; i < request.varbinds.size(); ++i) {
    const Oid& oid = request.varbinds[i].oid;
    const AgentObject* next = NextAfter(oid, version);
    if (next == nullptr) {
      if (version == Version::kV1) return ErrorResponse(request, kNoSuchName, i + 1);
      // Past the end the requested name is kept, so the manager sees which binding ran out.
      response.varbinds.push_back({oid, Value::Exception(Type::kEndOfMibView)});
      continue;
    }
    response.varbinds.push_back({next->oid, next->get()});
  }
  return response;
}

Pdu Agent::RespondGetBulk(const Pdu& request, size_t size_budget) {
  Pdu response = EmptyResponse(request);
  size_t count = request.varbinds.size();
  // In a GetBulk request these two fields carry the non-repeaters and the repetitions. Negative
  // values count as 0, and non-repeaters are capped at the number of bindings.
  size_t non_repeaters = std::min<size_t>(std::max(request.error_status, 0), count);
  size_t repetitions = static_cast<size_t>(std::max(request.error_index, 0));
  size_t used = 0;
  auto add = [&](VarBind vb) {
    size_t size = EncodedSize(vb);
    // A binding that does not fit leaves both the response and the running total untouched.
    if (used + size > size_budget) return false;
    used += size;
    response.varbinds.push_back(std::move(vb));
    return true;
  };
  auto next_binding = [&](const Oid& oid) {
    const AgentObject* next = NextAfter(oid, Version::kV2c);
    if (next == nullptr) return VarBind{oid, Value::Exception(Type::kEndOfMibView)};
    return VarBind{next->oid, next->get()};
  };
  for (size_t i = 0; i < non_repeaters; ++i) {
    // Non-repeaters are all or nothing, unlike the repetitions below, which may be cut short.
    if (!add(next_binding(request.varbinds[i].oid))) {
      Pdu too_big = EmptyResponse(request);
      too_big.error_status = kTooBig;
      return too_big;
    }
  }
  std::vector<Oid> cursors;
  for (size_t i = non_repeaters; i < count; ++i) cursors.push_back(request.varbinds[i].oid);
  for (size_t r = 0; r < repetitions && !cursors.empty(); ++r) {
    bool all_ended = true;
    for (Oid& cursor : cursors) {
      VarBind vb = next_binding(cursor);
      if (vb.value.type != Type::kEndOfMibView) all_ended = false;
      // Each column continues from the name just returned. A finished column keeps its name and
      // yields endOfMibView again while others still have data.
      cursor = vb.oid;
      if (!add(std::move(vb))) return response;  // a shorter answer is allowed; stop here
    }
    // One row made up only of endOfMibView is sent, then the loop stops; otherwise a large
    // repetition count would pad the reply up to the budget.
    if (all_ended) break;
  }
  return response;
}

Pdu Agent::RespondSet(const Pdu& request, Version version) {
  bool v1 = version == Version::kV1;
  // Check every binding before storing any, so that a refused request changes nothing.
  for (size_t i = 0; i < request.varbinds.size(); ++i) {
    const VarBind& vb = request.varbinds[i];
    const AgentObject* object = Find(vb.oid);
    if (object == nullptr) return ErrorResponse(request, v1 ? kNoSuchName : kNotWritable, i + 1);
    if (!object->set) return ErrorResponse(request, v1 ? kReadOnly : kNotWritable, i + 1);
    if (vb.value.type != object->type) {
      return ErrorResponse(request, v1 ? kBadValue : kWrongType, i + 1);
    }
  }
  // The first loop has proved that Find succeeds and that a set action exists. A name bound twice
  // is stored twice, so the last value stands.
  for (const VarBind& vb : request.varbinds) Find(vb.oid)->set(vb.value);
  Pdu response = EmptyResponse(request);
  // The reply repeats the values as sent; they are not read back through the get actions.
  response.varbinds = request.varbinds;
  return response;
}

}  // namespace snmp
