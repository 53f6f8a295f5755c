/*
 * Checks that AgentEngineID puts five fixed octets before the host identifier, takes the dashes
 * out of it and cuts it so that the whole stays within 32 octets.
 */
#include "mmlgw/snmp/agent_engine.h"

#include <gtest/gtest.h>

namespace mmlgw::snmpservice {
namespace {

TEST(AgentEngineTest, EngineIdIsEnterpriseOctetsAndHostIdentifier) {
  EXPECT_EQ(AgentEngineID("4c4c4544-0042-3510-8052-b4c04f564433"),
            std::string("\x80\x00\x4f\xb8\x05", 5) + "4c4c454400423510805" "2b4c04f5");
  EXPECT_EQ(AgentEngineID("abc"), std::string("\x80\x00\x4f\xb8\x05", 5) + "abc");
  std::string host = HostIdentifier();
  EXPECT_FALSE(host.empty());
  EXPECT_LE(AgentEngineID(host).size(), 32u);
}

}  // namespace
}  // namespace mmlgw::snmpservice
