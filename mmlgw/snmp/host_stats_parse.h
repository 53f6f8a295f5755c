// Parsers of the kernel's statistics texts behind the host-statistics objects. Each takes the
// whole text of one file, so that tests can feed small fixtures; none of them touches the file
// system.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mmlgw::snmpservice::hoststats {

// /proc/uptime: the first number, seconds since boot, as hundredths of a second.
std::optional<uint64_t> ParseUptimeHundredths(std::string_view text);

// One interface line of /proc/net/dev.
struct NetDevCounters {
  uint64_t rxBytes = 0, rxPackets = 0, rxErrors = 0, rxDrops = 0, rxMulticast = 0;
  uint64_t txBytes = 0, txPackets = 0, txErrors = 0, txDrops = 0;
};
// Interface name to counters; lines that do not parse are left out.
std::map<std::string, NetDevCounters> ParseNetDev(std::string_view text);

// /proc/meminfo: field name to its number (kB for the sizes).
std::map<std::string, uint64_t> ParseMeminfo(std::string_view text);

// memCached of a parsed /proc/meminfo: the page cache and the reclaimable kernel slab, in kB.
uint64_t CachedKb(const std::map<std::string, uint64_t>& meminfo);

// /proc/loadavg: the 1, 5 and 15 minute load averages.
std::optional<std::vector<double>> ParseLoadavg(std::string_view text);

// One of sysinfo(2)'s load averages, fixed point with 16 fraction bits, as a number.
double LoadFromFixedPoint(unsigned long fixed);
// laLoad: the load with two decimals.
std::string LoadText(double load);
// laLoadInt: the load in hundredths, the rest cut off.
uint64_t LoadHundredths(double load);

// The totals of /proc/stat that the system statistics report. The cpu fields are in clock ticks;
// fields an older kernel does not print stay 0.
struct CpuStat {
  uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0,
           guest = 0;
  uint64_t interrupts = 0;  // first number of the "intr" line
  uint64_t contexts = 0;    // "ctxt"
};
std::optional<CpuStat> ParseProcStat(std::string_view text);

// /proc/vmstat (and any "name number" per line text): name to number.
std::map<std::string, uint64_t> ParseKeyNumbers(std::string_view text);

// One line of /proc/mounts, with the octal escapes (\040 for a blank) decoded.
struct MountEntry {
  std::string device;
  std::string mountPoint;
  std::string fsType;
};
std::vector<MountEntry> ParseMounts(std::string_view text);

// The mounts that are disk partitions: a block device path as source, each mount point once.
std::vector<MountEntry> DiskMounts(const std::vector<MountEntry>& mounts);

// One row of dskTable from statvfs(3)'s counts, which are in fragments of `unit` bytes.
struct DiskUsage {
  uint64_t totalKb = 0, availKb = 0, usedKb = 0, percent = 0;
};
DiskUsage DiskUsageOf(uint64_t unit, uint64_t blocks, uint64_t freeBlocks, uint64_t availBlocks);

// ARPHRD_* number of /sys/class/net/<if>/type to the IANAifType number of ifType.
int IanaIfType(int arphrd);

// "02:fc:00:00:00:01" to its six bytes; an all-zero or unreadable address gives an empty text,
// as an interface without a hardware address has.
std::string PhysAddressBytes(std::string_view text);

}  // namespace mmlgw::snmpservice::hoststats
