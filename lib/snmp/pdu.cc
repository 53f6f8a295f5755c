/*
 * Converts SNMP PDUs to and from their BER form. Encoding builds the content from the inside out,
 * bindings first into single sequences, then into a list, then the whole under the PDU tag,
 * because BER puts a length before its content. Decoding walks the same nesting with ber::Reader
 * and checks at each closed level that nothing is left over. The version 1 trap has its own header
 * fields; the other types share three integers. Failures come back as texts naming the field
 * concerned.
 */
#include "lib/snmp/pdu.h"

#include <fmt/format.h>

#include "lib/snmp/ber.h"

namespace snmp {

namespace {

// The nine PduType values fill this range without gaps, so a tag that passes can be cast to
// PduType and is always a named value.
bool IsKnownPduTag(uint8_t tag) { return tag >= 0xA0 && tag <= 0xA8; }

std::expected<std::string, std::string> EncodeVarBinds(const std::vector<VarBind>& varbinds) {
  std::string list;
  for (const VarBind& vb : varbinds) {
    // Each binding gets its own buffer because its sequence header needs the finished length. The
    // first failing name or value abandons the whole list.
    std::string one;
    if (auto r = ber::AppendOid(one, vb.oid); !r) return std::unexpected(r.error());
    if (auto r = ber::AppendValue(one, vb.value); !r) return std::unexpected(r.error());
    ber::AppendOctets(list, one, ber::kSequence);
  }
  return list;
}

std::expected<std::vector<VarBind>, std::string> DecodeVarBinds(ber::Reader& reader) {
  auto list = reader.Enter();
  if (!list) return std::unexpected("variable bindings: " + list.error());
  std::vector<VarBind> varbinds;
  // An empty list is valid and gives an empty vector.
  while (!list->AtEnd()) {
    auto one = list->Enter();
    if (!one) return std::unexpected("variable binding: " + one.error());
    auto oid = one->ReadOid();
    if (!oid) return std::unexpected("variable binding name: " + oid.error());
    auto value = one->ReadValue();
    if (!value) return std::unexpected("variable binding value: " + value.error());
    // A binding holds exactly a name and a value; a third element inside its sequence is refused
    // rather than skipped.
    if (!one->AtEnd()) return std::unexpected("variable binding has trailing data");
    varbinds.push_back({std::move(*oid), std::move(*value)});
  }
  return varbinds;
}

std::expected<int32_t, std::string> ReadInt32(ber::Reader& reader) {
  auto v = reader.ReadInteger();
  if (!v) return std::unexpected(v.error());
  // The reader delivers a wider integer. Without this check the cast would silently wrap, for
  // example 4294967297 to 1.
  if (*v < INT32_MIN || *v > INT32_MAX) return std::unexpected("integer out of range");
  return static_cast<int32_t>(*v);
}

}  // namespace

std::expected<std::string, std::string> EncodePdu(const Pdu& pdu) {
  std::string content;
  if (pdu.type == PduType::kTrapV1) {
    if (auto r = ber::AppendOid(content, pdu.trap.enterprise); !r)
      return std::unexpected(r.error());
    // Tags 0x40 and 0x43 are the SMI application types IpAddress and TimeTicks. DecodePdu expects
    // the same two tags in the same places.
    ber::AppendOctets(content, pdu.trap.agent_address, 0x40);
    ber::AppendInteger(content, pdu.trap.generic_trap);
    ber::AppendInteger(content, pdu.trap.specific_trap);
    ber::AppendUnsigned(content, pdu.trap.time_stamp, 0x43);
  } else {
    ber::AppendInteger(content, pdu.request_id);
    ber::AppendInteger(content, pdu.error_status);
    ber::AppendInteger(content, pdu.error_index);
  }
  auto varbinds = EncodeVarBinds(pdu.varbinds);
  if (!varbinds) return std::unexpected(varbinds.error());
  ber::AppendOctets(content, *varbinds, ber::kSequence);
  // The enumerators are the BER tag bytes themselves, so the type needs no mapping table.
  return ber::Wrap(content, static_cast<uint8_t>(pdu.type));
}

std::expected<Pdu, std::string> DecodePdu(std::string_view tlv) {
  ber::Reader outer(tlv);
  auto whole = outer.Next();
  if (!whole) return std::unexpected("PDU: " + whole.error());
  // The input has to be one PDU and nothing more; the check near the end of this function covers
  // leftovers inside the PDU.
  if (!outer.AtEnd()) return std::unexpected("PDU: trailing data");
  if (!IsKnownPduTag(whole->tag)) {
    return std::unexpected(fmt::format("unknown PDU type {:#04x}", whole->tag));
  }
  Pdu pdu;
  pdu.type = static_cast<PduType>(whole->tag);
  ber::Reader reader(whole->content);
  if (pdu.type == PduType::kTrapV1) {
    auto enterprise = reader.ReadOid();
    if (!enterprise) return std::unexpected("trap enterprise: " + enterprise.error());
    auto address = reader.ReadOctets(0x40);
    // An IpAddress is exactly 4 bytes, so a well-formed element of another length is refused too.
    if (!address || address->size() != 4) return std::unexpected("trap agent address");
    auto generic = reader.ReadInteger();
    if (!generic) return std::unexpected("trap generic-trap: " + generic.error());
    auto specific = reader.ReadInteger();
    if (!specific) return std::unexpected("trap specific-trap: " + specific.error());
    auto stamp = reader.ReadOctets(0x43);
    if (!stamp) return std::unexpected("trap time stamp: " + stamp.error());
    // The limit of 32 bits is what makes the later cast to uint32_t lossless.
    auto ticks = ber::DecodeUnsigned(*stamp, 32);
    if (!ticks) return std::unexpected("trap time stamp: " + ticks.error());
    pdu.trap = {std::move(*enterprise), std::string(*address), *generic, *specific,
                static_cast<uint32_t>(*ticks)};
  } else {
    auto id = ReadInt32(reader);
    if (!id) return std::unexpected("request-id: " + id.error());
    auto status = ReadInt32(reader);
    if (!status) return std::unexpected("error-status: " + status.error());
    auto index = ReadInt32(reader);
    if (!index) return std::unexpected("error-index: " + index.error());
    pdu.request_id = *id;
    pdu.error_status = *status;
    pdu.error_index = *index;
  }
  // Both header forms leave the reader at the binding list, so the rest is shared.
  auto varbinds = DecodeVarBinds(reader);
  if (!varbinds) return std::unexpected(varbinds.error());
  if (!reader.AtEnd()) return std::unexpected("PDU has trailing data");
  pdu.varbinds = std::move(*varbinds);
  return pdu;
}

std::string_view PduTypeName(PduType type) {
  switch (type) {
    case PduType::kGetRequest:
      return "GetRequest";
    case PduType::kGetNextRequest:
      return "GetNextRequest";
    case PduType::kResponse:
      return "Response";
    case PduType::kSetRequest:
      return "SetRequest";
    case PduType::kTrapV1:
      return "Trap";
    case PduType::kGetBulkRequest:
      return "GetBulkRequest";
    case PduType::kInformRequest:
      return "InformRequest";
    case PduType::kSNMPv2Trap:
      return "SNMPv2Trap";
    case PduType::kReport:
      return "Report";
  }
  // Reached only by a value cast from outside the enumeration. The switch has no default, which
  // lets the compiler warn about an enumerator added without a name.
  return "Unknown";
}

}  // namespace snmp
