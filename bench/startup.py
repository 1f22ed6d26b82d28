#!/usr/bin/env python3
"""Start-up of the whole program against a local devserver, several runs.

Usage: startup.py BUILD_DIR [RUNS]   (DISPLAY must name an X server, e.g. Xvfb)

Runs BUILD_DIR/bench/pelch_client_startup (the program's entry point built for the end-to-end
test's devserver ports, plus an observer that prints "[bench-marker] <what> <epoch us>" lines) and
BUILD_DIR/devserver/pelch_devserver on those ports. Times are taken from just before the process is
started:
  - with a saved session: to the main window shown, and to the first Ready applied (the program's
    fixed wait before connecting included);
  - without a session: to the login window shown.
Prints the medians; with PELCH_BENCH_ROWS set, appends them to that file for scripts/bench.sh."""
import os, re, select, shutil, statistics, subprocess, sys, tempfile, time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bench")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
client = os.path.join(build, "bench", "pelch_client_startup")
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


def one_run(with_session, wanted):
    home = tempfile.mkdtemp(dir=work)
    if with_session:
        os.makedirs(os.path.join(home, ".pelch_client"), mode=0o700)
        with open(os.path.join(home, ".pelch_client", "config.json"), "w") as f:
            f.write('{"token": "demo-session-PLCH-SECRET", "user_id": "UDEMO", "username": "demo"}')
        os.chmod(os.path.join(home, ".pelch_client", "config.json"), 0o600)
    env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="xcb")
    t0 = time.time()
    proc = subprocess.Popen([client], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen = {}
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
                m = re.match(rb"\[bench-marker\] (\S+) (\d+)", line)
                if m:
                    seen[m.group(1).decode()] = int(m.group(2)) / 1e6 - t0
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    missing = [w for w in wanted if w not in seen]
    if missing:
        raise SystemExit(f"startup.py: no marker {missing} from the program")
    return {w: seen[w] * 1000 for w in wanted}


try:
    wait_port(port)
    wait_port(port + 1)
    one_run(True, ["main-window-shown", "ready-applied"])  # warms the caches, not counted
    main_ms, ready_ms, login_ms = [], [], []
    for _ in range(runs):
        r = one_run(True, ["main-window-shown", "ready-applied"])
        main_ms.append(r["main-window-shown"])
        ready_ms.append(r["ready-applied"])
        login_ms.append(one_run(False, ["login-window-shown"])["login-window-shown"])
finally:
    server.kill()
    server.wait()
    shutil.rmtree(work, ignore_errors=True)

figures = [
    ("Start-up, saved session -> main window shown", statistics.median(main_ms), "<= 150 ms"),
    ("Start-up, saved session -> first Ready applied", statistics.median(ready_ms), "<= 250 ms"),
    ("Start-up, no session -> login window shown", statistics.median(login_ms), "<= 120 ms"),
]
for (name, value, goal), values in zip(figures, (main_ms, ready_ms, login_ms)):
    print(f"{name}: median {value:.1f} ms (goal {goal}); runs: {', '.join(f'{v:.0f}' for v in values)}")
rows = os.environ.get("PELCH_BENCH_ROWS")
if rows:
    with open(rows, "a") as out:
        for name, value, goal in figures:
            out.write(f"{name}|{value:.1f} ms|{goal}|-\n")
