#include "mmlgw/snmp/host_stats_parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace mmlgw::snmpservice::hoststats {
namespace {

// The views point into the given text, which must outlive them. A line feed at the very end adds
// no empty line, but an empty line in the middle is kept: "a\n\nb" gives three lines.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Runs of blanks and tabs count as one separator, so columns padded for alignment yield no empty
// fields. The views share the lifetime of the line's text.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (true) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) break;
    size_t end = line.find_first_of(" \t", pos);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

std::optional<uint64_t> ToNumber(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12kB", "-1", an empty text and a number beyond 64 bits are all
  // refused, where atoi would return something for each.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ToDouble(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan", so finiteness has to be checked separately.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value;
}

// /proc/mounts writes blank, tab, line feed and backslash in names as \ooo.
std::string DecodeMountField(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // The bound makes sure that three characters follow the backslash; a shorter or non-octal
    // sequence is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        // Each octal digit carries three bits: \040 is 4 << 3, which is 32, a blank.
        out.push_back(static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                        (digits[2] - '0')));
        // Skips the three digits; the loop's own step then passes the backslash.
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

std::optional<uint64_t> ParseUptimeHundredths(std::string_view text) {
  // An empty text has no first line, so the empty case is tested before the line is taken.
  auto fields = SplitFields(SplitLines(text).empty() ? "" : SplitLines(text)[0]);
  if (fields.empty()) return std::nullopt;
  std::string_view first = fields[0];
  size_t dot = first.find('.');
  // Without a dot the position is npos, and substr then takes the whole field as seconds.
  auto whole = ToNumber(first.substr(0, dot));
  if (!whole) return std::nullopt;
  uint64_t hundredths = *whole * 100;
  if (dot != std::string_view::npos) {
    std::string_view fraction = first.substr(dot + 1);
    if (fraction.empty() || !ToNumber(fraction)) return std::nullopt;
    // Works on the digits instead of a double, so no rounding creeps in: "350735.47" gives
    // 35073500 + 40 + 7 = 35073547. One digit counts as tenths, so "5.4" is 540, and digits after
    // the second are dropped.
    if (fraction.size() >= 1) hundredths += (fraction[0] - '0') * 10;
    if (fraction.size() >= 2) hundredths += fraction[1] - '0';
  }
  return hundredths;
}

std::map<std::string, NetDevCounters> ParseNetDev(std::string_view text) {
  std::map<std::string, NetDevCounters> result;
  for (std::string_view line : SplitLines(text)) {
    // Cutting at the colon, not at a blank, also handles a line whose first number follows the
    // colon directly, as in "eth0:1234".
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the two heading lines
    auto names = SplitFields(line.substr(0, colon));
    auto fields = SplitFields(line.substr(colon + 1));
    if (names.size() != 1 || fields.size() < 16) continue;
    uint64_t n[16];
    bool ok = true;
    for (int i = 0; i < 16 && ok; ++i) {
      auto value = ToNumber(fields[i]);
      ok = value.has_value();
      n[i] = value.value_or(0);
    }
    // One unreadable number drops the whole line, so an interface appears with all its counters or
    // not at all.
    if (!ok) continue;
    // Receive: bytes packets errs drop fifo frame compressed multicast;
    // transmit: bytes packets errs drop fifo colls carrier compressed.
    result[std::string(names[0])] = NetDevCounters{.rxBytes = n[0],
                                                   .rxPackets = n[1],
                                                   .rxErrors = n[2],
                                                   .rxDrops = n[3],
                                                   .rxMulticast = n[7],
                                                   .txBytes = n[8],
                                                   .txPackets = n[9],
                                                   .txErrors = n[10],
                                                   .txDrops = n[11]};
  }
  return result;
}

std::map<std::string, uint64_t> ParseMeminfo(std::string_view text) {
  std::map<std::string, uint64_t> result;
  for (std::string_view line : SplitLines(text)) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto fields = SplitFields(line.substr(colon + 1));
    if (fields.empty()) continue;
    // Only the first field after the colon counts, so the unit is ignored: "MemFree:  1024 kB" is
    // stored as 1024 under "MemFree".
    if (auto value = ToNumber(fields[0])) result[std::string(line.substr(0, colon))] = *value;
  }
  return result;
}

// The map is const, so a missing field is looked up with find and counts as 0; an absent
// SReclaimable leaves just the page cache.
uint64_t CachedKb(const std::map<std::string, uint64_t>& meminfo) {
  auto field = [&](const char* name) {
    auto it = meminfo.find(name);
    return it == meminfo.end() ? 0 : it->second;
  };
  // net-snmp's snmpd counts the reclaimable slab (dentries, inodes) as cache, since the kernel
  // gives it back under pressure as it does the page cache; managers compare the two agents.
  return field("Cached") + field("SReclaimable");
}

std::optional<std::vector<double>> ParseLoadavg(std::string_view text) {
  auto fields = SplitFields(SplitLines(text).empty() ? "" : SplitLines(text)[0]);
  if (fields.size() < 3) return std::nullopt;
  std::vector<double> loads;
  for (int i = 0; i < 3; ++i) {
    auto value = ToDouble(fields[i]);
    // All three loads or none: the caller indexes the result by row and relies on three entries
    // being there.
    if (!value) return std::nullopt;
    loads.push_back(*value);
  }
  return loads;
}

// The kernel gives loads to sysinfo as integers with 16 fraction bits, so 65536 stands for 1.0 and
// 98304 for 1.5.
double LoadFromFixedPoint(unsigned long fixed) { return static_cast<double>(fixed) / 65536.0; }

std::string LoadText(double load) { return fmt::format("{:.2f}", load); }

uint64_t LoadHundredths(double load) {
  // Cut, not rounded, as net-snmp's snmpd does: its laLoadInt of 2.9355 is 293 while its laLoad
  // text shows 2.94.
  return load > 0 ? static_cast<uint64_t>(load * 100) : 0;
}

std::optional<CpuStat> ParseProcStat(std::string_view text) {
  CpuStat stat;
  bool sawCpu = false;
  for (std::string_view line : SplitLines(text)) {
    auto fields = SplitFields(line);
    if (fields.size() < 2) continue;
    // An exact match takes the line with the totals and passes over "cpu0", "cpu1" and so on.
    if (fields[0] == "cpu") {
      // The order of the slots is the order of the columns in the line, so it must not be
      // rearranged; slot i is filled from field i + 1, as field 0 is the word "cpu".
      uint64_t* slots[] = {&stat.user, &stat.nice,    &stat.system, &stat.idle, &stat.iowait,
                           &stat.irq,  &stat.softirq, &stat.steal,  &stat.guest};
      if (fields.size() < 5) return std::nullopt;  // user nice system idle at the least
      // A line with fewer columns ends the loop early and leaves the later counters at their
      // initial values; columns beyond the ninth are ignored.
      for (size_t i = 0; i < std::size(slots) && i + 1 < fields.size(); ++i) {
        auto value = ToNumber(fields[i + 1]);
        if (!value) return std::nullopt;
        *slots[i] = *value;
      }
      sawCpu = true;
    } else if (fields[0] == "intr") {
      // The first number of this line is the total over all interrupts; the counts of the single
      // ones follow it and are not used.
      stat.interrupts = ToNumber(fields[1]).value_or(0);
    } else if (fields[0] == "ctxt") {
      stat.contexts = ToNumber(fields[1]).value_or(0);
    }
  }
  if (!sawCpu) return std::nullopt;
  return stat;
}

std::map<std::string, uint64_t> ParseKeyNumbers(std::string_view text) {
  std::map<std::string, uint64_t> result;
  for (std::string_view line : SplitLines(text)) {
    auto fields = SplitFields(line);
    // Lines with more or fewer than two fields are not of the form "name number" and are passed
    // over.
    if (fields.size() != 2) continue;
    if (auto value = ToNumber(fields[1])) result[std::string(fields[0])] = *value;
  }
  return result;
}

std::vector<MountEntry> ParseMounts(std::string_view text) {
  std::vector<MountEntry> mounts;
  for (std::string_view line : SplitLines(text)) {
    auto fields = SplitFields(line);
    if (fields.size() < 3) continue;
    // Names are decoded only after the line has been split; done earlier, a mount point like
    // "/mnt/my\040disk" would fall apart into two fields.
    mounts.push_back(
        {DecodeMountField(fields[0]), DecodeMountField(fields[1]), std::string(fields[2])});
  }
  return mounts;
}

std::vector<MountEntry> DiskMounts(const std::vector<MountEntry>& mounts) {
  std::vector<MountEntry> disks;
  std::set<std::string> seen;
  for (const MountEntry& mount : mounts) {
    // Block devices are named by a path; pseudo file systems by a word ("proc", "tmpfs").
    // devtmpfs is mounted from "devtmpfs" and never qualifies; "/dev/root" and "/dev/vda1" do.
    if (!mount.device.starts_with("/")) continue;
    // The first entry for a mount point wins, as usage is looked up by path and a second row would
    // show the same figures. A device mounted at two places still gets two rows.
    if (!seen.insert(mount.mountPoint).second) continue;
    disks.push_back(mount);
  }
  return disks;
}

DiskUsage DiskUsageOf(uint64_t unit, uint64_t blocks, uint64_t freeBlocks, uint64_t availBlocks) {
  DiskUsage usage;
  usage.totalKb = blocks * unit / 1024;
  usage.availKb = availBlocks * unit / 1024;
  // The min keeps the unsigned subtraction from wrapping should more blocks be reported free than
  // exist. Root's reserve is left out of availBlocks but not of freeBlocks, hence the two figures.
  uint64_t usedBlocks = blocks - std::min(freeBlocks, blocks);
  usage.usedKb = usedBlocks * unit / 1024;
  // Of the whole file system and rounded to the nearest, as net-snmp's snmpd reports it (not
  // df's share of the space open to users, rounded up): the blocks reserved for root count as
  // neither used nor available, so a disk with a large reserve shows well below df's figure.
  usage.percent = blocks ? (usedBlocks * 200 + blocks) / (blocks * 2) : 0;
  return usage;
}

int IanaIfType(int arphrd) {
  switch (arphrd) {
    case 1:        // ARPHRD_ETHER
      return 6;    // ethernetCsmacd
    case 512:      // ARPHRD_PPP
      return 23;   // ppp
    case 768:      // ARPHRD_TUNNEL
    case 769:      // ARPHRD_TUNNEL6
    case 776:      // ARPHRD_SIT
    case 778:      // ARPHRD_IPGRE
      return 131;  // tunnel
    case 772:      // ARPHRD_LOOPBACK
      return 24;   // softwareLoopback
    case 32:       // ARPHRD_INFINIBAND
      return 199;  // infiniband
    default:
      return 1;  // other
  }
}

// Turns text such as "00:1a:2b" into the three raw bytes 00, 1a and 2b, which is the form of an
// SNMP physical address.
std::string PhysAddressBytes(std::string_view text) {
  auto lines = SplitLines(text);
  std::string_view hex = lines.empty() ? "" : lines[0];
  std::string bytes;
  bool allZero = true;
  while (!hex.empty()) {
    size_t end = hex.find(':');
    std::string_view part = hex.substr(0, end);
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
    // A part that is empty, is not hexadecimal or has more than two digits voids the whole
    // address, so a half-read one is never returned.
    if (ec != std::errc() || ptr != part.data() + part.size() || part.size() > 2) return "";
    bytes.push_back(static_cast<char>(value));
    allZero = allZero && value == 0;
    if (end == std::string_view::npos) break;
    hex.remove_prefix(end + 1);
  }
  // An address of zeros only, such as that of the loopback interface, is reported as no address at
  // all.
  return allZero ? "" : bytes;
}

}  // namespace mmlgw::snmpservice::hoststats
