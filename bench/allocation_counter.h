#pragma once
// Counts every heap allocation of the process that it is part of: linked into a benchmark, or loaded before
// libc with LD_PRELOAD into a program that a benchmark runs. There, with QORIN_ALLOCATION_COUNT_FILE naming a
// file of at least 8 bytes, the count lives in that file (mapped shared), so the benchmark reads the program's
// count from outside. Not for sanitizer builds, which bring their own allocator.

extern "C" long long QorinHeapAllocations();
