/*
 * Turns SNMP values into BER bytes and back. On the way out, AppendValue picks an encoder by the
 * value's type, and each encoder writes tag and length through AppendHeader before its content,
 * onto the end of the caller's string. On the way in, a Reader cuts one TLV at a time off the
 * front of its view, and the Decode functions interpret the content without touching the Reader.
 * Failures come back as text in std::expected. A wrong tag is noticed after the TLV has been
 * taken, so a failed read cannot simply be retried with another tag.
 */
#include "lib/snmp/ber.h"

#include <fmt/format.h>

namespace snmp::ber {

namespace {

// An SNMP message never holds more arcs than this (RFC 2578: at most 128 sub-identifiers).
constexpr size_t kMaxOidArcs = 128;

// std::unexpected converts to any std::expected whose error is a string, so one helper serves
// functions with different result types.
std::unexpected<std::string> Fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

// Lengths below 128 take one byte. Longer ones take a byte holding 0x80 plus the count of length
// bytes, then the length with the high byte first: 70000 is 0x011170 and becomes 83 01 11 70.
void AppendLength(std::string& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<char>(length));
    return;
  }
  int bytes = 0;
  for (size_t l = length; l != 0; l >>= 8) ++bytes;
  out.push_back(static_cast<char>(0x80 | bytes));
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(length >> (8 * i)));
}

void AppendHeader(std::string& out, uint8_t tag, size_t length) {
  out.push_back(static_cast<char>(tag));
  AppendLength(out, length);
}

void AppendInteger(std::string& out, int64_t value, uint8_t tag) {
  // Shortest two's complement form: drop leading bytes that only repeat the sign.
  int bytes = 8;
  while (bytes > 1) {
    // These are the top nine bits of the current width: the leading byte and the sign bit of the
    // next one. If all nine agree, the leading byte can go without changing the sign. 127 shrinks
    // to 7f, but 128 stops at 00 80, because 80 alone would read back as -128.
    int64_t top9 = value >> (8 * (bytes - 1) - 1);
    if (top9 != 0 && top9 != -1) break;
    --bytes;
  }
  AppendHeader(out, tag, static_cast<size_t>(bytes));
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Counts the bytes needed, at least one so that zero still has content. The limit of 8 also keeps
// the shift below 64 bits, where it would be undefined. With the pad byte, UINT64_MAX takes nine
// content bytes.
void AppendUnsigned(std::string& out, uint64_t value, uint8_t tag) {
  int bytes = 1;
  while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
  bool pad = ((value >> (8 * (bytes - 1))) & 0x80) != 0;  // keep it positive
  AppendHeader(out, tag, static_cast<size_t>(bytes + (pad ? 1 : 0)));
  if (pad) out.push_back('\0');
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void AppendOctets(std::string& out, std::string_view bytes, uint8_t tag) {
  AppendHeader(out, tag, bytes.size());
  out.append(bytes);
}

void AppendNull(std::string& out, uint8_t tag) { AppendHeader(out, tag, 0); }

namespace {

// Writes base-128 digits, high digit first, with the top bit set on all but the last. The loop
// yields the low digit first, so the digits are buffered and emitted in reverse. Ten slots hold
// the 64 bits at seven per byte, and the do-while gives arc 0 its one byte.
void AppendArc(std::string& out, uint64_t arc) {
  char buffer[10];
  int n = 0;
  do {
    buffer[n++] = static_cast<char>(arc & 0x7f);
    arc >>= 7;
  } while (arc != 0);
  while (n > 0) {
    --n;
    out.push_back(static_cast<char>(buffer[n] | (n > 0 ? 0x80 : 0)));
  }
}

}  // namespace

// The size check must come first, since the next one indexes two arcs. Identifiers over
// kMaxOidArcs fail too, and a failure leaves `out` unchanged.
std::expected<void, std::string> AppendOid(std::string& out, const Oid& oid) {
  if (oid.size() < 2) return Fail("object identifier needs two arcs");
  if (oid[0] > 2 || (oid[0] < 2 && oid[1] >= 40)) return Fail("bad first arcs");
  if (oid.size() > kMaxOidArcs) return Fail("object identifier too long");
  std::string content;
  // The first two arcs share one number, which stays reversible because the second is below 40
  // under roots 0 and 1. The sum is 64 bits wide because 80 plus a large second arc can pass 32
  // bits. {2, 999} gives 1079, written as 88 37.
  AppendArc(content, uint64_t{oid[0]} * 40 + oid[1]);
  for (size_t i = 2; i < oid.size(); ++i) AppendArc(content, oid[i]);
  AppendOctets(out, content, 0x06);
  return {};
}

std::expected<void, std::string> AppendValue(std::string& out, const Value& value) {
  // The enumerators of Type have the wire tags as their numeric values, so a new type must keep to
  // that.
  uint8_t tag = static_cast<uint8_t>(value.type);
  switch (value.type) {
    case Type::kInteger:
      AppendInteger(out, value.integer);
      return {};
    case Type::kOctetString:
    case Type::kOpaque:
    case Type::kIpAddress:
      AppendOctets(out, value.bytes, tag);
      return {};
    case Type::kObjectIdentifier:
      return AppendOid(out, value.oid);
    case Type::kCounter32:
    case Type::kGauge32:
    case Type::kTimeTicks:
      // Drops anything above 32 bits, so 0x100000005 goes out as 5.
      AppendUnsigned(out, value.number & 0xffffffffu, tag);
      return {};
    case Type::kCounter64:
      AppendUnsigned(out, value.number, tag);
      return {};
    case Type::kNull:
    case Type::kNoSuchObject:
    case Type::kNoSuchInstance:
    case Type::kEndOfMibView:
      AppendNull(out, tag);
      return {};
  }
  return Fail("unknown value type");
}

std::string Wrap(std::string_view content, uint8_t tag) {
  std::string out;
  // Room for the tag and up to five length bytes.
  out.reserve(content.size() + 6);
  AppendOctets(out, content, tag);
  return out;
}

// The view moves forward on success alone, so an error here leaves the Reader where it was.
// Lengths need not be minimal: 81 05 is accepted as 5.
std::expected<Tlv, std::string> Reader::Next() {
  if (rest_.size() < 2) return Fail("truncated");
  uint8_t tag = static_cast<uint8_t>(rest_[0]);
  if ((tag & 0x1f) == 0x1f) return Fail("multi-byte tag");
  uint8_t first = static_cast<uint8_t>(rest_[1]);
  size_t header = 2;
  size_t length = first;
  if (first & 0x80) {
    size_t count = first & 0x7f;
    if (count == 0) return Fail("indefinite length");
    if (count > 4) return Fail("length too long");
    if (rest_.size() < 2 + count) return Fail("truncated length");
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<uint8_t>(rest_[2 + i]);
    header += count;
  }
  // The checks above keep `header` within the data, so the subtraction cannot wrap.
  if (length > rest_.size() - header) return Fail("length exceeds data");
  Tlv tlv{tag, rest_.substr(header, length)};
  rest_.remove_prefix(header + length);
  return tlv;
}

// This Reader moves past the whole element while the returned one walks its content, so the two
// advance independently. Both view the same input, which must outlive them.
std::expected<Reader, std::string> Reader::Enter(uint8_t tag) {
  auto tlv = Next();
  if (!tlv) return std::unexpected(tlv.error());
  if (tlv->tag != tag) return Fail(fmt::format("expected tag {:#04x}, got {:#04x}", tag, tlv->tag));
  return Reader(tlv->content);
}

// Accepts the full 64-bit range; a caller that needs a narrower field has to check the result
// itself.
std::expected<int64_t, std::string> Reader::ReadInteger(uint8_t tag) {
  auto tlv = Next();
  if (!tlv) return std::unexpected(tlv.error());
  if (tlv->tag != tag) return Fail(fmt::format("expected tag {:#04x}, got {:#04x}", tag, tlv->tag));
  return DecodeInteger(tlv->content);
}

std::expected<std::string_view, std::string> Reader::ReadOctets(uint8_t tag) {
  auto tlv = Next();
  if (!tlv) return std::unexpected(tlv.error());
  if (tlv->tag != tag) return Fail(fmt::format("expected tag {:#04x}, got {:#04x}", tag, tlv->tag));
  return tlv->content;
}

std::expected<Oid, std::string> Reader::ReadOid() {
  auto tlv = Next();
  if (!tlv) return std::unexpected(tlv.error());
  if (tlv->tag != 0x06) return Fail("expected object identifier");
  return DecodeOid(tlv->content);
}

std::expected<Value, std::string> Reader::ReadValue() {
  auto tlv = Next();
  if (!tlv) return std::unexpected(tlv.error());
  return DecodeValue(tlv->tag, tlv->content);
}

std::expected<int64_t, std::string> DecodeInteger(std::string_view content) {
  if (content.empty()) return Fail("empty integer");
  if (content.size() > 8) return Fail("integer too long");
  // For ff 7f the value starts at -1, and shifting in 7f gives -129.
  int64_t value = static_cast<int8_t>(content[0]);  // sign extension
  for (size_t i = 1; i < content.size(); ++i) {
    value =
        static_cast<int64_t>(static_cast<uint64_t>(value) << 8) | static_cast<uint8_t>(content[i]);
  }
  return value;
}

std::expected<uint64_t, std::string> DecodeUnsigned(std::string_view content, int bits) {
  if (content.empty()) return Fail("empty integer");
  // The sign is tested before padding is stripped. In 00 ff ff ff ff the zero byte marks the value
  // as positive; testing after the strip would reject this valid 32-bit maximum.
  if (static_cast<int8_t>(content[0]) < 0) return Fail("negative unsigned value");
  // Leading zero bytes are allowed (some encoders pad); what is left must fit.
  while (content.size() > 1 && content[0] == '\0') content.remove_prefix(1);
  if (content.size() > static_cast<size_t>(bits / 8)) {
    return Fail("unsigned value too large");
  }
  uint64_t value = 0;
  for (char c : content) value = (value << 8) | static_cast<uint8_t>(c);
  return value;
}

std::expected<Oid, std::string> DecodeOid(std::string_view content) {
  if (content.empty()) return Fail("empty object identifier");
  Oid oid;
  uint64_t arc = 0;
  bool in_arc = false;
  for (char c : content) {
    uint8_t byte = static_cast<uint8_t>(c);
    // A leading 80 adds only zero bits, so refusing it leaves one spelling per arc. Inside an arc,
    // 80 is legitimate.
    if (!in_arc && byte == 0x80) return Fail("non-minimal object identifier arc");
    arc = (arc << 7) | (byte & 0x7f);
    // Checked after each byte, which keeps the next shift far from overflowing 64 bits. The extra
    // 80 leaves room for the first number, where root 2 adds 2 * 40 to the second arc.
    if (arc > 0xffffffffull + 80) return Fail("object identifier arc too large");
    in_arc = (byte & 0x80) != 0;
    if (in_arc) continue;
    if (oid.empty()) {
      // Undoes the packing in AppendOid: 43 splits into 1 and 3, and 1079 into 2 and 999.
      uint32_t first = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      uint64_t second = arc - uint64_t{first} * 40;
      if (second > 0xffffffffull) return Fail("object identifier arc too large");
      oid.push_back(first);
      oid.push_back(static_cast<uint32_t>(second));
    } else {
      if (arc > 0xffffffffull) return Fail("object identifier arc too large");
      oid.push_back(static_cast<uint32_t>(arc));
    }
    if (oid.size() > kMaxOidArcs) return Fail("object identifier too long");
    arc = 0;
  }
  // The last byte still announced a continuation.
  if (in_arc) return Fail("truncated object identifier");
  return oid;
}

std::expected<Value, std::string> DecodeValue(uint8_t tag, std::string_view content) {
  Value value;
  switch (tag) {
    case 0x02: {
      auto v = DecodeInteger(content);
      if (!v) return std::unexpected(v.error());
      return Value::Integer(*v);
    }
    case 0x04:
    case 0x44:
      value.type = static_cast<Type>(tag);
      // Copies the bytes, so the Value does not depend on the input buffer.
      value.bytes = std::string(content);
      return value;
    case 0x40:
      if (content.size() != 4) return Fail("IpAddress must have 4 bytes");
      value.type = Type::kIpAddress;
      value.bytes = std::string(content);
      return value;
    case 0x05:
    case 0x80:
    case 0x81:
    case 0x82:
      // The tag carries the whole meaning for null and the three exceptions.
      if (!content.empty()) return Fail("null value with content");
      return Value::Exception(static_cast<Type>(tag));
    case 0x06: {
      auto oid = DecodeOid(content);
      if (!oid) return std::unexpected(oid.error());
      return Value::ObjectId(std::move(*oid));
    }
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x46: {
      auto v = DecodeUnsigned(content, tag == 0x46 ? 64 : 32);
      if (!v) return std::unexpected(v.error());
      return Value::Unsigned(static_cast<Type>(tag), *v);
    }
    default:
      return Fail(fmt::format("unknown value tag {:#04x}", tag));
  }
}

}  // namespace snmp::ber
