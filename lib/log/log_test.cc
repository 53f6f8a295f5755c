#include "lib/log/log.h"
#include <gtest/gtest.h>
namespace mmlgw::log {
TEST(LogSmoke, Compiles) { Info("x", 1); Infof("a {}", 2); Fatal("f"); }
}
