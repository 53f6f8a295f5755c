/*
 * Feeds small fixed texts to the statistics parsers and compares the numbers they return,
 * including how each treats headings, missing fields and lines it cannot read. Those tests need
 * nothing from the machine. The final test is different: it builds the list of served objects on
 * the host that runs it and calls every getter, so its result depends on what that host provides.
 */
#include "mmlgw/snmp/host_stats.h"

#include <gtest/gtest.h>

#include <set>

#include "mmlgw/snmp/host_stats_parse.h"

namespace mmlgw::snmpservice {
namespace {

using namespace hoststats;

// The fraction is scaled by its digits: 403.51 gives 40351, while 7.5 gives 750 and not 705. A
// whole number is accepted (12 gives 1200), but a point with no digit after it is refused, as are
// empty and non-numeric texts.
TEST(HostStatsParse, Uptime) {
  struct Case {
    const char* text;
    std::optional<uint64_t> hundredths;
  } cases[] = {
      {"403.51 596.95\n", 40351}, {"7.5 1.00\n", 750},         {"12 3\n", 1200},
      {"", std::nullopt},         {"abc 1.0\n", std::nullopt}, {"1. 2\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUptimeHundredths(c.text), c.hundredths) << c.text;
}

// Sixteen numbers follow the name: eight received, then eight sent. The headings and the line with
// only three numbers must yield no entry.
TEST(HostStatsParse, NetDevSkipsHeadingsAndBadLines) {
  const char* text =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed\n"
      "    lo:    3267      29    0    0    0     0          0         0     3267      29    0 "
      "   0    0     0       0          0\n"
      "eth0:36585994 1297 1 2 0 0 0 7 65709 761 3 4 0 0 0 0\n"
      "  bad: 1 2 3\n";
  auto devs = ParseNetDev(text);
  // Checked before the lookups, because operator[] on a map adds a zeroed entry for a name that is
  // absent.
  ASSERT_EQ(devs.size(), 2u);
  EXPECT_EQ(devs["lo"].rxBytes, 3267u);
  // A name glued to its first counter, as the kernel prints long counters.
  const NetDevCounters& eth = devs["eth0"];
  EXPECT_EQ(eth.rxBytes, 36585994u);
  EXPECT_EQ(eth.rxPackets, 1297u);
  EXPECT_EQ(eth.rxErrors, 1u);
  EXPECT_EQ(eth.rxDrops, 2u);
  // The eighth number; the fifo, frame and compressed columns before it are passed over. The next
  // number, 65709, starts the transmit half.
  EXPECT_EQ(eth.rxMulticast, 7u);
  EXPECT_EQ(eth.txBytes, 65709u);
  EXPECT_EQ(eth.txPackets, 761u);
  EXPECT_EQ(eth.txErrors, 3u);
  EXPECT_EQ(eth.txDrops, 4u);
}

TEST(HostStatsParse, Meminfo) {
  auto info = ParseMeminfo(
      "MemTotal:       24683548 kB\nMemFree:        23491008 kB\nHugePages_Total:       0\n"
      "Active(anon):        108 kB\nbroken line\n");
  EXPECT_EQ(info["MemTotal"], 24683548u);
  EXPECT_EQ(info["MemFree"], 23491008u);
  EXPECT_EQ(info["HugePages_Total"], 0u);
  // The name is all the text before the colon, parentheses included, and the unit after the number
  // is dropped.
  EXPECT_EQ(info["Active(anon)"], 108u);
  // The lookups above could have added names, so a count of four after them also shows that the
  // line without a colon left no entry.
  EXPECT_EQ(info.size(), 4u);
}

// The two fields are added, 1355160 + 139976 = 1495136. A field that is absent counts as 0 and is
// not an error.
TEST(HostStatsParse, CachedCountsReclaimableSlab) {
  struct Case {
    const char* text;
    uint64_t cachedKb;
  } cases[] = {
      {"Cached:          1355160 kB\nSReclaimable:     139976 kB\n", 1495136},
      // Kernels before the slab split print no SReclaimable.
      {"Cached:          1355160 kB\n", 1355160},
      {"MemFree:  5 kB\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CachedKb(ParseMeminfo(c.text)), c.cachedKb) << c.text;
}

// The fixed-point value is divided by 65536: 192384 gives 2.9355, which is "2.94" as text but 293
// as a number. 65535 is just below one, so it reads "1.00" and 99.
TEST(HostStatsParse, LoadFromSysinfo) {
  // Loads seen from net-snmp's snmpd next to its laLoadInt: the text rounds, the number cuts.
  struct Case {
    unsigned long fixed;
    const char* text;
    uint64_t hundredths;
  } cases[] = {
      {192384, "2.94", 293}, {237888, "3.63", 362}, {222336, "3.39", 339},
      {0, "0.00", 0},        {65536, "1.00", 100},  {65535, "1.00", 99},
  };
  for (const Case& c : cases) {
    double load = LoadFromFixedPoint(c.fixed);
    EXPECT_EQ(LoadText(load), c.text) << c.fixed;
    EXPECT_EQ(LoadHundredths(load), c.hundredths) << c.fixed;
  }
}

TEST(HostStatsParse, DiskUsageOfStatvfsCounts) {
  // The first rows are an ext4 file system with 40 % reserved for root, as statvfs(3) and
  // net-snmp's snmpd reported it at several fill levels: the percentage is of the whole and
  // rounded, so 29.26 % is 29 where df shows 58 %.
  struct Case {
    // Used is total less free, and available may be smaller than free because of the reserve. In
    // the second row 56037 - 39639 = 16398 blocks are used, 29.26 % of the total.
    uint64_t unit, blocks, freeBlocks, availBlocks;
    // The percentage comes from the block counts, not from the cut kB figures: with 3 blocks of
    // 512 bytes and 1 free, 2 of 3 is 67 %, although total and used are both cut to 1 kB.
    DiskUsage usage;
  } cases[] = {
      {1024, 56037, 53975, 26451, {56037, 26451, 2062, 4}},
      {1024, 56037, 39639, 12115, {56037, 12115, 16398, 29}},
      {1024, 56037, 26327, 0, {56037, 0, 29710, 53}},
      {1024, 56037, 8918, 0, {56037, 0, 47119, 84}},
      {4096, 66053021, 61537785, 20569061, {264212084, 82276244, 18060944, 7}},
      {4096, 200, 199, 199, {800, 796, 4, 1}},      // half a percent rounds up
      {4096, 1000, 996, 996, {4000, 3984, 16, 0}},  // 0.4 %
      {4096, 10, 0, 0, {40, 0, 40, 100}},
      {512, 3, 1, 1, {1, 0, 1, 67}},       // sizes in whole kB, cut
      {4096, 0, 0, 0, {0, 0, 0, 0}},       // an empty pseudo file system
      {4096, 10, 12, 12, {40, 48, 0, 0}},  // more free than total never makes a negative use
  };
  for (const Case& c : cases) {
    DiskUsage got = DiskUsageOf(c.unit, c.blocks, c.freeBlocks, c.availBlocks);
    EXPECT_EQ(got.totalKb, c.usage.totalKb) << c.blocks << " " << c.freeBlocks;
    EXPECT_EQ(got.availKb, c.usage.availKb) << c.blocks << " " << c.freeBlocks;
    EXPECT_EQ(got.usedKb, c.usage.usedKb) << c.blocks << " " << c.freeBlocks;
    EXPECT_EQ(got.percent, c.usage.percent) << c.blocks << " " << c.freeBlocks;
  }
}

// All three averages must be readable or there is no result; the process counts after them are not
// needed for one.
TEST(HostStatsParse, Loadavg) {
  auto loads = ParseLoadavg("1.41 0.65 0.28 2/145 10410\n");
  ASSERT_TRUE(loads);
  // Exact comparison works here because a correctly rounded parse of 1.41 gives the same double as
  // the literal.
  EXPECT_EQ(*loads, (std::vector<double>{1.41, 0.65, 0.28}));
  EXPECT_FALSE(ParseLoadavg("1.41 0.65\n"));
  EXPECT_FALSE(ParseLoadavg("1.41 x 0.28 2/145 1\n"));
}

// The "cpu" line holds the totals. The "cpu0" line after it must not replace them, which is why
// user is 11767 and not 4221. Of the "intr" line only the first number counts.
TEST(HostStatsParse, ProcStat) {
  auto stat = ParseProcStat(
      "cpu  11767 3 7982 59695 804 5 213 6 9 0\n"
      "cpu0 4221 0 3265 32620 48 0 54 0 0 0\n"
      "intr 288392 0 0 1\n"
      "ctxt 496269\n"
      "btime 1765820000\n");
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->user, 11767u);
  EXPECT_EQ(stat->nice, 3u);
  EXPECT_EQ(stat->system, 7982u);
  EXPECT_EQ(stat->idle, 59695u);
  EXPECT_EQ(stat->iowait, 804u);
  EXPECT_EQ(stat->irq, 5u);
  EXPECT_EQ(stat->softirq, 213u);
  EXPECT_EQ(stat->steal, 6u);
  EXPECT_EQ(stat->guest, 9u);
  EXPECT_EQ(stat->interrupts, 288392u);
  EXPECT_EQ(stat->contexts, 496269u);

  // An old kernel's four cpu fields leave the newer ones at 0.
  auto old = ParseProcStat("cpu 1 2 3 4\n");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->idle, 4u);
  EXPECT_EQ(old->iowait, 0u);

  // The "cpu" line is required, even when other lines can be read. A short list of fields is
  // accepted, but one unreadable field voids the whole result.
  EXPECT_FALSE(ParseProcStat("intr 5\n"));
  EXPECT_FALSE(ParseProcStat("cpu 1 2 x 4\n"));
}

// A line counts only as a name followed by a number, so the line of three words is left out.
TEST(HostStatsParse, Vmstat) {
  auto vm = ParseKeyNumbers("pgpgin 1638149\npgpgout 857308\nodd line here\n");
  EXPECT_EQ(vm["pgpgin"], 1638149u);
  EXPECT_EQ(vm["pgpgout"], 857308u);
  EXPECT_EQ(vm.size(), 2u);
}

// Parsing keeps all seven lines, the repeated one too; DiskMounts then drops the sources that are
// not device paths and the second mount of the same point. The doubled backslashes are C++
// escapes: the text itself holds \040, which decodes to a blank, and \134, which decodes to a
// backslash.
TEST(HostStatsParse, MountsKeepOnlyDiskPartitionsOnce) {
  auto mounts = ParseMounts(
      "proc /proc proc rw,relatime 0 0\n"
      "devtmpfs /dev devtmpfs rw 0 0\n"
      "/dev/vda / ext4 rw,relatime 0 0\n"
      "tmpfs /dev/shm tmpfs rw 0 0\n"
      "/dev/sdb1 /mnt/my\\040disk xfs rw 0 0\n"
      "/dev/sdb1 /mnt/my\\040disk xfs rw 0 0\n"
      "/dev/sdc1 /srv\\134x ext4 rw 0 0\n");
  ASSERT_EQ(mounts.size(), 7u);
  auto disks = DiskMounts(mounts);
  // Stops the test here on a wrong count, since the lines below index the vector unchecked.
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0].device, "/dev/vda");
  EXPECT_EQ(disks[0].mountPoint, "/");
  EXPECT_EQ(disks[1].mountPoint, "/mnt/my disk");
  EXPECT_EQ(disks[1].fsType, "xfs");
  EXPECT_EQ(disks[2].mountPoint, "/srv\\x");
}

TEST(HostStatsParse, InterfaceTypeAndAddress) {
  EXPECT_EQ(IanaIfType(1), 6);
  EXPECT_EQ(IanaIfType(772), 24);
  EXPECT_EQ(IanaIfType(512), 23);
  EXPECT_EQ(IanaIfType(65534), 1);
  // The length is given because the address contains zero bytes; without it the expected string
  // would end after two bytes. The line feed at the end of the input is ignored.
  EXPECT_EQ(PhysAddressBytes("02:fc:00:00:00:01\n"), std::string("\x02\xfc\x00\x00\x00\x01", 6));
  EXPECT_EQ(PhysAddressBytes("00:00:00:00:00:00\n"), "");
  EXPECT_EQ(PhysAddressBytes("zz:00\n"), "");
  EXPECT_EQ(PhysAddressBytes(""), "");
}

// On this host: every identifier once, every get yields the declared type, and the groups the
// agent relies on are present.
TEST(HostStatisticsObjects, ServeThisHost) {
  auto objects = HostStatisticsObjects();
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.front().oid, "1.3.6.1.2.1.1.3.0");
  std::set<std::string> oids;
  for (const ServedObject& object : objects) {
    // insert reports false in its second member when the identifier was already in the set.
    EXPECT_TRUE(oids.insert(object.oid).second) << "twice: " << object.oid;
    // An assertion that stops the test, because calling an empty std::function below would throw.
    ASSERT_TRUE(object.get) << object.oid;
    EXPECT_FALSE(object.set) << object.oid;
    // Reads the live value, so a getter that falls back to another type when the host lacks the
    // data fails here.
    EXPECT_EQ(object.get().type, object.type) << object.oid;
  }
  // The last identifier is a row with index 1 of the interface table, so the host must have such a
  // row.
  for (const char* oid :
       {"1.3.6.1.4.1.2021.4.5.0", "1.3.6.1.4.1.2021.4.101.0", "1.3.6.1.4.1.2021.10.1.5.3",
        "1.3.6.1.4.1.2021.11.65.0", "1.3.6.1.4.1.2021.11.2.0", "1.3.6.1.2.1.2.2.1.20.1"}) {
    EXPECT_TRUE(oids.contains(oid)) << oid;
  }
  EXPECT_FALSE(oids.contains("1.3.6.1.4.1.2021.11.55.0"));
  EXPECT_FALSE(oids.contains("1.3.6.1.4.1.2021.4.13.0"));
}

}  // namespace
}  // namespace mmlgw::snmpservice
