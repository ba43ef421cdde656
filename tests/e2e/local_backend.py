"""The local backend for the tests that drive a whole program, and the end of what they started.
Without GUI modules: the Windows program's test under Wine uses it too."""
import json
import subprocess
import urllib.error
import urllib.request


class JourneyError(Exception):
    pass


def start_backend(devbackend, state_file, extra=(), log=None):
    """The local backend on a free loopback port; its request log (METHOD PATH STATUS) goes to `log`."""
    errors = open(log, "w") if log else subprocess.DEVNULL
    backend = subprocess.Popen([devbackend, "--port", "0", "--state", state_file, *extra],
                               stdout=subprocess.PIPE, stderr=errors, text=True)
    port = backend.stdout.readline().strip()
    if not port.isdigit():
        backend.kill()
        raise JourneyError("the local backend printed no port: " + port)
    return backend, "http://127.0.0.1:" + port


def http(method, url, body=None, token=None, timeout=10):
    """One request; (status, parsed body or None)."""
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method)
    if data is not None:
        request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            raw = answer.read()
            return answer.status, (json.loads(raw) if raw else None)
    except urllib.error.HTTPError as error:
        raw = error.read()
        try:
            return error.code, json.loads(raw)
        except ValueError:
            return error.code, None


def stop_processes(processes):
    """Ends what a test started, the last started first: asked, then killed after 10 s."""
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
