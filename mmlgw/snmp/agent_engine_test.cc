/*
 * Covers the engine ID, the merging of object lists and the private objects, by calling the
 * functions directly with no agent or socket running. The setters are called as a manager's write
 * would reach them, and their effect is read back from the service and from captured stderr.
 */
#include <gtest/gtest.h>

#include "mmlgw/snmp/agent_engine.h"
#include "mmlgw/snmp/snmp_service.h"

namespace mmlgw::snmpservice {
namespace {

TEST(AgentEngineTest, EngineIdIsEnterpriseOctetsAndHostIdentifier) {
  EXPECT_EQ(AgentEngineID("4c4c4544-0042-3510-8052-b4c04f564433"),
            std::string("\x80\x00\x4f\xb8\x05", 5) +
                "4c4c454400423510805"
                "2b4c04f5");
  // An identifier shorter than the cut is used whole, with no padding.
  EXPECT_EQ(AgentEngineID("abc"), std::string("\x80\x00\x4f\xb8\x05", 5) + "abc");
  std::string host = HostIdentifier();
  // Reads the real host, so the test needs a machine where one of the identifier files is
  // readable.
  EXPECT_FALSE(host.empty());
  EXPECT_LE(AgentEngineID(host).size(), 32u);
}

}  // namespace
}  // namespace mmlgw::snmpservice

namespace mmlgw::snmpservice {
namespace {

// A read-only object whose constant value shows which entry survived a merge.
ServedObject Fixed(std::string oid, int64_t value) {
  return {
      std::move(oid), snmp::Type::kInteger, [value] { return snmp::Value::Integer(value); }, {}};
}

TEST(AgentObjectsTest, FirstObjectsWinOverLaterDuplicates) {
  testing::internal::CaptureStderr();
  // Value 2 has the same numbers as value 1 despite its leading dot, so it is dropped and 1 and 3
  // remain.
  auto merged =
      MergeServedObjects({Fixed("1.3.6.1.2.1.1.3.0", 1)},
                         {Fixed(".1.3.6.1.2.1.1.3.0", 2), Fixed(".1.3.6.1.2.1.1.4.0", 3)});
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].get().integer, 1);
  EXPECT_EQ(merged[1].get().integer, 3);
  EXPECT_NE(log.find(" Duplicate OID found: .1.3.6.1.2.1.1.3.0\n"), std::string::npos) << log;
}

// Compares the text, not the numbers, so the leading dot must match how the object was registered.
// The pointer is good only while the vector is unchanged.
const ServedObject* FindObject(const std::vector<ServedObject>& objects, std::string_view oid) {
  for (const ServedObject& object : objects) {
    if (object.oid == oid) return &object;
  }
  return nullptr;
}

TEST(AgentObjectsTest, PrivateObjectsReadAndWriteTheRecord) {
  SNMPService service(config::SnmpServerConfig{});
  auto objects = service.handleOIDs();
  const std::string base = ".1.3.6.1.4.1.32473.2.3.3.3";
  EXPECT_EQ(FindObject(objects, base + ".1.1"), nullptr);  // the row object is not served
  const ServedObject* name = FindObject(objects, "1.3.6.1.4.1.32473.2.3.3.3.1.1.1.0");
  const ServedObject* service_value = FindObject(objects, base + ".1.1.9.0");
  const ServedObject* clock = FindObject(objects, base + ".1.1.7.0");
  // Stops the test before a missing object is dereferenced below.
  ASSERT_TRUE(name && service_value && clock);
  EXPECT_EQ(name->get().bytes, "HLR-0");
  EXPECT_FALSE(clock->set);

  testing::internal::CaptureStderr();
  name->set(snmp::Value::Integer(5));  // wrong type: nothing stored, nothing written
  name->set(snmp::Value::OctetString("abc"));
  service_value->set(snmp::Value::Integer(3));
  std::string log = testing::internal::GetCapturedStderr();
  // The write reached the service's own field, not a copy held by the object.
  EXPECT_EQ(service.SysName, "abc");
  EXPECT_EQ(service.SysService.load(), 3);
  EXPECT_NE(log.find(" Set request for OID 1.3.6.1.4.1.32473.2.3.3.3.1.1.1.0 with value abc\n"),
            std::string::npos);
  EXPECT_NE(log.find(" Set request for OID .1.3.6.1.4.1.32473.2.3.3.3.1.1.9.0 with value 3\n"),
            std::string::npos);
  // Confirms that the rejected integer left no log line either.
  EXPECT_EQ(log.find("with value 5"), std::string::npos);
}

}  // namespace
}  // namespace mmlgw::snmpservice
