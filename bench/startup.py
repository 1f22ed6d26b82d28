#!/usr/bin/env python3
"""Start-up of the whole program against a local devserver, several runs.

Usage: startup.py BUILD_DIR [RUNS] [OTHER_CLIENT...]   (DISPLAY must name an X server, e.g. Xvfb)

Runs BUILD_DIR/bench/pelch_client_startup (the program's entry point built for the end-to-end
test's devserver ports, plus an observer that prints "[bench-marker] <what> <epoch us>" lines) and
BUILD_DIR/devserver/pelch_devserver on those ports. Times are taken from just before the process is
started:
  - with a saved session: to the main window shown, and to the first Ready applied (the program's
    fixed wait before connecting included);
  - without a session: to the login window shown.
Each marker also carries the CPU time the client had used by then (all its threads), which waiting for
a core on a shared machine does not stretch. OTHER_CLIENT: further builds of pelch_client_startup (say,
of an older commit) run in turn with this one, for a comparison within one run; a marker they do not
print is left out. The reference bench/tk_startup_reference.py (a Tk program with the same window
layouts, reading its first event over a WebSocket to the same devserver) runs in turn with them, and
each figure is also given as the median of its ratios to the reference within each run.
Prints the medians; with PELCH_BENCH_ROWS set, appends this build's to that file for scripts/bench.sh."""
import os, re, select, shutil, statistics, subprocess, sys, tempfile, time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bench")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
client = os.path.join(build, "bench", "pelch_client_startup")
clients = [client] + [os.path.abspath(c) for c in sys.argv[3:]]
server_bin = os.path.join(build, "devserver", "pelch_devserver")
cache = open(os.path.join(build, "CMakeCache.txt")).read()
port = int(re.search(r"^PELCH_E2E_PORT:STRING=(\d+)", cache, re.M).group(1))
certs = os.path.join(build, "devcerts")

work = tempfile.mkdtemp(prefix="pelch-startup-")
server = subprocess.Popen([server_bin, "--cert-dir", certs, "--port", str(port), "--ws-port", str(port + 1)],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_port(p, timeout=10):
    import socket
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", p), 0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"startup.py: the devserver does not listen on {p}")


TOKEN = "demo-session-PLCH-SECRET"
REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tk_startup_reference.py")


def command(exe, with_session):
    if exe == REFERENCE:
        return [sys.executable, REFERENCE, "main", str(port + 1), os.path.join(certs, "ca.pem"), TOKEN] \
            if with_session else [sys.executable, REFERENCE, "login"]
    return [exe]


def one_run(exe, with_session, wanted):
    home = tempfile.mkdtemp(dir=work)
    if with_session:
        os.makedirs(os.path.join(home, ".pelch_client"), mode=0o700)
        with open(os.path.join(home, ".pelch_client", "config.json"), "w") as f:
            f.write('{"token": "%s", "user_id": "UDEMO", "username": "demo"}' % TOKEN)
        os.chmod(os.path.join(home, ".pelch_client", "config.json"), 0o600)
    env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="xcb")
    t0 = time.time()
    proc = subprocess.Popen(command(exe, with_session), env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen = {}
    cpu = {}
    deadline = time.time() + 20
    pending = b""
    try:
        while not all(w in seen for w in wanted) and time.time() < deadline:
            if not select.select([proc.stdout], [], [], 0.5)[0]:
                continue
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                m = re.match(rb"\[bench-marker\] (\S+) (\d+)(?: cpu (\d+))?", line)
                if m:
                    seen[m.group(1).decode()] = int(m.group(2)) / 1e6 - t0
                    if m.group(3):
                        cpu[m.group(1).decode()] = int(m.group(3)) / 1e3
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    missing = [w for w in wanted if w not in seen]
    if missing:
        raise SystemExit(f"startup.py: no marker {missing} from the program")
    return {w: seen[w] * 1000 for w in wanted}, {w: cpu[w] for w in wanted if w in cpu}


MARKERS = [("main-window-shown", True), ("ready-applied", True), ("login-window-shown", False)]
clients.append(REFERENCE)
wall = {c: {m: [] for m, _ in MARKERS} for c in clients}
cpu_ms = {c: {m: [] for m, _ in MARKERS} for c in clients}
try:
    wait_port(port)
    wait_port(port + 1)
    for c in clients:
        one_run(c, True, ["main-window-shown", "ready-applied"])  # warms the caches, not counted
    for _ in range(runs):
        for c in clients:
            for with_session in (True, False):
                wanted = [m for m, s in MARKERS if s == with_session]
                w, u = one_run(c, with_session, wanted)
                for m in wanted:
                    wall[c][m].append(w[m])
                    if m in u:
                        cpu_ms[c][m].append(u[m])
finally:
    server.kill()
    server.wait()
    shutil.rmtree(work, ignore_errors=True)

# (row, goal as a ratio to the reference's same marker in the same run, the old absolute goal)
NAMES = {
    "main-window-shown": ("Start-up, saved session -> main window shown", 0.5, "150 ms"),
    "ready-applied": ("Start-up, saved session -> first Ready applied (the program's 100 ms wait before "
                      "connecting included, the reference's none)", None, "250 ms"),
    "login-window-shown": ("Start-up, no session -> login window shown", 0.5, "120 ms"),
}


def ratio(c, m):  # the median of the ratios within each run
    return statistics.median(a / b for a, b in zip(wall[c][m], wall[REFERENCE][m]))


for c in clients:
    if len(clients) > 1:
        print(f"{c}:")
    for m, _ in MARKERS:
        name, goal, absolute = NAMES[m]
        values = wall[c][m]
        line = f"{name}: median {statistics.median(values):.1f} ms; runs: {', '.join(f'{v:.0f}' for v in values)}"
        if cpu_ms[c][m]:
            line += f"; CPU time median {statistics.median(cpu_ms[c][m]):.1f} ms"
        if c != REFERENCE:
            line += f"; ratio {ratio(c, m):.3f} to the reference" + (f" (goal <= {goal:.2f})" if goal else "")
        print(line)
rows = os.environ.get("PELCH_BENCH_ROWS")
if rows:
    with open(rows, "a") as out:
        for m, _ in MARKERS:
            name, goal, absolute = NAMES[m]
            out.write(f"{name}|{statistics.median(wall[client][m]):.1f} ms (was <= {absolute})|"
                      f"{f'<= {goal:.2f} x reference' if goal else '-'}|{ratio(client, m):.3f}\n")
            out.write(f"  (reference: Tk window{', first event over a local WebSocket' if m == 'ready-applied' else ''})|"
                      f"{statistics.median(wall[REFERENCE][m]):.1f} ms|-|-\n")
