#pragma once
// What the whole process has spent so far, every thread included: its processor seconds and its
// page faults. Benchmarks print them beside wall times, which swing with the machine's other work.

#include <sys/resource.h>

#include <ctime>

namespace bench {

inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

inline long pageFaults() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

} // namespace bench
