"""Processes the harness starts, each remembered by PID and ended by PID.

Every PID goes into WORK/pids (with its start time) as soon as the process exists, so
that run.sh's exit trap can kill whatever is left even when this interpreter dies.
Nothing here ever signals a process by name.
"""

import os
import signal
import subprocess
import time


def voluntary_switches(pid):
    """Voluntary context switches of all the process's threads now (/proc/PID/task/*/status):
    each is a wait for something, a wake-up when it ends. A thread that ends meanwhile takes
    its count with it."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            continue  # ended meanwhile
    return total


def start_time(pid):
    """The process's start time in clock ticks since boot (field 22 of /proc/PID/stat):
    with the PID it names one process, even after the PID is reused."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return "0"


class Registry:
    def __init__(self, work):
        self.work = work
        self.path = os.path.join(work, "pids")
        self.procs = []

    def start(self, args, name, env=None, cwd=None, stdin=subprocess.DEVNULL, stdout=None, **kw):
        """Starts `args` with its output in WORK/logs/NAME.log; returns the Popen."""
        logs = os.path.join(self.work, "logs")
        os.makedirs(logs, exist_ok=True)
        log = open(os.path.join(logs, name + ".log"), "ab")
        proc = subprocess.Popen(
            args,
            env=env,
            cwd=cwd,
            stdin=stdin,
            stdout=stdout if stdout is not None else log,
            stderr=log,
            start_new_session=True,  # a signal to the harness's group does not reach it
            **kw,
        )
        log.close()
        proc.harness_name = name
        self.procs.append(proc)
        with open(self.path, "a") as f:
            f.write(f"{proc.pid} {start_time(proc.pid)}\n")
        return proc

    def stop(self, proc, grace=2.0, sig=signal.SIGTERM):
        """Ends one process by its PID: `sig`, then SIGKILL after `grace` seconds."""
        if proc.poll() is None:
            try:
                if grace > 0:
                    os.kill(proc.pid, sig)
                    try:
                        proc.wait(timeout=grace)
                    except subprocess.TimeoutExpired:
                        pass
                if proc.poll() is None:
                    os.kill(proc.pid, signal.SIGKILL)
                    proc.wait(timeout=10)
            except ProcessLookupError:
                pass
        if proc in self.procs:
            self.procs.remove(proc)

    def stop_all(self):
        """Newest first, so clients go before the servers they talk to."""
        for proc in reversed(list(self.procs)):
            self.stop(proc, grace=getattr(proc, "grace", 2.0), sig=getattr(proc, "stop_signal", signal.SIGTERM))


def wait_until(condition, timeout, interval=0.02, what=None):
    """Polls `condition` until it returns a true value or `timeout` seconds pass.

    Returns the value; raises AssertionError naming `what` on time-out.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            if what is None:
                return value
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)
