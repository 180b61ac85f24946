// The control group is found as the kernel describes it: /proc/self/cgroup names the process's
// group in each hierarchy, and /proc/self/mountinfo says where each hierarchy is mounted and
// which of its groups the mount shows as its root (a container sees only its own subtree).
#include "cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumnex_cli {

namespace {

unsigned affinity_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

struct Hierarchy {
    bool version2 = false;
    std::string mount_point; // where it is mounted
    std::string mount_root;  // the group the mount shows at mount_point
    std::string group;       // the process's group, from /proc/self/cgroup
};

std::vector<std::string> fields_of(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;)
        fields.push_back(field);
    return fields;
}

bool has_option(const std::string &options, const std::string &wanted)
{
    std::istringstream in(options);
    for (std::string option; std::getline(in, option, ',');)
        if (option == wanted)
            return true;
    return false;
}

// The cgroup v2 hierarchy and the v1 hierarchy with the cpu controller, as mounted.
std::vector<Hierarchy> cpu_hierarchies()
{
    std::vector<Hierarchy> found;
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        // ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS [OPTIONAL...] - FSTYPE SOURCE SUPER_OPTIONS
        std::vector<std::string> f = fields_of(line);
        auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 4)
            continue;
        const std::string &type = dash[1], &super_options = dash[3];
        Hierarchy h;
        h.mount_root = f[3];
        h.mount_point = f[4];
        if (type == "cgroup2")
            h.version2 = true;
        else if (type != "cgroup" || !has_option(super_options, "cpu"))
            continue;
        found.push_back(h);
    }
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        // ID:CONTROLLERS:PATH; v2 has ID 0 and no controllers.
        size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        for (Hierarchy &h : found)
            if (h.version2 ? controllers.empty() : has_option(controllers, "cpu"))
                h.group = path;
    }
    return found;
}

std::string first_line(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The quota at one group, in CPUs, or 0 when it sets none.
double quota_at(const Hierarchy &h, const std::string &folder)
{
    try {
        if (h.version2) {
            std::vector<std::string> f = fields_of(first_line(folder + "/cpu.max"));
            if (f.size() == 2 && f[0] != "max")
                return std::stod(f[0]) / std::stod(f[1]);
            return 0;
        }
        const std::string quota = first_line(folder + "/cpu.cfs_quota_us");
        const std::string period = first_line(folder + "/cpu.cfs_period_us");
        if (quota.empty() || period.empty() || std::stod(quota) <= 0)
            return 0;
        return std::stod(quota) / std::stod(period);
    } catch (const std::exception &) { // a file that is not a number: no quota known there
        return 0;
    }
}

// The smallest quota from the process's group up to the top of what the mount shows.
double quota_cpus(const Hierarchy &h)
{
    if (h.group.empty() || h.group.compare(0, h.mount_root.size(), h.mount_root) != 0)
        return 0; // the process's group is not inside what this mount shows
    std::string below = h.mount_root == "/" ? h.group : h.group.substr(h.mount_root.size());
    double smallest = 0;
    for (;;) {
        double quota = quota_at(h, h.mount_point + (below == "/" ? "" : below));
        if (quota > 0 && (smallest == 0 || quota < smallest))
            smallest = quota;
        if (below.empty() || below == "/")
            return smallest;
        size_t slash = below.find_last_of('/');
        below = slash == 0 || slash == std::string::npos ? "/" : below.substr(0, slash);
    }
}

unsigned count_usable_cpus()
{
    unsigned cpus = affinity_cpus();
    for (const Hierarchy &h : cpu_hierarchies()) {
        double quota = quota_cpus(h);
        if (quota > 0)
            cpus = std::min(cpus, static_cast<unsigned>(std::max(1.0, std::ceil(quota))));
    }
    return std::max(1u, cpus);
}

} // namespace

unsigned usable_cpus()
{
    static const unsigned cpus = count_usable_cpus();
    return cpus;
}

} // namespace lumnex_cli
