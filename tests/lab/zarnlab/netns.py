"""Small tools over network namespaces: commands, processes and sockets inside one, and waiting."""

import ctypes
import os
import signal
import subprocess
import threading
import time

CLONE_NEWNET = 0x40000000
PR_SET_PDEATHSIG = 1

_libc = ctypes.CDLL(None, use_errno=True)


class LabError(RuntimeError):
    """Something the lab needs did not work; the message says what and shows the tool's answer."""


def run(argv, *, input_text=None, check=True):
    """Runs a command to its end; returns its stdout. A failure raises LabError with its stderr."""
    done = subprocess.run(argv, input=input_text, capture_output=True, text=True)
    if check and done.returncode != 0:
        raise LabError(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def ns_argv(ns, argv):
    """The command line that runs argv inside namespace ns (with its /etc/netns/NS files in place)."""
    return ["ip", "netns", "exec", ns, *argv]


def ns_run(ns, argv, **kwargs):
    return run(ns_argv(ns, argv), **kwargs)


def _die_with_parent():
    # A lab owned by a test ends with it, even when the test is killed: the processes it started get
    # SIGKILL (namespaces are left for the next run's sweep).
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def start(ns, argv, *, log_path, env=None, tie_to_owner=False, pipes=False):
    """Starts argv in namespace ns as a process of its own session, stdout and stderr into log_path.
    With pipes, its stdin and stdout are text pipes of the caller instead (stderr still to the log)."""
    log = open(log_path, "ab")
    try:
        return subprocess.Popen(
            ns_argv(ns, argv),
            stdin=subprocess.PIPE if pipes else subprocess.DEVNULL,
            stdout=subprocess.PIPE if pipes else log,
            stderr=log if pipes else subprocess.STDOUT,
            text=pipes,
            bufsize=1 if pipes else -1,
            env=env,
            start_new_session=True,
            preexec_fn=_die_with_parent if tie_to_owner else None,
        )
    finally:
        log.close()


def in_netns(ns, fn, *args, **kwargs):
    """Calls fn in a thread that has entered namespace ns: sockets it opens live there (the client's
    loopback controller, the local backend). Returns fn's result or raises its exception."""
    outcome = {}

    def body():
        try:
            fd = os.open(f"/run/netns/{ns}", os.O_RDONLY)
            try:
                if _libc.setns(fd, CLONE_NEWNET) != 0:
                    err = ctypes.get_errno()
                    raise LabError(f"setns into {ns}: {os.strerror(err)}")
            finally:
                os.close(fd)
            outcome["value"] = fn(*args, **kwargs)
        except BaseException as error:  # handed to the caller's thread
            outcome["error"] = error

    thread = threading.Thread(target=body, name=f"in-{ns}")
    thread.start()
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("value")


def wait_until(predicate, *, timeout, what, interval=0.05):
    """Polls predicate until it gives a true value, which is returned; LabError after timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise LabError(f"gave up after {timeout} s waiting for {what}")
        time.sleep(interval)


def process_start_time(pid):
    """The process's start time in clock ticks since boot (field 22 of /proc/PID/stat), or None when it
    is gone. With the pid it names one process, even after the pid is reused."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
        return int(fields[19])
    except (OSError, IndexError, ValueError):
        return None


def stop_process(pid, started, *, grace=3.0):
    """Ends the process pid if it is still the one that started at `started`: SIGTERM, then SIGKILL
    after `grace` seconds."""
    if process_start_time(pid) != started:
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        if process_start_time(pid) != started or _is_zombie(pid):
            _reap(pid)
            return
        time.sleep(0.02)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    _reap(pid)


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return stat.read().rsplit(b")", 1)[1].split()[0] == b"Z"
    except OSError:
        return True


def _reap(pid):
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


def listening(ns, proto, port, address=None):
    """True when something in namespace ns listens on (address, port) for proto "tcp" or "udp"."""
    flag = "-Hlnt" if proto == "tcp" else "-Hlnu"
    for line in ns_run(ns, ["ss", flag], check=False).splitlines():
        fields = line.split()
        if len(fields) < 4:
            continue
        local = fields[3]
        host, _, local_port = local.rpartition(":")
        if local_port != str(port):
            continue
        host = host.strip("[]").split("%")[0]
        if address is None or host in (address, "*", "0.0.0.0", "::"):
            return True
    return False
