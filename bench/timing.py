"""Timing of one program run, shared by the speed scripts of bench/."""
import os
import subprocess
import time


def run(argv, cpus):
    """(wall, CPU) seconds of one run pinned to `cpus` (a taskset list), the
    CPU time being user + system of the child; raises on failure."""
    start = time.monotonic()
    proc = subprocess.Popen(["taskset", "-c", cpus, *argv], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(" ".join(argv) + " failed")
    return wall, usage.ru_utime + usage.ru_stime
