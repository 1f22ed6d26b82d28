#!/usr/bin/env python3
"""Reference for the event path, the lists and the mention query: the same inputs as bench_events
(written by `bench_events --write-inputs DIR`) handled the way a simple Python client with Tk does it.
Needs python3-tk and an X display (Xvfb).

Usage: tk_event_reference.py DIR CASE [N]
  ready-large, ready-huge   the Ready text read with json.loads, its lookups built as dictionaries, the
                            server list and the current server's channel list (then the direct
                            messages) filled into two Tk listboxes and drawn; median ms over N (5).
  events                    the 20,000 "Message" frames of messages.jsonl read with json.loads, each
                            converted to a record and appended to a list of at most 500, one
                            after(0, ...) hand-off per frame, the event loop run after every 16
                            frames (a socket read), until the last hand-off has run: median
                            us per frame over N (3).
  refresh                   the huge account applied, its first server (1,000 channels) current: both
                            listboxes emptied, filled again and drawn; median ms over N (20).
  mention QUERY             the mention list for QUERY over the huge account's users (matched on the
                            shown name, alike names told apart, ordered, the first 20); median ms over N (10).
  memory                    a text view with the 500 messages of bench_live's memory case drawn (50
                            emoji images and 10 inline images among them): resident memory in MB.
Prints "median X ms" (or "median X us", "rss X MB") and details."""
import _tkinter, collections, json, os, statistics, sys, time, tkinter as tk

DIR, CASE = sys.argv[1], sys.argv[2]
rest = sys.argv[3:]

root = tk.Tk()
root.geometry("1000x700")


def rss_mb():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return -1


def shown(name):
    return (name or "").strip()


class Account:
    """What the client keeps of a Ready: lookups by id."""

    def __init__(self, text):
        d = json.loads(text)
        self.users = {}
        for u in d.get("users", []):
            avatar = u.get("avatar") or {}
            self.users[u["_id"]] = {"username": u.get("username", ""), "display_name": u.get("display_name"),
                                    "discriminator": u.get("discriminator"), "avatar": avatar.get("_id"),
                                    "relationship": u.get("relationship"), "online": bool(u.get("online"))}
        self.me = d["users"][0]["_id"] if d.get("users") else ""
        self.servers = {s["_id"]: {"name": s.get("name", ""), "channels": list(s.get("channels", [])),
                                   "owner": s.get("owner")} for s in d.get("servers", [])}
        self.server_order = [s["_id"] for s in d.get("servers", [])]
        self.channels, self.dms = {}, []
        for c in d.get("channels", []):
            self.channels[c["_id"]] = c
            if c.get("channel_type") == "DirectMessage":
                self.dms.append(c["_id"])
        self.emoji = {e["_id"]: {"name": e.get("name"), "parent": (e.get("parent") or {}).get("id")}
                      for e in d.get("emojis", [])}
        self.current_server, self.current_channel = "S00000", "C00000"

    def label(self, user_id):
        u = self.users.get(user_id)
        return (shown(u["display_name"]) or shown(u["username"])) if u else "DM"

    def rows(self):
        servers = [("> " if s == self.current_server else "  ") + f"{i + 1}. {shown(self.servers[s]['name']) or 'Unknown'}"
                   for i, s in enumerate(self.server_order)]
        channels = []
        for i, c in enumerate(self.servers[self.current_server]["channels"]):
            name = shown(self.channels.get(c, {}).get("name")) or "Unknown"
            channels.append(("> " if c == self.current_channel else "  ") + f"{i + 1}. {name}")
        if self.dms:
            channels.append("--- DMs ---")
            for i, c in enumerate(self.dms):
                other = next((r for r in self.channels[c].get("recipients", []) if r != self.me), None)
                channels.append(f"  {i + 1}. {self.label(other) if other else 'DM'}")
        return servers, channels


server_list = tk.Listbox(root, width=24)
channel_list = tk.Listbox(root, width=24)
server_list.pack(side=tk.LEFT, fill=tk.Y)
channel_list.pack(side=tk.LEFT, fill=tk.Y)


def fill(listbox, rows):
    listbox.delete(0, tk.END)
    listbox.insert(tk.END, *rows)
    for i, r in enumerate(rows):
        if r.startswith(">"):
            listbox.itemconfigure(i, foreground="#4488ff")


def fill_lists(account):
    servers, channels = account.rows()
    fill(server_list, servers)
    fill(channel_list, channels)
    root.update_idletasks()
    return len(servers), len(channels)


def median_ms(n, step):
    times = []
    for _ in range(n):
        t0 = time.perf_counter()
        step()
        times.append((time.perf_counter() - t0) * 1000)
    return statistics.median(times), min(times)


def read(name):
    with open(os.path.join(DIR, name), encoding="utf-8") as f:
        return f.read()


root.update()
if CASE in ("ready-large", "ready-huge"):
    text = read("ready_large.json" if CASE == "ready-large" else "ready_huge.json")
    n = int(rest[0]) if rest else 5
    counts = []
    med, low = median_ms(n, lambda: counts.append(fill_lists(Account(text))))
    print(f"tk Ready ({counts[-1][0]} server rows, {counts[-1][1]} channel rows): median {med:.2f} ms, min {low:.2f} ms over {n}")
elif CASE == "refresh":
    account = Account(read("ready_huge.json"))
    fill_lists(account)
    n = int(rest[0]) if rest else 20
    med, low = median_ms(n, lambda: fill_lists(account))
    print(f"tk listbox refill ({server_list.size()} + {channel_list.size()} rows): median {med:.2f} ms, min {low:.2f} ms over {n}")
elif CASE == "mention":
    account = Account(read("ready_huge.json"))
    needle = rest[0].lower()
    n = int(rest[1]) if len(rest) > 1 else 10
    found = []

    def query():
        others, uses = [], collections.Counter()
        for user_id, u in account.users.items():
            if user_id == account.me:
                continue
            name = shown(u["display_name"]) or shown(u["username"])
            if name:
                uses[name] += 1
            others.append((user_id, u, name))
        out = []
        for user_id, u, name in others:
            if needle not in name.lower():
                continue
            label = user_id if not name else (f"{name} ({u['username']})" if uses[name] > 1 else name)
            out.append((label.lower(), user_id, label))
        out.sort(key=lambda e: e[0])
        found[:] = out[:20]

    med, low = median_ms(n, query)
    print(f"tk mention query {needle!r} over {len(account.users)} users ({len(found)} shown): median {med:.2f} ms, min {low:.2f} ms over {n}")
elif CASE == "events":
    frames = read("messages.jsonl").splitlines()
    n = int(rest[0]) if rest else 3
    replies = {"MREPLIED": ("User Number 1", "the message that is being answered")}

    def convert(d):
        u = d.get("user") or {}
        author = shown(u.get("display_name")) or shown(u.get("username")) or d.get("author", "")
        reactions = {r.get("emoji_id"): [x.get("_id") for x in r.get("users", [])] for r in d.get("reactions", [])}
        attachments = [(a.get("_id"), a.get("filename"), a.get("content_type"), a.get("size"))
                       for a in d.get("attachments", [])]
        reply = [replies.get(r) for r in d.get("replies", [])]
        return {"id": d["_id"], "channel": d.get("channel"), "author_id": d.get("author"), "author": author,
                "content": d.get("content", ""), "mentions": "U00000" in d.get("mentions", []),
                "reactions": reactions, "attachments": attachments, "replies": reply}

    def run():
        held = []
        done = []

        def handed_off(record):
            held.append(record)
            if len(held) > 500:
                del held[0]

        # The event loop runs between socket reads of 16 frames, as it does beside the program's
        # connection thread (Tcl keeps its timers in one list that each new one is sorted into, so
        # 20,000 queued at once would measure that list instead).
        for i, f in enumerate(frames):
            d = json.loads(f)
            if d.get("type") == "Message":
                root.after(0, handed_off, convert(d))
            if i % 16 == 15:
                while root.dooneevent(_tkinter.DONT_WAIT):
                    pass
        root.after(0, lambda: done.append(True))
        while not done:
            root.dooneevent()
        assert len(held) == 500 and held[-1]["id"] == json.loads(frames[-1])["_id"]

    med, low = median_ms(n, run)
    per = med * 1000 / len(frames)
    print(f"tk event path, {len(frames)} frames: median {per:.2f} us per frame ({1e6 / per:,.0f} /s), min {low * 1000 / len(frames):.2f} us over {n}")
elif CASE == "memory":
    # bench_live's live_message(n): words, two custom emoji every second message, a link every third,
    # a reaction every fourth, an inline image (1,000 x 700 shown at a third) every twentieth.
    server_list.destroy(); channel_list.destroy()
    view = tk.Text(root, wrap=tk.WORD)
    view.pack(fill=tk.BOTH, expand=True)
    view.tag_configure("url", foreground="#4488ff", underline=True)
    emoji = []
    for e in range(50):
        full = tk.PhotoImage(width=64, height=64)
        full.put(f"#{e * 5:02x}cc00", to=(0, 0, 64, 64))
        emoji.append(full.subsample(3))
    inline = []
    for i in range(10):
        full = tk.PhotoImage(width=1000, height=700)
        full.put(f"#33{i * 20:02x}aa", to=(0, 0, 1000, 700))
        inline.append(full.subsample(3))
    del full
    for n in range(500):
        view.insert(tk.END, "[03:04pm] [Alice] ")
        view.insert(tk.END, f"message {n}: some words of an ordinary chat line")
        if n % 2 == 0:
            view.insert(tk.END, " ")
            view.image_create(tk.END, image=emoji[n // 2 % 50])
            view.insert(tk.END, " and ")
            view.image_create(tk.END, image=emoji[(n // 2 + 25) % 50])
        if n % 3 == 0:
            view.insert(tk.END, " see ")
            view.insert(tk.END, f"https://example.org/p/{n}", "url")
        if n % 4 == 0:
            view.insert(tk.END, "\n\U0001F44D (1)")
        if n % 20 == 10:
            view.insert(tk.END, "\n")
            view.image_create(tk.END, image=inline[n // 20 % 10])
        view.insert(tk.END, "\n")
    view.see(tk.END)
    root.update()
    print(f"tk text view, 500 messages drawn: rss {rss_mb():.1f} MB")
else:
    sys.exit(f"unknown case {CASE}")
root.destroy()
