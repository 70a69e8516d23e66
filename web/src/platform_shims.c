/* The C library of the WebAssembly build declares the processor-affinity
 * calls (its headers define CPU_COUNT) but has no definitions of them. There
 * is one processor set to report: none, so the library falls back on its
 * other count. */
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>

int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
  (void)pid;
  (void)size;
  (void)set;
  errno = ENOSYS;
  return -1;
}

int __sched_cpucount(size_t size, const cpu_set_t* set) {
  (void)size;
  (void)set;
  return 0;
}
