#include "mmlgw/snmp/host_stats.h"

#include <fmt/format.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "lib/file/file_io.h"
#include "mmlgw/snmp/host_stats_parse.h"

namespace mmlgw::snmpservice {
namespace {

using snmp::Type;
using snmp::Value;

// Empty when the file cannot be read: the parsers take that as nothing to report.
std::string ReadFile(const std::string& path) {
  return file::ReadWholeFile(path).value_or(std::string());
}

// Integer32 objects of UCD-SNMP-MIB saturate rather than wrap, as net-snmp's do.
Value Integer32(uint64_t v) {
  return Value::Integer(static_cast<int64_t>(std::min<uint64_t>(v, INT32_MAX)));
}
// Keeps the low 32 bits, since a Counter32 is expected to wrap: 4294967301 is sent as 5. A manager
// works with differences, which a saturated counter would freeze at 0.
Value Counter32(uint64_t v) { return Value::Unsigned(Type::kCounter32, v & 0xffffffffu); }

ServedObject Object(std::string oid, Type type, std::function<Value()> get) {
  return ServedObject{.oid = std::move(oid), .type = type, .get = std::move(get), .set = {}};
}

// The type is taken from the value itself, so the declared type and the one returned by the getter
// cannot differ.
ServedObject Constant(std::string oid, Value value) {
  Type type = value.type;
  return Object(std::move(oid), type, [value] { return value; });
}

// sysUpTime.0 in hundredths of a second, as TimeTicks are everywhere else. The host's uptime,
// where net-snmp's snmpd counts from its own start: this agent reports on the host.
void AddUptime(std::vector<ServedObject>& out) {
  out.push_back(Object("1.3.6.1.2.1.1.3.0", Type::kTimeTicks, [] {
    uint64_t ticks = hoststats::ParseUptimeHundredths(ReadFile("/proc/uptime")).value_or(0);
    // Hundredths of a second fill 32 bits after about 497 days; TimeTicks then start again from 0.
    return Value::Unsigned(Type::kTimeTicks, ticks & 0xffffffffu);
  }));
}

struct Interface {
  int index = 0;
  std::string name;
};

std::vector<Interface> ListInterfaces() {
  std::vector<Interface> interfaces;
  std::error_code ec;
  // With the error code given, a folder that cannot be opened yields an empty range instead of an
  // exception, and the host then simply has no interface rows.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    std::string name = entry.path().filename().string();
    // An entry without a readable ifindex gives an empty text, which atoi turns into 0; the check
    // below drops it, as interface indexes start at 1.
    int index = std::atoi(ReadFile(entry.path() / "ifindex").c_str());
    if (index > 0) interfaces.push_back({index, name});
  }
  // The folder lists its entries in no particular order; sorting by index puts the rows of each
  // column in ascending OID order.
  std::sort(interfaces.begin(), interfaces.end(),
            [](const Interface& a, const Interface& b) { return a.index < b.index; });
  return interfaces;
}

// A counter of /proc/net/dev for one interface; 0 once the interface is gone.
Value NetDevCounter(const std::string& name, uint64_t (*pick)(const hoststats::NetDevCounters&)) {
  // Looked up by name in a fresh reading at each get, so one request for one counter parses the
  // whole file.
  auto counters = hoststats::ParseNetDev(ReadFile("/proc/net/dev"));
  auto it = counters.find(name);
  return Counter32(it == counters.end() ? 0 : pick(it->second));
}

// Goes through the table column by column and, within a column, by interface index. That is
// ascending OID order, the order in which a walk visits a table, so a new column belongs at the
// place its number gives it.
void AddInterfaces(std::vector<ServedObject>& out) {
  using C = hoststats::NetDevCounters;
  struct Counter {
    int column;
    uint64_t (*pick)(const C&);
  };
  static const Counter kCounters[] = {
      {10, [](const C& c) { return c.rxBytes; }},
      // /proc/net/dev counts multicast packets among the received ones.
      {11,
       [](const C& c) { return c.rxPackets > c.rxMulticast ? c.rxPackets - c.rxMulticast : 0; }},
      {13, [](const C& c) { return c.rxDrops; }},
      {14, [](const C& c) { return c.rxErrors; }},
      {16, [](const C& c) { return c.txBytes; }},
      {17, [](const C& c) { return c.txPackets; }},
      {19, [](const C& c) { return c.txDrops; }},
      {20, [](const C& c) { return c.txErrors; }},
  };
  const std::string base = "1.3.6.1.2.1.2.2.1";
  auto interfaces = ListInterfaces();
  for (const Interface& i : interfaces) {
    out.push_back(Constant(fmt::format("{}.1.{}", base, i.index), Value::Integer(i.index)));
  }
  for (const Interface& i : interfaces) {
    out.push_back(Constant(fmt::format("{}.2.{}", base, i.index), Value::OctetString(i.name)));
  }
  for (const Interface& i : interfaces) {
    std::string dir = "/sys/class/net/" + i.name;
    out.push_back(Object(fmt::format("{}.3.{}", base, i.index), Type::kInteger, [dir] {
      // Once the interface is gone the file reads as empty, atoi gives 0 and IanaIfType answers 1,
      // its value for unknown types.
      return Value::Integer(hoststats::IanaIfType(std::atoi(ReadFile(dir + "/type").c_str())));
    }));
  }
  for (const Interface& i : interfaces) {
    std::string dir = "/sys/class/net/" + i.name;
    out.push_back(Object(fmt::format("{}.6.{}", base, i.index), Type::kOctetString, [dir] {
      return Value::OctetString(hoststats::PhysAddressBytes(ReadFile(dir + "/address")));
    }));
  }
  for (const Counter& counter : kCounters) {
    for (const Interface& i : interfaces) {
      out.push_back(
          Object(fmt::format("{}.{}.{}", base, counter.column, i.index), Type::kCounter32,
                 [name = i.name, pick = counter.pick] { return NetDevCounter(name, pick); }));
    }
  }
}

// net-snmp's default minimum of free swap below which memSwapError is raised, in kB.
constexpr uint64_t kMinimumSwapKb = 16000;

Value MeminfoField(const char* field) {
  auto info = hoststats::ParseMeminfo(ReadFile("/proc/meminfo"));
  // The map is a local copy, so the lookup may insert: a field the kernel does not list comes out
  // as 0.
  return Integer32(info[field]);
}

void AddMemory(std::vector<ServedObject>& out) {
  const std::string base = "1.3.6.1.4.1.2021.4";
  out.push_back(Constant(base + ".1.0", Value::Integer(0)));
  out.push_back(Constant(base + ".2.0", Value::OctetString("swap")));
  out.push_back(Object(base + ".3.0", Type::kInteger, [] { return MeminfoField("SwapTotal"); }));
  out.push_back(Object(base + ".4.0", Type::kInteger, [] { return MeminfoField("SwapFree"); }));
  out.push_back(Object(base + ".5.0", Type::kInteger, [] { return MeminfoField("MemTotal"); }));
  out.push_back(Object(base + ".6.0", Type::kInteger, [] { return MeminfoField("MemFree"); }));
  out.push_back(Object(base + ".11.0", Type::kInteger, [] {
    // Both fields come from one reading of the file, so the sum describes a single moment; two
    // MeminfoField calls would not ensure that.
    auto info = hoststats::ParseMeminfo(ReadFile("/proc/meminfo"));
    return Integer32(info["MemFree"] + info["SwapFree"]);
  }));
  out.push_back(Constant(base + ".12.0", Value::Integer(kMinimumSwapKb)));
  out.push_back(Object(base + ".14.0", Type::kInteger, [] { return MeminfoField("Buffers"); }));
  out.push_back(Object(base + ".15.0", Type::kInteger, [] {
    return Integer32(hoststats::CachedKb(hoststats::ParseMeminfo(ReadFile("/proc/meminfo"))));
  }));
  out.push_back(Object(base + ".100.0", Type::kInteger, [] {
    auto info = hoststats::ParseMeminfo(ReadFile("/proc/meminfo"));
    // The limit itself is still fine: 15999 kB free gives 1, 16000 gives 0. A host without swap
    // has 0 free and so reports 1. The text object below uses the same comparison, so that flag
    // and message follow one rule.
    return Value::Integer(info["SwapFree"] < kMinimumSwapKb ? 1 : 0);
  }));
  out.push_back(Object(base + ".101.0", Type::kOctetString, [] {
    auto info = hoststats::ParseMeminfo(ReadFile("/proc/meminfo"));
    uint64_t free = info["SwapFree"];
    return Value::OctetString(
        free < kMinimumSwapKb ? fmt::format("Running out of swap space ({})", free) : "");
  }));
}

// Takes a plain function pointer, which the getters can keep by value; without a usable "cpu" line
// the counter reads 0.
Value CpuCounter(uint64_t (*pick)(const hoststats::CpuStat&)) {
  auto stat = hoststats::ParseProcStat(ReadFile("/proc/stat"));
  return Counter32(stat ? pick(*stat) : 0);
}

// Pages of /proc/vmstat are kB; net-snmp reports them as 512-byte blocks.
Value PagedBlocks(const char* field) {
  auto vmstat = hoststats::ParseKeyNumbers(ReadFile("/proc/vmstat"));
  // 10 kB become 20 blocks. The factor is applied before the cut to 32 bits, so the block count
  // wraps like any other counter. A field that is not listed counts as 0.
  return Counter32(vmstat[field] * 2);
}

void AddSystemStats(std::vector<ServedObject>& out) {
  using S = hoststats::CpuStat;
  const std::string base = "1.3.6.1.4.1.2021.11";
  out.push_back(Constant(base + ".1.0", Value::Integer(1)));
  out.push_back(Constant(base + ".2.0", Value::OctetString("systemStats")));
  struct Counter {
    int object;
    uint64_t (*pick)(const S&);
  };
  // The counters are split into two tables only so that objects 57 and 58, which come from another
  // file, can be added between them in OID order.
  static const Counter kCpu[] = {
      {50, [](const S& s) { return s.user; }},
      {51, [](const S& s) { return s.nice; }},
      // The kernel's system time alone, as net-snmp's snmpd reports it: interrupt handler time
      // has objects of its own (56, 61), and a manager adding them up would count it twice.
      {52, [](const S& s) { return s.system; }},
      {53, [](const S& s) { return s.idle; }},
      {54, [](const S& s) { return s.iowait; }},
      {56, [](const S& s) { return s.irq; }},
  };
  for (const Counter& c : kCpu) {
    out.push_back(Object(fmt::format("{}.{}.0", base, c.object), Type::kCounter32,
                         [pick = c.pick] { return CpuCounter(pick); }));
  }
  out.push_back(Object(base + ".57.0", Type::kCounter32, [] { return PagedBlocks("pgpgout"); }));
  out.push_back(Object(base + ".58.0", Type::kCounter32, [] { return PagedBlocks("pgpgin"); }));
  static const Counter kRest[] = {
      {59, [](const S& s) { return s.interrupts; }}, {60, [](const S& s) { return s.contexts; }},
      {61, [](const S& s) { return s.softirq; }},    {64, [](const S& s) { return s.steal; }},
      {65, [](const S& s) { return s.guest; }},
  };
  for (const Counter& c : kRest) {
    out.push_back(Object(fmt::format("{}.{}.0", base, c.object), Type::kCounter32,
                         [pick = c.pick] { return CpuCounter(pick); }));
  }
}

void AddLoad(std::vector<ServedObject>& out) {
  const std::string base = "1.3.6.1.4.1.2021.10.1";
  static const char* const kNames[] = {"Load-1", "Load-5", "Load-15"};
  // sysinfo(2) rather than /proc/loadavg: the file rounds to hundredths, and laLoadInt cuts the
  // exact load as net-snmp's snmpd does (2.9355 is 293, where the file's 2.94 would give 294).
  auto load = [](int row) {
    struct sysinfo info {};
    // The loads array holds the averages over 1, 5 and 15 minutes in that order, which is also the
    // order of the rows; rows count from 1, the array from 0.
    if (sysinfo(&info) == 0) return hoststats::LoadFromFixedPoint(info.loads[row - 1]);
    // Reached only when sysinfo fails; if the file gives nothing usable either, the load is
    // reported as 0.
    auto loads = hoststats::ParseLoadavg(ReadFile("/proc/loadavg"));
    return loads ? (*loads)[row - 1] : 0.0;
  };
  for (int row = 1; row <= 3; ++row) {
    out.push_back(Constant(fmt::format("{}.1.{}", base, row), Value::Integer(row)));
  }
  for (int row = 1; row <= 3; ++row) {
    out.push_back(Constant(fmt::format("{}.2.{}", base, row), Value::OctetString(kNames[row - 1])));
  }
  for (int row = 1; row <= 3; ++row) {
    // Both captures are copies, since the getter runs long after this function has returned; load
    // itself captures nothing.
    out.push_back(Object(fmt::format("{}.3.{}", base, row), Type::kOctetString, [load, row] {
      return Value::OctetString(hoststats::LoadText(load(row)));
    }));
  }
  for (int row = 1; row <= 3; ++row) {
    out.push_back(Object(fmt::format("{}.5.{}", base, row), Type::kInteger,
                         [load, row] { return Integer32(hoststats::LoadHundredths(load(row))); }));
  }
}

using hoststats::DiskUsage;

DiskUsage StatDisk(const std::string& mountPoint) {
  struct statvfs fs {};
  // A mount point that can no longer be queried gives an empty DiskUsage rather than an error, and
  // its row stays in the table.
  if (statvfs(mountPoint.c_str(), &fs) != 0) return {};
  // statvfs counts its blocks in units of f_frsize, which can be smaller than f_bsize; the latter
  // only stands in when the former is 0.
  uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  return hoststats::DiskUsageOf(unit, fs.f_blocks, fs.f_bfree, fs.f_bavail);
}

void AddDisks(std::vector<ServedObject>& out) {
  const std::string base = "1.3.6.1.4.1.2021.9.1";
  // Read once, so the row numbers stay tied to the same mount points for as long as the list is in
  // use; a disk mounted later gets no row until the list is built again.
  auto disks = hoststats::DiskMounts(hoststats::ParseMounts(ReadFile("/proc/mounts")));
  // The helper may hold references because it is finished before this function returns. The
  // getters made through it outlive the disk list and must copy what they need, as the path below
  // is copied.
  auto rows = [&](int column, auto make) {
    for (size_t i = 0; i < disks.size(); ++i) {
      out.push_back(make(fmt::format("{}.{}.{}", base, column, i + 1), i + 1, disks[i]));
    }
  };
  rows(1, [](std::string oid, size_t row, const hoststats::MountEntry&) {
    return Constant(std::move(oid), Value::Integer(static_cast<int64_t>(row)));
  });
  rows(2, [](std::string oid, size_t, const hoststats::MountEntry& m) {
    return Constant(std::move(oid), Value::OctetString(m.mountPoint));
  });
  rows(3, [](std::string oid, size_t, const hoststats::MountEntry& m) {
    return Constant(std::move(oid), Value::OctetString(m.device));
  });
  struct Column {
    int column;
    uint64_t DiskUsage::*field;
  };
  // Pointers to members let one getter serve four columns; each get calls statvfs again and picks
  // its one field.
  static const Column kColumns[] = {{6, &DiskUsage::totalKb},
                                    {7, &DiskUsage::availKb},
                                    {8, &DiskUsage::usedKb},
                                    {9, &DiskUsage::percent}};
  for (const Column& c : kColumns) {
    rows(c.column, [field = c.field](std::string oid, size_t, const hoststats::MountEntry& m) {
      // Integer32 matters for large disks: 3 TiB are 3221225472 kB and are reported as 2147483647.
      return Object(std::move(oid), Type::kInteger,
                    [path = m.mountPoint, field] { return Integer32(StatDisk(path).*field); });
    });
  }
}

}  // namespace

// Within each group the OIDs ascend, but the groups do not: under 1.3.6.1.4.1.2021 they come as 4,
// 11, 10 and 9. Code that takes this list must not assume that it is sorted as a whole.
std::vector<ServedObject> HostStatisticsObjects() {
  std::vector<ServedObject> objects;
  AddUptime(objects);
  AddInterfaces(objects);
  AddMemory(objects);
  AddSystemStats(objects);
  AddLoad(objects);
  AddDisks(objects);
  return objects;
}

}  // namespace mmlgw::snmpservice
