#!/usr/bin/env python3
"""Reference for the start-up: a Tk program with the client's window layouts, started the way
bench/startup.py starts the client, printing the same "[bench-marker] <what> <epoch us> cpu <us>" lines.

Usage: tk_startup_reference.py main WS_PORT CA_FILE TOKEN   the main window (server and channel lists,
           text view, entry, status line): "main-window-shown" when it is first exposed; then a
           WebSocket over TLS to 127.0.0.1:WS_PORT (handshake, an "Authenticate" frame, the first frame
           read: the Ready), read with json.loads and its servers and channels filled into the lists:
           "ready-applied". No fixed wait before connecting.
       tk_startup_reference.py login                         the login window (labels, two entries, a
           button): "login-window-shown" when it is first exposed.
Python has no WebSocket client of its own: the few lines below do the handshake and one frame each way."""
import base64, json, os, socket, ssl, sys, time, tkinter as tk


def marker(what):
    print(f"[bench-marker] {what} {int(time.time() * 1e6)} cpu {int(time.process_time() * 1e6)}", flush=True)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def first_event(port, ca, token):
    context = ssl.create_default_context(cafile=ca)
    context.check_hostname = False
    sock = context.wrap_socket(socket.create_connection(("127.0.0.1", port)), server_hostname="127.0.0.1")
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /events?version=1&format=json HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                  f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                  f"Sec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += read_exact(sock, 1)
    if b" 101 " not in head.split(b"\r\n")[0]:
        raise ConnectionError(head.split(b"\r\n")[0].decode())
    payload = json.dumps({"type": "Authenticate", "token": token}).encode()
    mask = os.urandom(4)
    length = bytes([0x80 | len(payload)]) if len(payload) < 126 else bytes([0x80 | 126]) + len(payload).to_bytes(2, "big")
    sock.sendall(bytes([0x81]) + length + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
    text = b""
    while True:
        b0, b1 = read_exact(sock, 2)
        n = b1 & 0x7F
        if n == 126:
            n = int.from_bytes(read_exact(sock, 2), "big")
        elif n == 127:
            n = int.from_bytes(read_exact(sock, 8), "big")
        text += read_exact(sock, n)
        if b0 & 0x80:
            break
    sock.close()
    return text.decode()


root = tk.Tk()
root.geometry("1000x700")
shown = []


def exposed(what):
    if not shown:
        shown.append(what)
        marker(what)


if sys.argv[1] == "login":
    root.title("Login")
    form = tk.Frame(root)
    form.pack(expand=True)
    tk.Label(form, text="Email").pack()
    tk.Entry(form, width=40).pack()
    tk.Label(form, text="Password").pack()
    tk.Entry(form, width=40, show="*").pack()
    tk.Button(form, text="Login").pack()
    root.bind("<Expose>", lambda e: exposed("login-window-shown"))
    root.mainloop()
else:
    port, ca, token = int(sys.argv[2]), sys.argv[3], sys.argv[4]
    root.title("Chat")
    servers = tk.Listbox(root, width=24)
    channels = tk.Listbox(root, width=24)
    servers.pack(side=tk.LEFT, fill=tk.Y)
    channels.pack(side=tk.LEFT, fill=tk.Y)
    status = tk.Label(root, text="Connecting...", anchor=tk.W)
    status.pack(side=tk.BOTTOM, fill=tk.X)
    entry = tk.Entry(root)
    entry.pack(side=tk.BOTTOM, fill=tk.X)
    view = tk.Text(root, wrap=tk.WORD, state=tk.DISABLED)
    view.pack(fill=tk.BOTH, expand=True)

    def connect():
        ready = json.loads(first_event(port, ca, token))
        by_id = {c["_id"]: c for c in ready.get("channels", [])}
        server_list = ready.get("servers", [])
        servers.insert(tk.END, *[f"  {i + 1}. {s.get('name', '')}" for i, s in enumerate(server_list)])
        if server_list:
            names = [by_id.get(c, {}).get("name", "Unknown") for c in server_list[0].get("channels", [])]
            channels.insert(tk.END, *[f"  {i + 1}. {n}" for i, n in enumerate(names)])
        root.update_idletasks()
        marker("ready-applied")

    def on_expose(_):
        if not shown:
            exposed("main-window-shown")
            root.after(0, connect)

    root.bind("<Expose>", on_expose)
    root.mainloop()
