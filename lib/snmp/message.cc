/*
 * Translates between BER datagrams and the message structs. Decoders peel the outer sequence, read
 * the fields in wire order and give the rest to DecodePdu, stopping at the first failure with a
 * text that names the field. Encoders work from the inside out, because a BER header needs the
 * length of its content first. For version 3 both directions also report where the authentication
 * parameters lie in the datagram, so that a digest can be checked or filled in there. No state is
 * kept between calls.
 */
#include "lib/snmp/message.h"

#include "lib/snmp/ber.h"

namespace snmp {

namespace {

std::unexpected<std::string> Fail(std::string text) { return std::unexpected(std::move(text)); }

// Precondition: `r` holds an error, since calling error() on a result with a value is undefined.
// Checks that can also fail on a value that was read, such as a wrong length, therefore use the
// one-argument form.
template <typename T>
std::unexpected<std::string> Fail(std::string_view what, const std::expected<T, std::string>& r) {
  return std::unexpected(std::string(what) + ": " + r.error());
}

// The range check runs on the wider value before the cast, so nothing is truncated as long as
// `min` and `max` themselves fit in int32_t.
std::expected<int32_t, std::string> ReadInt32(ber::Reader& reader, int64_t min, int64_t max) {
  auto v = reader.ReadInteger();
  if (!v) return std::unexpected(v.error());
  if (*v < min || *v > max) return Fail("integer out of range");
  return static_cast<int32_t>(*v);
}

std::expected<uint32_t, std::string> ReadUint31(ber::Reader& reader) {
  auto v = ReadInt32(reader, 0, INT32_MAX);
  if (!v) return std::unexpected(v.error());
  return static_cast<uint32_t>(*v);
}

}  // namespace

// Reads only as far as the version field, so success says nothing about the rest of the datagram;
// the full decoders read and check the version again. The wire numbers are 0, 1 and 3, so a 2 is
// refused as unsupported.
std::expected<Version, std::string> PeekVersion(std::string_view datagram) {
  ber::Reader top(datagram);
  auto message = top.Enter();
  if (!message) return Fail("message", message);
  auto version = message->ReadInteger();
  if (!version) return Fail("version", version);
  switch (*version) {
    case 0:
      return Version::kV1;
    case 1:
      return Version::kV2c;
    case 3:
      return Version::kV3;
    default:
      return Fail("unsupported version " + std::to_string(*version));
  }
}

std::expected<std::string, std::string> EncodeCommunityMessage(const CommunityMessage& message) {
  auto pdu = EncodePdu(message.pdu);
  if (!pdu) return std::unexpected(pdu.error());
  std::string content;
  ber::AppendInteger(content, static_cast<int32_t>(message.version));
  ber::AppendOctets(content, message.community);
  content += *pdu;
  return ber::Wrap(content);
}

std::expected<CommunityMessage, std::string> DecodeCommunityMessage(std::string_view datagram) {
  ber::Reader top(datagram);
  auto reader = top.Enter();
  if (!reader) return Fail("message", reader);
  if (!top.AtEnd()) return Fail("trailing data after message");
  auto version = reader->ReadInteger();
  if (!version) return Fail("version", version);
  // This check also makes the cast to Version below valid: only 0 (kV1) and 1 (kV2c) get past it.
  if (*version != 0 && *version != 1) return Fail("not a community-based message");
  auto community = reader->ReadOctets();
  if (!community) return Fail("community", community);
  CommunityMessage message;
  message.version = static_cast<Version>(*version);
  message.community = std::string(*community);
  auto pdu = DecodePdu(reader->Rest());
  if (!pdu) return std::unexpected(pdu.error());
  message.pdu = std::move(*pdu);
  return message;
}

// The mask drops the reportable bit, so 0x05 gives kAuthNoPriv just as 0x01 does. Privacy alone
// (0x02 or 0x06) reaches the default branch and fails.
std::expected<SecurityLevel, std::string> LevelOfFlags(uint8_t flags) {
  switch (flags & (kFlagAuth | kFlagPriv)) {
    case 0:
      return SecurityLevel::kNoAuthNoPriv;
    case kFlagAuth:
      return SecurityLevel::kAuthNoPriv;
    case kFlagAuth | kFlagPriv:
      return SecurityLevel::kAuthPriv;
    default:
      return Fail("privacy without authentication");
  }
}

// The reportable bit is not part of a level, so it is never set here; a sender that wants a report
// must add it itself.
uint8_t FlagsOfLevel(SecurityLevel level) {
  switch (level) {
    case SecurityLevel::kNoAuthNoPriv:
      return 0;
    case SecurityLevel::kAuthNoPriv:
      return kFlagAuth;
    case SecurityLevel::kAuthPriv:
      return kFlagAuth | kFlagPriv;
  }
  // Reached only by a value outside the enumerators, which a cast could produce.
  return 0;
}

// Unlike the message decoders this one does not test top.AtEnd(), because a block cipher leaves
// padding behind the sequence.
std::expected<ScopedPdu, std::string> DecodeScopedPdu(std::string_view bytes) {
  ber::Reader top(bytes);
  auto reader = top.Enter();
  if (!reader) return Fail("scoped PDU", reader);
  // Bytes after the scoped PDU are cipher padding and are ignored.
  auto engine = reader->ReadOctets();
  if (!engine) return Fail("context engine ID", engine);
  auto name = reader->ReadOctets();
  if (!name) return Fail("context name", name);
  auto pdu = DecodePdu(reader->Rest());
  if (!pdu) return std::unexpected(pdu.error());
  return ScopedPdu{std::string(*engine), std::string(*name), std::move(*pdu)};
}

std::expected<std::string, std::string> EncodeScopedPdu(const ScopedPdu& scoped) {
  auto pdu = EncodePdu(scoped.pdu);
  if (!pdu) return std::unexpected(pdu.error());
  std::string content;
  ber::AppendOctets(content, scoped.context_engine_id);
  ber::AppendOctets(content, scoped.context_name);
  content += *pdu;
  return ber::Wrap(content);
}

std::expected<V3Message, std::string> DecodeV3Message(std::string_view datagram) {
  ber::Reader top(datagram);
  auto reader = top.Enter();
  if (!reader) return Fail("message", reader);
  if (!top.AtEnd()) return Fail("trailing data after message");
  auto version = reader->ReadInteger();
  if (!version) return Fail("version", version);
  if (*version != 3) return Fail("not a version 3 message");

  V3Message message;
  auto global = reader->Enter();
  if (!global) return Fail("header", global);
  auto id = ReadInt32(*global, 0, INT32_MAX);
  if (!id) return Fail("msgID", id);
  // RFC 3412 sets 484 as the smallest message size a sender may announce.
  auto max_size = ReadInt32(*global, 484, INT32_MAX);
  if (!max_size) return Fail("msgMaxSize", max_size);
  auto flags = global->ReadOctets();
  // The size test must come before the flags byte is read below, which would be out of bounds for
  // an empty string.
  if (!flags || flags->size() != 1) return Fail("bad msgFlags");
  auto model = ReadInt32(*global, 1, INT32_MAX);
  if (!model) return Fail("msgSecurityModel", model);
  if (!global->AtEnd()) return Fail("header has trailing data");
  message.msg_id = *id;
  message.max_size = *max_size;
  message.flags = static_cast<uint8_t>((*flags)[0]);
  message.security_model = *model;
  if (message.security_model != kUsmSecurityModel) return Fail("security model is not USM");
  // Only validity matters here, the level itself is discarded. From this point a set privacy flag
  // implies the authentication flag.
  if (auto level = LevelOfFlags(message.flags); !level) return std::unexpected(level.error());

  auto params_octets = reader->ReadOctets();
  if (!params_octets) return Fail("security parameters", params_octets);
  // The security parameters are a sequence wrapped in an octet string, so they need a reader of
  // their own and their own check for trailing bytes.
  ber::Reader params_top(*params_octets);
  auto params = params_top.Enter();
  if (!params || !params_top.AtEnd()) return Fail("bad security parameters");
  auto engine = params->ReadOctets();
  // Only the upper limit is enforced: an empty engine ID must decode, since a discovery request
  // carries one.
  if (!engine || engine->size() > 32) return Fail("bad authoritative engine ID");
  auto boots = ReadUint31(*params);
  if (!boots) return Fail("engine boots", boots);
  auto time = ReadUint31(*params);
  if (!time) return Fail("engine time", time);
  auto user = params->ReadOctets();
  if (!user || user->size() > 32) return Fail("bad user name");
  auto auth = params->ReadOctets();
  if (!auth) return Fail("authentication parameters", auth);
  auto priv = params->ReadOctets();
  if (!priv) return Fail("privacy parameters", priv);
  if (!params->AtEnd()) return Fail("security parameters have trailing data");
  message.usm = {std::string(*engine), *boots, *time, std::string(*user), std::string(*auth),
                 std::string(*priv)};
  // `auth` is a view into `datagram`, not a copy, so the pointer difference is the offset of the
  // field. Any other length leaves the offset at npos.
  if (auth->size() == 12) message.auth_params_offset = auth->data() - datagram.data();

  // With privacy the payload is an octet string of ciphertext, and `scoped` stays at its defaults
  // until something decrypts it. Otherwise the payload is the scoped PDU sequence itself.
  if (message.flags & kFlagPriv) {
    auto encrypted = reader->ReadOctets();
    if (!encrypted) return Fail("encrypted PDU", encrypted);
    message.encrypted_pdu = std::string(*encrypted);
  } else {
    auto scoped_tlv = reader->Next();
    if (!scoped_tlv) return Fail("scoped PDU", scoped_tlv);
    if (scoped_tlv->tag != ber::kSequence) return Fail("scoped PDU is not a sequence");
    ber::Reader scoped_reader(scoped_tlv->content);
    auto engine_id = scoped_reader.ReadOctets();
    if (!engine_id) return Fail("context engine ID", engine_id);
    auto name = scoped_reader.ReadOctets();
    if (!name) return Fail("context name", name);
    auto pdu = DecodePdu(scoped_reader.Rest());
    if (!pdu) return std::unexpected(pdu.error());
    message.scoped = {std::string(*engine_id), std::string(*name), std::move(*pdu)};
  }
  if (!reader->AtEnd()) return Fail("message has trailing data");
  return message;
}

// Does not encode `message.scoped`: the payload comes ready-made in `msg_data` and is appended
// unchanged, so it must already be a complete TLV.
EncodedV3 EncodeV3Frame(const V3Message& message, std::string_view msg_data) {
  std::string global;
  ber::AppendInteger(global, message.msg_id);
  ber::AppendInteger(global, message.max_size);
  ber::AppendOctets(global, std::string_view(reinterpret_cast<const char*>(&message.flags), 1));
  ber::AppendInteger(global, message.security_model);

  std::string params;
  ber::AppendOctets(params, message.usm.engine_id);
  ber::AppendInteger(params, message.usm.engine_boots);
  ber::AppendInteger(params, message.usm.engine_time);
  ber::AppendOctets(params, message.usm.user_name);
  // Header and content are appended separately so that the size in between marks where the
  // authentication bytes start.
  ber::AppendHeader(params, 0x04, message.usm.auth_params.size());
  size_t auth_in_params = params.size();
  params += message.usm.auth_params;
  ber::AppendOctets(params, message.usm.priv_params);
  std::string params_seq = ber::Wrap(params);
  // Wrapping puts a header in front, which shifts the offset by its length. With empty engine ID
  // and user name and zero boots and time, the bytes start at 2+3+3+2+2 = 12 in `params`, and at
  // 14 behind a two-byte sequence header.
  auth_in_params += params_seq.size() - params.size();

  std::string body;
  ber::AppendInteger(body, 3);
  ber::AppendOctets(body, global, ber::kSequence);
  ber::AppendHeader(body, 0x04, params_seq.size());
  size_t auth_in_body = body.size() + auth_in_params;
  body += params_seq;
  body += msg_data;

  EncodedV3 encoded;
  encoded.datagram = ber::Wrap(body);
  if (message.usm.auth_params.size() == 12) {
    // The size difference is the length of the outermost header, which varies with the body: 2
    // bytes up to 127, 3 bytes for a body of 200.
    encoded.auth_params_offset = encoded.datagram.size() - body.size() + auth_in_body;
  }
  return encoded;
}

std::expected<std::string, std::string> EncodeDiscoveryRequest(int32_t msg_id, int32_t request_id) {
  V3Message message;
  message.msg_id = msg_id;
  // The reportable flag asks for the answer: NotificationReceiver::Report, for one, drops a
  // request without it.
  message.flags = kFlagReportable;
  ScopedPdu scoped;
  scoped.pdu.type = PduType::kGetRequest;
  scoped.pdu.request_id = request_id;
  auto data = EncodeScopedPdu(scoped);
  if (!data) return std::unexpected(data.error());
  return EncodeV3Frame(message, *data).datagram;
}

}  // namespace snmp
