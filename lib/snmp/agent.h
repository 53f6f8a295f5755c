// An SNMP command responder: served objects plus access rules, request datagram in, response
// datagram out. It owns no socket, so it can be driven by a UDP loop or by tests.
//
// Contract: Handle never throws and returns nothing when the request gets no answer (undecodable
// datagram, unsupported version, unknown community, failed security checks, or a response that
// cannot be encoded). Versions 1, 2c and 3 are served:
// - Get answers each binding from the object with exactly that identifier.
// - GetNext and GetBulk answer with the next object in numeric order that has a get action;
//   past the last object, endOfMibView (version 1: noSuchName).
// - Set checks every binding first (known, writable, value of the object's type) and stores
//   nothing unless all pass; then the set actions run in order.
// - Version 1 never carries exception values: unknown names and the end of the view give
//   noSuchName (2) with the bindings as they came, a read-only object readOnly (4), a wrong
//   type badValue (3); Counter64 objects are invisible to it.
// - Versions 2c and 3 follow RFC 3416: noSuchObject/noSuchInstance for get, notWritable (17)
//   for a set of a read-only or unknown object, wrongType (7).
// - A read-only community reads like any other; its set stores nothing and gets noSuchName (2)
//   in version 1, noAccess (6) in version 2c, for the first binding.
// Handle is not reentrant: one request at a time (the get and set actions run inside it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/snmp/usm.h"

namespace snmp {

struct AgentObject {
  Oid oid;
  Type type = Type::kNull;
  std::function<Value()> get;             // empty: passed over by get-next, absent for get
  std::function<void(const Value&)> set;  // empty: read-only
};

struct AgentConfig {
  std::vector<std::string> communities;  // versions 1 and 2c, reading and writing
  // Versions 1 and 2c, reading only; a community of both lists may write. Both empty: no v1/v2c.
  std::vector<std::string> read_only_communities;
  std::optional<UsmUser> user;  // version 3; keys localised to engine.engine_id
  LocalEngine engine;
  std::function<uint32_t()> engine_time;  // seconds, for version 3
  size_t max_response_size = 65507;
};

class Agent {
 public:
  // Objects may come in any order; a later duplicate identifier is dropped.
  Agent(AgentConfig config, std::vector<AgentObject> objects);

  std::optional<std::string> Handle(std::string_view request);

  const UsmCounters& counters() const { return counters_; }

 private:
  std::optional<std::string> HandleCommunity(std::string_view request);
  std::optional<std::string> HandleV3(std::string_view request);
  // Builds the response PDU for a request PDU; nullopt for a PDU type the agent does not serve.
  std::optional<Pdu> Respond(const Pdu& request, Version version, size_t size_budget,
                             bool may_write);
  Pdu RespondGet(const Pdu& request, Version version);
  Pdu RespondGetNext(const Pdu& request, Version version);
  Pdu RespondGetBulk(const Pdu& request, size_t size_budget);
  Pdu RespondSet(const Pdu& request, Version version);
  // The first readable object after `oid` that `version` can carry, or null.
  const AgentObject* NextAfter(const Oid& oid, Version version) const;
  const AgentObject* Find(const Oid& oid) const;
  Value ExceptionFor(const Oid& oid) const;

  AgentConfig config_;
  std::vector<AgentObject> objects_;  // sorted by oid
  std::vector<Oid> object_types_;     // the parents of served instances, sorted
  UsmCounters counters_;
};

}  // namespace snmp
