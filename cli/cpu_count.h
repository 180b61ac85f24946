// cpu_count.h: how many CPUs this process may really use.
//
// The smaller of the CPUs in the process's affinity mask (taskset, a Slurm or container cpuset)
// and the CPU quota of its control group (a container's or CI runner's limit: cgroup v2
// cpu.max, or v1 cpu.cfs_quota_us over cpu.cfs_period_us, at the process's own group and every
// group above it), rounded up to whole CPUs. At least 1. Read once; thread-safe.
#ifndef LUMNEX_CLI_CPU_COUNT_H
#define LUMNEX_CLI_CPU_COUNT_H

namespace lumnex_cli {

unsigned usable_cpus();

} // namespace lumnex_cli

#endif
