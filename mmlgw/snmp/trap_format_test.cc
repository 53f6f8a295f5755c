/*
 * Checks the printed forms of bindings, then the settings derived from an SNMPService record. The
 * settings tests fill a configuration, construct the service from it and compare what the helper
 * functions return. Asking for settings also fixes the engine boots of that service, which is why
 * the test with a state file works in a temporary folder of its own.
 */
#include "mmlgw/snmp/trap_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "mmlgw/snmp/trap_settings.h"

namespace mmlgw::snmpservice {
namespace {

using snmp::Type;
using snmp::Value;

TEST(TrapFormat, OctetStringLineIsLowerCaseHex) {
  // The length 4 keeps the zero byte, which would otherwise end the string. "A" and "z" are 41 and
  // 7a.
  snmp::VarBind binding{{1, 3, 6, 1, 4, 1, 32473, 2, 3, 3, 3, 3, 1},
                        Value::OctetString(std::string("Az\x00\xff", 4))};
  EXPECT_EQ(OctetStringLine(binding), "OID: .1.3.6.1.4.1.32473.2.3.3.3.3.1, string: 417a00ff\n");
  // An empty value still leaves the blank after "string:".
  EXPECT_EQ(OctetStringLine({{1, 3}, Value::OctetString("")}), "OID: .1.3, string: \n");
}

TEST(TrapFormat, BindingRecordNamesItsFields) {
  // The largest 32-bit and 64-bit counters must print unsigned, and the integer -2 with its sign.
  // NULL and an exception share "<nil>" and differ only in the type name.
  struct Case {
    Value value;
    const char* record;
  } cases[] = {
      {Value::Unsigned(Type::kTimeTicks, 1765820000),
       "{Value:1765820000 Name:.1.3.6.1.2.1.1.3.0 Type:TimeTicks}"},
      {Value::Integer(-2), "{Value:-2 Name:.1.3.6.1.2.1.1.3.0 Type:Integer}"},
      {Value::ObjectId({1, 3, 6, 1, 6, 3, 1, 1, 5, 1}),
       "{Value:.1.3.6.1.6.3.1.1.5.1 Name:.1.3.6.1.2.1.1.3.0 Type:ObjectIdentifier}"},
      {Value::Unsigned(Type::kCounter32, 4294967295u),
       "{Value:4294967295 Name:.1.3.6.1.2.1.1.3.0 Type:Counter32}"},
      {Value::Unsigned(Type::kGauge32, 7), "{Value:7 Name:.1.3.6.1.2.1.1.3.0 Type:Gauge32}"},
      {Value::Unsigned(Type::kCounter64, 18446744073709551615u),
       "{Value:18446744073709551615 Name:.1.3.6.1.2.1.1.3.0 Type:Counter64}"},
      {Value::Null(), "{Value:<nil> Name:.1.3.6.1.2.1.1.3.0 Type:Null}"},
      {Value::Exception(Type::kNoSuchObject),
       "{Value:<nil> Name:.1.3.6.1.2.1.1.3.0 Type:NoSuchObject}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BindingRecord({{1, 3, 6, 1, 2, 1, 1, 3, 0}, c.value}), c.record);
  }
  // The address is put together by hand, with type and bytes set directly; c0 a8 00 01 reads
  // 192.168.0.1.
  Value ip;
  ip.type = Type::kIpAddress;
  ip.bytes = std::string("\xc0\xa8\x00\x01", 4);
  EXPECT_EQ(BindingRecord({{1, 3}, ip}), "{Value:192.168.0.1 Name:.1.3 Type:IPAddress}");
}

TEST(TrapSettings, FromTheRecord) {
  config::SnmpServerConfig c;
  c.userName = "u";
  c.authProto = "SHA";
  c.authPass = "a";
  c.privProto = "AES256";
  c.privPass = "p";
  c.engineID = "8000000001";
  c.trapTarget = "::1";
  c.trapPort = 1162;
  c.timeOut = 3;
  SNMPService service(c);
  auto settings = NotifierSettingsOf(service);
  EXPECT_EQ(settings.target_host, "::1");
  EXPECT_EQ(settings.target_port, 1162);
  // The text's own bytes, not decoded from hexadecimal.
  EXPECT_EQ(settings.engine_id, "8000000001");
  EXPECT_EQ(settings.engine_boots, 1u);
  EXPECT_EQ(settings.context_name, "v3test");
  // Configured in seconds, handed on in milliseconds.
  EXPECT_EQ(settings.timeout_ms, 3000);
  EXPECT_EQ(settings.user.auth, snmp::AuthProtocol::kSha);
  EXPECT_EQ(settings.user.priv, snmp::PrivProtocol::kAes256);

  // The service holds its own copy of the configuration, so the change is made there. An empty
  // target falls back to the local host.
  service.TrapTarget.clear();
  EXPECT_EQ(NotifierSettingsOf(service).target_host, "127.0.0.1");

  EXPECT_EQ(PeriodicTrapSeconds(service), kDefaultTrapTick);
  service.TrapTick = 2;
  EXPECT_EQ(PeriodicTrapSeconds(service), 2);

  uint32_t now = UnixSecondsModulo32();
  // The clock is read twice, so the two values may lie on either side of a full second; the
  // tolerance allows for that.
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(time(nullptr) % (1ull << 32)), 2);
}

// Zero and negative values select 5000 ms. Large values are capped at 2,000,000,000 ms, which
// still fits an int, where 9,000,000,000 seconds in milliseconds would not.
TEST(TrapSettings, NoTimeOutMeansFiveSeconds) {
  struct Case {
    int64_t configured;
    int timeout_ms;
  } cases[] = {{0, 5000}, {-3, 5000},          {-9'000'000'000, 5000},
               {1, 1000}, {65535, 65'535'000}, {9'000'000'000, 2'000'000'000}};
  for (const Case& c : cases) {
    config::SnmpServerConfig config;
    config.timeOut = c.configured;
    SNMPService service(config);
    EXPECT_EQ(NotifierSettingsOf(service).timeout_ms, c.timeout_ms) << c.configured;
  }
}

TEST(TrapSettings, SenderAndReceiverUseTheBootsOfThisStart) {
  std::string folder = (std::filesystem::temp_directory_path() / "trap-boots-XXXXXX").string();
  // mkdtemp writes the unique name over the XXXXXX in place, so folder holds the real path
  // afterwards.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  config::SnmpServerConfig config;
  config.stateFile = folder + "/snmp-engine";
  // The temporary stream is closed at the end of this statement, so the 6 is in the file before
  // the service reads it.
  std::ofstream(config.stateFile) << "6\n";
  SNMPService service(config);
  // The first call advances the stored 6 to 7. The next two must see the same 7; reading the file
  // again for each would give 8 and 9.
  EXPECT_EQ(NotifierSettingsOf(service).engine_boots, 7u);
  EXPECT_EQ(ReceiverSettingsOf(service).engine_boots, 7u);
  EXPECT_EQ(service.EngineBootsOfThisStart(), 7u);
  std::filesystem::remove_all(folder);
}

TEST(TrapSettings, StatusWords) {
  SNMPService service(config::SnmpServerConfig{});
  // Only 1, 2 and 3 have words of their own; values outside that range, negative ones included,
  // read as NORMAL.
  struct Case {
    int64_t value;
    const char* word;
  } cases[] = {{0, "NORMAL"},       {1, "LINK_DOWN"}, {2, "LINK_UP"},
               {3, "AUTH_FAILURE"}, {4, "NORMAL"},    {-1, "NORMAL"}};
  for (const Case& c : cases) {
    service.SysService = c.value;
    EXPECT_EQ(service.checkServiceStatus(), c.word) << c.value;
  }
}

}  // namespace
}  // namespace mmlgw::snmpservice
