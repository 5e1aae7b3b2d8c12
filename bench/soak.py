#!/usr/bin/env python3
"""The soak: months of updates in an hour, under every fault the stand-in knows.

    python3 bench/soak.py [--exchanges N] [--random-start N] [--no-clock] [--x86] [--build build/soak]

Builds velmora.exe with short build-time settings (a 2 s period, a 3 s exchange limit,
a 2 s handshake limit) in a build folder of its own and runs it under Wine, on a virtual
display of its own and in a throw-away prefix, against the local stand-in service (its
CONNECT proxy as HTTPS_PROXY, its CA trusted, a valid config.ini). The stand-in answers
with a random mix of everything it can do (POST /mix, service/README.md) and is taken
down and brought back at times. Meanwhile the driver uses the program as a person would,
at random moments: bursts of "Atualizar agora" chosen in the menu (so that exchanges
overlap), the start-with-Windows toggle, the menu opened and closed, config.ini made
invalid and mended, Alt+F4, Escape, Enter and Shift+F10 pressed with the menu open or
not, and, as other programs and Windows send them to every top-level window of the
program, WM_COMMAND with the small ids a menu's items have (posted to the program's
windows and broadcast to all), stray private messages (WM_APP to WM_APP+15), the
taskbar re-created ("TaskbarCreated"), the resume from sleep (PBT_APMRESUMEAUTOMATIC) and
display changes (WM_DISPLAYCHANGE, WM_DPICHANGED), and the wall clock set back and forward
by hours (libfaketime, for every process of the prefix and its wineserver, as a real clock
change would be). After every quiet moment it checks that the program runs, that its
window answers and its icon is there, that the Run value is as the person last left
it, and, with the wall clock standing still and the
stand-in answering "ok01" and then one failure (answers with NUL and control bytes among
them), that the menu's status line (compared pixel for pixel with a reference menu) tells
the outcome and the time that the tooltip tells. Beside
it runs the one-GET baseline program (bench/baseline_get.cpp) against the same mix, so
that what grows inside Wine's own libraries is told apart from what grows in ours.

When at least N exchanges of the program have ended (counted at the stand-in), it waits
for those in flight and takes the end figures; then the service answers "ok01" alone until
the tooltip reports a fresh update, and it chooses "Sair". It fails (exit 1) when
the program dies, a check finds its window or icon gone or its status line telling
another outcome than its tooltip, a tooltip text is not one of the program's forms, no fresh update is
shown within 2 minutes of the service answering "ok01" alone, the program's
requests stop while the service is up, posted WM_COMMAND messages bring requests that
no trigger made, a stall outlasts its limit, "Sair" does not end
the program with status 0 within 2 s, or memory, handles or threads grow past the bounds
stated in the report. The report goes to <build>/soak.txt (raw figures in soak.json).

With --x86 the x86 programs are soaked instead (the windows-x86 preset, in build/soak-x86
by default), under Wine's WoW64; where Wine runs no 32-bit program it says so and exits 2.
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.dont_write_bytecode = True

import cases  # noqa: E402  (names, the valid config.ini, the stand-in client)
import desk  # noqa: E402  (display, prefix, hands and eyes)
import footprint  # noqa: E402  (stripped copies, installing, /proc readings)
import run_e2e  # noqa: E402  (executable finder)
import rig  # noqa: E402  (the stand-in service; tools/ is on the path through desk)

PERIOD_S, EXCHANGE_LIMIT_S, HANDSHAKE_LIMIT_S = 2, 3, 2
TARGETS = ("velmora", "velmora_baseline_get", "trust_ca", "e2e_probe")
TRAY_CLASS = "VelmoraTrayWindow"
# The probe's name for every top-level window of the program's process.
PROGRAM_WINDOWS = "@velmora.exe"
WM_COMMAND, WM_APP = 0x0111, 0x8000
WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC = 0x0218, 0x12
WM_DISPLAYCHANGE, WM_DPICHANGED = 0x007E, 0x02E0
# What a person does, with the weight of each (the clock's moves come beside them).
ACTIONS = [(30, "burst"), (6, "menu-update"), (4, "autostart"), (5, "menu-open-close"), (4, "invalid-config"),
           (3, "taskbar-created"), (4, "service-down"), (6, "quiet"), (5, "keys"), (2, "stray-app"), (2, "resume"),
           (2, "display-change"), (4, "posted-commands")]
# The ids WM_COMMAND is posted with: those of the menu's items (from 1) and a few more.
POSTED_IDS = (1, 12)
# The keys a person presses, with the menu open or not.
KEYS = ("alt+F4", "Escape", "Return", "shift+F10")
# Slack on a measured limit: a second of scheduling on a loaded two-core machine.
LIMIT_SLACK_S = 1.5
UPDATED_TIP = re.compile(r"Velmora \u2014 IP atualizado as (\d\d):(\d\d):(\d\d)")
TOOLTIP_FORMS = [UPDATED_TIP] + [re.compile(p) for p in (r"Velmora \u2014 Erro na atualizacao",
                                                         r"Velmora \u2014 DNS Dinamico")]
# libfaketime of the Wine loader's architecture: 32-bit programs run in a 32-bit loader.
FAKETIME_LIB = {False: "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                True: "/usr/lib/i386-linux-gnu/faketime/libfaketime.so.1"}


def log(*args):
    print("[soak]", time.strftime("%H:%M:%S"), *args, file=sys.stderr, flush=True)


def answers(endpoints):
    """What the service answers, with the weight of each in the mix."""
    host = endpoints["host"]
    a = [(30, "ok01", {"body": "ok01"})]
    a += [(2, f"code-{c}", {"body": c}) for c in ("er01", "er03", "er04", "er05", "er06")]
    a += [(2, "code-500", {"status": 500, "body": "er05"}), (2, "unknown", {"body": "xx99"}),
          (2, "empty", {"body": ""}),
          (2, "html", {"body": "<html><body>Manutencao</body></html>", "type": "text/html"}),
          (2, "large", {"body": "ok01" + "x" * 1020, "repeat": 1024}),
          (3, "gzip-sound", {"body": "ok01", "gzip": "sound"}),
          (2, "gzip-damaged", {"body": "ok01", "gzip": "damaged"}),
          (3, "redirects-within", {"hops": 3}), (2, "redirects-past", {"hops": 12}),
          (2, "redirect-to-http", {"status": 302, "body": "",
                                   "headers": [["Location", f"http://{host}:{endpoints['http']}/atz.php"]]}),
          (3, "stall-before-head", {"stall": "before-head"}), (3, "stall-mid-body", {"stall": "mid-body"}),
          (3, "reset", {"reset": True}), (5, "close", {"body": "ok01", "close": True})]
    a += [(w, n, {"body": b}) for w, n, b, _ in CONTROL_ANSWERS]
    return [dict(b, weight=w, name=n) for w, n, b in a]


# Answers with bytes a menu item cannot hold (weight, name, body, as the menu shows it).
CONTROL_ANSWERS = [(2, "nul-after", "er03\0", "er03\ufffd"), (1, "nul-inside", "ok\x0001", "ok\ufffd01"),
                   (1, "controls", "er\x01\t\x1b\x7f04", "er\ufffd\ufffd\ufffd\ufffd04")]
# The failures a check ends in, one drawn each time: (name, behaviour, the status line
# without its time).
CHECKED_FAILURES = [("code-er03", {"body": "er03"}, "Erro: Erro: ID ou senha incorretos"),
                    ("code-er05", {"body": "er05", "status": 500}, "Erro: Erro no servidor. Tente novamente."),
                    ("unknown", {"body": "xx99"}, "Erro: Resposta desconhecida: xx99"),
                    ("empty", {"body": ""}, "Erro: Resposta desconhecida: "),
                    ("reset", {"reset": True}, "Erro: Sem conex\u00e3o com o servidor")]
CHECKED_FAILURES += [(n, {"body": b}, f"Erro: Resposta desconhecida: {shown}") for _, n, b, shown in CONTROL_ANSWERS]


TUNNELS = [(80, "https"), (4, "expired"), (4, "selfsigned"), (4, "wrongname"), (4, "tls11"),
           (4, "nohandshake")]


class StandIn(rig.Client):
    def mix(self, body):
        return self._call("/mix", body)

    def tallies(self):
        return self._call("/mix")

    def service(self, down):
        self._call("/service", {"down": down})


def ended(tally, client_prefix):
    """Exchanges ended at the stand-in, by outcome, for the clients named so."""
    out = {}
    for client, per in tally.items():
        if client.startswith(client_prefix):
            for name, hows in per.items():
                for how, n in hows.items():
                    out[f"{name}/{how}"] = out.get(f"{name}/{how}", 0) + n
    return out


ARENA_SPAN = 64 * 1024 * 1024  # glibc's HEAP_MAX_SIZE on 64-bit systems


def arenas(pid):
    """The private memory (KiB) and number of glibc's per-thread malloc arenas in the
    process: the Unix side of Wine (its TLS and socket code) allocates there. An arena's
    heap is a read-write mapping at a 64 MiB boundary followed by the inaccessible rest
    of its 64 MiB reservation; glibc makes at most 8 per core, each keeping its free
    memory for reuse, so that their sum grows with the threads that ran at once and
    then levels off."""
    maps = []
    cur = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                fields = line.split()
                a, b = (int(x, 16) for x in first.split("-"))
                cur = {"start": a, "end": b, "perms": fields[1], "anon": len(fields) < 6, "private": 0}
                maps.append(cur)
            elif first in ("Private_Clean:", "Private_Dirty:") and cur is not None:
                cur["private"] += int(line.split()[1])
    kib = count = 0
    for m, after in zip(maps, maps[1:] + [None]):
        if (m["anon"] and m["perms"].startswith("rw") and m["start"] % ARENA_SPAN == 0 and after
                and after["anon"] and after["perms"].startswith("---") and after["start"] == m["end"]
                and after["end"] == m["start"] + ARENA_SPAN):
            kib += m["private"]
            count += 1
    return kib, count


def slope(points):
    """Least-squares slope of (x, y) points, per 1000 x."""
    if len(points) < 2:
        return 0.0
    n = len(points)
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    sxx = sum((p[0] - mx) ** 2 for p in points)
    return 1000 * sum((p[0] - mx) * (p[1] - my) for p in points) / sxx if sxx else 0.0


class Soak:
    def __init__(self, args):
        self.args = args
        self.random = random.Random(args.random_state)
        self.failures = []
        self.actions = {}
        self.autostart_left = False  # the Run value as the person last left it
        self.tooltips = {}
        self.series = []
        self.quiet = []  # (begin, end) monotonic spans without manual updates
        self.down_spans = []
        self.clock_moves = []
        self.offset_h = 0
        self.stop_asked = False
        self.doing = None
        self.failed_after = {}  # action/answer noted last before it -> failed actions
        self.checks = {"made": 0, "agreed": 0}
        self.last_action = None

    # -- set-up --------------------------------------------------------------------

    def build(self):
        build = self.args.build
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            subprocess.run(["cmake", "--preset", "windows-x86" if self.args.x86 else "windows", "-B", build,
                            f"-DVELMORA_UPDATE_PERIOD_SECONDS={PERIOD_S}",
                            f"-DVELMORA_EXCHANGE_LIMIT_SECONDS={EXCHANGE_LIMIT_S}",
                            f"-DVELMORA_HANDSHAKE_LIMIT_SECONDS={HANDSHAKE_LIMIT_S}"],
                           cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "--target", *TARGETS, "--", "-j2"], cwd=ROOT,
                       check=True, stdout=subprocess.DEVNULL)
        cache = open(os.path.join(build, "CMakeCache.txt")).read()
        for name, want in (("VELMORA_UPDATE_PERIOD_SECONDS", PERIOD_S),
                           ("VELMORA_EXCHANGE_LIMIT_SECONDS", EXCHANGE_LIMIT_S),
                           ("VELMORA_HANDSHAKE_LIMIT_SECONDS", HANDSHAKE_LIMIT_S)):
            if not re.search(rf"^{name}:\w+={want}$", cache, re.M):
                raise RuntimeError(f"{build} is not configured with {name}={want}")

    def clock_env(self):
        if self.args.no_clock:
            return {}
        with open(self.offset_file, "w") as f:
            f.write("+0\n")
        # The monotonic clock is left alone: a change of the wall clock does not move it.
        return {"LD_PRELOAD": FAKETIME_LIB[self.args.x86], "FAKETIME_TIMESTAMP_FILE": self.offset_file,
                "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1"}

    def write_clock(self, setting):
        """libfaketime's setting for every process of the prefix: an offset ("+2h"), or
        a moment ("2026-12-17 10:11:12", local time) at which the wall clock stands."""
        with open(self.offset_file + ".tmp", "w") as f:
            f.write(setting + "\n")
        os.replace(self.offset_file + ".tmp", self.offset_file)

    def set_clock(self, hours):
        self.write_clock(f"{hours:+d}h")
        self.offset_h = hours
        self.clock_moves.append((time.monotonic(), hours))

    # -- eyes ------------------------------------------------------------------------

    def sample(self, label=None):
        t = self.standin.tallies()
        mix = t["mix"] or {"tally": {}}
        row = {"at": time.monotonic(), "label": label, "per_listener": t["per_listener"]}
        procs = {"velmora": "velmora.exe", "baseline": "velmora_baseline_get.exe"}
        for key, exe in procs.items():
            pid = self.pids[key]
            try:
                mem = footprint.memory(pid)
                threads = len(os.listdir(f"/proc/{pid}/task"))
                arena_kib, arena_count = arenas(pid)
            except (OSError, KeyError):  # gone, or a zombie whose status has no memory left
                row[key] = None
                continue
            # GetProcessHandleCount gives 0 under Wine for every process; the system's
            # handle table, which Wine fills in from its server, counts them.
            seen = self.d.probe("process", exe)
            handles = seen[0]["table_handles"] if seen and seen[0]["table_handles"] >= 0 else None
            self.handle_count_api = seen[0]["handles"] if seen else None
            row[key] = {"private_kib": mem["private_kib"], "rss_kib": mem["rss_kib"],
                        "windows_private_kib": mem["private_kib"] - arena_kib, "arena_kib": arena_kib,
                        "arenas": arena_count, "threads": threads,
                        "handles": handles, "exchanges": sum(ended(mix["tally"], self.clients[key]).values())}
        self.series.append(row)
        return row

    def quiet_sample(self, label):
        """A sample once the exchanges in flight have ended (nothing clicked, the service
        up, the limits and 2 s passed): the figures that the checkpoints compare."""
        self.standin.service(False)
        time.sleep(EXCHANGE_LIMIT_S + HANDSHAKE_LIMIT_S + 2)
        return self.sample(label)

    def read_tooltip(self):
        try:
            text = self.d.hover_tooltip(self.icon, timeout=4)
        except desk.Failure:
            self.actions["tooltip-missed"] = self.actions.get("tooltip-missed", 0) + 1
            self.doing = "tooltip"
            self.note_failed()
            return
        self.tooltips[text] = self.tooltips.get(text, 0) + 1
        if not any(f.fullmatch(text) for f in TOOLTIP_FORMS):
            self.failures.append(f"tooltip text {text!r} is none of the program's forms")

    # -- hands -----------------------------------------------------------------------

    def choose_updates(self, count):
        """"Atualizar agora" chosen in the menu `count` times, one right after another."""
        for _ in range(count):
            self.d.choose(self.icon, cases.UPDATE)
        self.actions["updates chosen"] = self.actions.get("updates chosen", 0) + count

    def program_requests(self):
        """The requests of the program (not the baseline's) at the stand-in so far."""
        ua = self.clients["velmora"]
        return sum(1 for r in self.standin.updates()
                   if dict((k.lower(), v) for k, v in r["headers"]).get("user-agent") == ua)

    def posted_commands(self):
        """WM_COMMAND with the ids 1 to 12, posted to every window of the program and
        broadcast, a few rounds at once, with nothing else going on: the program's
        requests meanwhile are the periodic ones alone, and the Run value stays."""
        r = self.random
        self.standin.service(False)
        time.sleep(EXCHANGE_LIMIT_S + HANDSHAKE_LIMIT_S + 1)  # what is in flight ends
        before, began = self.program_requests(), time.monotonic()
        rounds = r.randint(3, 6)
        for _ in range(rounds):
            self.d.post_commands("velmora.exe", *POSTED_IDS)
        self.actions["commands posted"] = self.actions.get("commands posted", 0) + rounds * (
            POSTED_IDS[1] - POSTED_IDS[0] + 1)
        time.sleep(r.uniform(3, 6))
        made = self.program_requests() - before
        # Each period gives at most one, and one may be under way at each end.
        ticks = int((time.monotonic() - began) / PERIOD_S) + 2
        if made > ticks:
            self.failures.append(f"posted WM_COMMAND: {made} requests in {time.monotonic() - began:.1f} s, "
                                 f"where the period gives at most {ticks}")
        self.check_run_value("posted WM_COMMAND")

    def check_run_value(self, after):
        """The Run value is as the person last left it."""
        present = self.d.reg_query(cases.RUN_KEY, "Velmora") is not None
        if present != self.autostart_left:
            self.failures.append(f"{after}: the Run value is {'there' if present else 'gone'}, but the person "
                                 f"left it {'on' if self.autostart_left else 'off'}")

    def act(self):
        """One thing a person does, chosen at random."""
        r = self.random
        kinds = self.kinds()
        # Every kind once, in a random order, so that a short run meets them all; then
        # by weight.
        fresh = [k for _, k in kinds if k not in self.actions]
        kind = r.choice(fresh) if fresh else r.choices([k for _, k in kinds], [w for w, _ in kinds])[0]
        if kind not in self.actions:
            log(f"first {kind}")
        self.actions[kind] = self.actions.get(kind, 0) + 1
        self.doing = self.last_action = kind
        if kind == "burst":
            self.choose_updates(r.randint(2, 4))
        elif kind == "menu-update":
            for _ in range(r.randint(2, 3)):
                self.d.choose(self.icon, cases.UPDATE)
        elif kind == "autostart":
            try:
                self.d.choose(self.icon, cases.AUTOSTART)
            finally:
                # As the person left it: switched, once the event loop has written it (or
                # as it was, when the choice did not go through).
                switched = not self.autostart_left
                deadline = time.monotonic() + 5
                while (self.d.reg_query(cases.RUN_KEY, "Velmora") is not None) != switched:
                    if time.monotonic() > deadline:
                        switched = not switched
                        break
                    time.sleep(0.2)
                self.autostart_left = switched
        elif kind == "menu-open-close":
            self.d.close_menu(self.d.open_menu(self.icon))
        elif kind == "invalid-config":
            with open(self.config, "wb") as f:
                f.write(r.choice((b"id=\nsenha=\n", b"id=abc\n", b"\xff\xfe garbage", b"")))
            self.choose_updates(r.randint(1, 2))
            time.sleep(r.uniform(0.5, 3))
            with open(self.config, "wb") as f:
                f.write(cases.VALID_CONFIG)
        elif kind == "taskbar-created":
            self.d.probe("post", PROGRAM_WINDOWS, "TaskbarCreated", "0", "1", "0")
        elif kind == "keys":
            # With the menu open the keys go to it; else to the window that has the
            # focus, the program's own once its menu has been open.
            for key in r.sample(KEYS, len(KEYS)):
                menu_open = r.random() < 0.5
                if menu_open:
                    self.d.keys(self.d.open_menu(self.icon), key)
                else:
                    self.d.xdo("key", key)
                how = f"key {key}" + (" in the menu" if menu_open else "")
                self.actions[how] = self.actions.get(how, 0) + 1
                time.sleep(0.5)
                for menu in self.d.menus():
                    self.d.close_menu(menu["frame"])
        elif kind == "posted-commands":
            self.posted_commands()
        elif kind == "stray-app":
            # Another program's private messages, which mean nothing to this one.
            for number in r.sample(range(16), 16):
                self.d.probe("post", PROGRAM_WINDOWS, str(WM_APP + number), str(r.randint(0, 3)), "1", "0")
        elif kind == "resume":
            self.d.probe("post", PROGRAM_WINDOWS, str(WM_POWERBROADCAST), str(PBT_APMRESUMEAUTOMATIC), "1", "0")
        elif kind == "display-change":
            dpi = r.choice((96, 120, 144))
            self.d.probe("post", PROGRAM_WINDOWS, str(WM_DISPLAYCHANGE), "32", "1", "0")
            self.d.probe("post", PROGRAM_WINDOWS, str(WM_DPICHANGED), str(dpi << 16 | dpi), "1", "0")
        elif kind == "service-down":
            began = time.monotonic()
            self.standin.service(True)
            time.sleep(r.uniform(3, 10))
            self.standin.service(False)
            self.down_spans.append((began, time.monotonic()))
        elif kind == "quiet":
            began = time.monotonic()
            time.sleep(r.uniform(5, 9))
            self.quiet.append((began, time.monotonic()))
            self.check()
        elif kind == "clock":
            # Exchanges in flight (the mix stalls a share of them) while the clock moves.
            self.choose_updates(r.randint(1, 3))
            time.sleep(r.uniform(0, 1))
            self.set_clock(0 if self.offset_h and r.random() < 0.4 else r.choice((-5, -3, -1, 1, 2, 4)))

    def check(self):
        """After a quiet moment: the program runs, its window answers, its icon is in the
        notification area, and its status line tells the outcome that its tooltip tells.
        The wall clock stands still meanwhile and the stand-in answers "ok01", then one
        failure (the mix and its tally go on): the tooltip gives the success's time, and
        the menu, compared pixel for pixel with a reference menu, must show the same
        success at that time, then the failure at that time. A change that the status
        line dropped, or a task that left "Atualizando..." behind, shows here."""
        self.checks["made"] += 1
        self.doing = "check"
        if self.program.poll() is not None:
            return  # the driving loop reports it
        d = self.d
        answered = d.probe("send", TRAY_CLASS, "0", "0", "0")  # WM_NULL
        if not answered:
            self.failures.append("check: the program runs but its window is gone")
            return
        if not d.probe("icon", str(answered[0]["hwnd"]), cases.ICON_ID)["held"]:
            self.failures.append("check: the icon is not in the notification area")
            return
        self.check_run_value("check")
        if self.args.no_clock:
            return  # without a standing clock the status line's time moves on every period
        checked = d.reg_query(cases.RUN_KEY, "Velmora") is not None
        name, failure, failure_line = self.random.choice(CHECKED_FAILURES)
        # At the real time: the stand-in's CA is valid from its start only, so a clock set
        # back would refuse every new connection, whatever the program did.
        frozen = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime())
        try:
            self.write_clock(frozen)
            self.standin.mix({"fixed": {"name": "check-ok01", "body": "ok01"}})
            time.sleep(EXCHANGE_LIMIT_S + HANDSHAKE_LIMIT_S + PERIOD_S + 1)  # the last outcome is ours
            tip = d.hover_tooltip(self.icon, timeout=6)
            shown = UPDATED_TIP.fullmatch(tip)
            if not shown:
                last = ((self.standin.tallies()["mix"] or {}).get("last") or {}).get(self.clients["velmora"])
                self.failures.append(f"check: the tooltip reads {tip!r} while the service answers \"ok01\" "
                                     f"(the outcome noted last at the stand-in: {last})")
                return
            at = ":".join(shown.groups())
            steps = [(f"IP atualizado as {at}", "ok01", None),
                     (f"{failure_line} ({at})", name, cases.ERROR_TOOLTIP)]
            for line, what, expected_tip in steps:
                if expected_tip:
                    self.standin.mix({"fixed": dict(failure, name="check-" + name)})
                    time.sleep(PERIOD_S + 1.5)
                    tip = d.hover_tooltip(self.icon, timeout=6)
                    if tip != expected_tip:
                        self.failures.append(f"check: the tooltip reads {tip!r} after the answer {what}")
                        return
                try:
                    self.case.check_menu(f"check{self.checks['made']}-{what}", line, checked)
                except desk.Failure as e:
                    if "differs from the expected" not in str(e):
                        raise  # the menu did not open: a failed action, not a verdict
                    self.failures.append(f"check: the tooltip reads {tip!r} but the status line is not "
                                         f"{line!r}: {e}")
                    return
            self.checks["agreed"] += 1
        except desk.Failure as e:
            self.actions["check-failed: " + str(e)[:50]] = self.actions.get("check-failed: " + str(e)[:50], 0) + 1
            d.xdo("key", "Escape")
        finally:
            self.standin.mix({"fixed": None})
            self.write_clock(f"{self.offset_h:+d}h")  # the clock runs on from the same offset

    def kinds(self):
        """What a person does, with the weight of each."""
        return ACTIONS + ([] if self.args.no_clock else [(6, "clock")])

    def met_every_kind(self):
        """Whether every kind of action has been done once (the run goes on until then)."""
        return {k for _, k in self.kinds()} <= set(self.actions)

    def note_failed(self):
        """Counts a failed action by what it was and by the outcome the stand-in noted
        last for the program: the status line that the menu held then."""
        mix = self.standin.tallies()["mix"] or {}
        last = (mix.get("last") or {}).get(self.clients["velmora"])
        key = f"{self.doing} after " + (f"{last['name']}/{last['how']}" if last else "-")
        self.failed_after[key] = self.failed_after.get(key, 0) + 1

    def recovery(self):
        """After the storm, the service answers "ok01" alone: the program must show a
        fresh "IP atualizado" within two minutes (an updater that stays broken after an
        outage fails here); "Sair" comes after it. The end figures and the tally were
        taken before."""
        self.standin.mix({"answers": [e for e in answers(self.endpoints) if e["name"] == "ok01"],
                          "random_state": self.args.random_state})
        switched = time.time()
        time.sleep(EXCHANGE_LIMIT_S + HANDSHAKE_LIMIT_S + PERIOD_S)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            try:
                text = self.d.hover_tooltip(self.icon, timeout=6)
            except desk.Failure:
                continue
            shown = UPDATED_TIP.fullmatch(text)
            if shown:
                at = time.localtime(switched)
                after = (int(shown[1]) * 3600 + int(shown[2]) * 60 + int(shown[3])
                         - (at.tm_hour * 3600 + at.tm_min * 60 + at.tm_sec)) % 86400
                if after < 3600:
                    return text
            time.sleep(PERIOD_S)
        self.failures.append("no fresh \"IP atualizado\" tooltip within 2 minutes of the service "
                             "answering \"ok01\" alone")
        return None

    # -- the run -------------------------------------------------------------------

    def run(self):
        a = self.args
        if not a.no_build:
            self.build()
        build = os.path.abspath(a.build)
        exes = {n: run_e2e.find(build, ("probe" if n == "e2e_probe" else n) + ".exe") for n in TARGETS}
        work = tempfile.mkdtemp(prefix="velmora-soak.")
        self.offset_file = os.path.join(work, "clock-offset")
        display = standin_process = self.d = None
        self.began = time.monotonic()
        try:
            display = desk.Display(os.path.join(work, "xvfb.log"))
            state_dir = os.path.join(work, "standin")
            standin_process = rig.StandIn(state_dir, "velmora.com.br")
            self.endpoints = standin_process.endpoints
            self.standin = StandIn(self.endpoints)
            pristine = os.path.join(work, "pristine")
            log("making the Wine prefix")
            desk.make_pristine(pristine, display.name, os.environ.get("VELMORA_PRISTINE_PREFIX"))
            self.d = desk.Desk(pristine, os.path.join(work, "prefix"), display.name, None,
                               os.path.join(build, "soak-screenshots"), "soak")
            os.makedirs(self.d.shots_dir, exist_ok=True)
            # Every process of the prefix, its wineserver too, sees the same wall clock.
            self.d.env.update(self.clock_env())
            win = {n: footprint.install(self.d, footprint.stripped(e, work)) for n, e in exes.items()}
            self.d.probe_exe = win["e2e_probe"]
            self.d.wine_prefix.trust(win["trust_ca"], standin_process.ca_der)
            folder = os.path.join(self.d.roaming, "Velmora")
            os.makedirs(folder, exist_ok=True)
            self.config = os.path.join(folder, "config.ini")
            with open(self.config, "wb") as f:
                f.write(cases.VALID_CONFIG)
            self.soak(win)
        finally:
            if self.d:
                self.d.close()
            if standin_process:
                standin_process.stop()
            if display:
                display.stop()
            shutil.rmtree(work, ignore_errors=True)

    def soak(self, win):
        a = self.args
        d = self.d
        proxy = {"HTTPS_PROXY": self.standin.proxy}
        log("starting velmora.exe")
        program = self.program = d.start(win["velmora"], env=proxy)
        self.standin.wait_updates(1, 90)
        self.pids = {"velmora": footprint.wine_process("velmora.exe", d.wine_prefix)}
        self.icon = d.tray_slot(0)
        # The menu's reference pictures and its comparison, as the end-to-end cases make them.
        self.case = cases.Case(d, self.standin, {"host": self.endpoints["host"], "probe": d.probe_exe,
                                                 "programs": {}})
        self.case.icon = self.icon
        tip = d.hover_tooltip(self.icon)
        if not tip.startswith("Velmora"):
            raise RuntimeError(f"the notification icon is not velmora's (tooltip {tip!r})")
        self.autostart_left = d.reg_query(cases.RUN_KEY, "Velmora") is not None
        ua = [r for r in self.standin.updates()][0]["headers"]
        self.clients = {"velmora": dict((k.lower(), v) for k, v in ua)["user-agent"],
                        "baseline": "velmora-baseline"}
        mixed = [e for e in answers(self.endpoints) if not a.only or e["name"] in a.only]
        tunnels = [{"weight": w, "listener": n} for w, n in TUNNELS if not a.only or n == "https"]
        self.standin.mix({"answers": mixed, "tunnels": tunnels,
                          "random_state": a.random_state})
        url = f"https://{self.endpoints['host']}/atz.php?I=baseline&V=soak"
        baseline = d.start(win["velmora_baseline_get"], url, str(a.exchanges + 1000), "soak",
                           str(EXCHANGE_LIMIT_S * 1000), str(a.baseline_gap_ms), env=proxy)
        self.pids["baseline"] = footprint.wine_process("velmora_baseline_get.exe", d.wine_prefix)
        # Settling: the first exchanges under the mix take every path once, and the heaps
        # grow to their working size; the start figures come after them.
        warm = min(200, max(30, a.exchanges // 10))
        settle_end = time.monotonic() + a.settle
        while not self.stop_asked and (time.monotonic() < settle_end
                                       or self.sample("settling")["velmora"]["exchanges"] < warm):
            self.choose_updates(1)
        self.start = self.quiet_sample("start")
        log(f"start: {json.dumps({k: self.start[k] for k in ('velmora', 'baseline')})}")
        self.checkpoints = [self.start]
        every = max(100, a.exchanges // 8)
        last_sample = last_tip = time.monotonic()
        deadline = time.monotonic() + a.max_minutes * 60
        while True:
            if program.poll() is not None:
                self.failures.append(f"the program ended by itself (status {program.returncode}) during or "
                                     f"after the action {self.last_action!r}")
                break
            try:
                self.act()
            except desk.Failure as e:
                key = "failed: " + str(e)[:60]
                self.actions[key] = self.actions.get(key, 0) + 1
                if self.actions[key] <= 3:
                    d.screenshot("failed-action")
                d.xdo("key", "Escape")
                self.note_failed()
            now = time.monotonic()
            if now - last_tip > 10:
                self.read_tooltip()
                last_tip = time.monotonic()
            if now - last_sample > a.sample_every:
                row = self.sample()
                last_sample = time.monotonic()
                if row["velmora"] is None:
                    continue  # the program has gone: the next turn says so
                log(f"exchanges {row['velmora']['exchanges']} (baseline {row['baseline'] and row['baseline']['exchanges']}), "
                    f"private {row['velmora']['private_kib']} KiB, threads {row['velmora']['threads']}, "
                    f"handles {row['velmora']['handles']}, clock {self.offset_h:+d} h")
                if row["velmora"]["exchanges"] >= a.exchanges and self.met_every_kind():
                    break
                if row["velmora"]["exchanges"] >= self.checkpoints[-1]["velmora"]["exchanges"] + every:
                    self.checkpoints.append(self.quiet_sample("checkpoint"))
            if now > deadline or self.stop_asked:
                self.failures.append(f"fewer than {a.exchanges} exchanges ended in "
                                     + ("the time given (stopped by a signal)" if self.stop_asked
                                        else f"{a.max_minutes} minutes"))
                break

        if not a.no_clock:
            self.set_clock(0)
        self.read_tooltip()
        self.end = self.quiet_sample("end")
        if self.end["velmora"] is None:  # the program has gone: its last figures stand
            self.end = next(r for r in reversed(self.series) if r["velmora"] and r["baseline"])
        self.checkpoints.append(self.end)
        self.tally = self.standin.tallies()
        self.tally_at = time.monotonic()
        d.screenshot("before-quit", (0, 728, 1024, 768))

        if program.poll() is None:
            self.status_before_quit = self.recovery()
            for attempt in range(3):
                try:
                    frame = d.open_menu(self.icon)
                    d.keys(frame, *(["Down"] * cases.QUIT))  # to "Sair", not yet chosen
                    break
                except desk.Failure:
                    d.screenshot("menu-for-sair")
                    d.xdo("key", "Escape")
            else:
                self.failures.append("the menu did not open and take the keys for Sair (three tries)")
                self.quit = None
                desk.stop(baseline)
                self.elapsed = time.monotonic() - self.began
                return
            d.keys(frame, "Down", "Return")
            chose = time.monotonic()
            try:
                status = program.wait(max(0.0, 2 - (time.monotonic() - chose)) + 0.05)
                self.quit = {"status": status, "took_s": time.monotonic() - chose}
                if status != 0:
                    self.failures.append(f"Sair ended the program with status {status}")
            except subprocess.TimeoutExpired:
                self.quit = {"status": None, "took_s": None}
                self.failures.append("Sair did not end the program within 2 s")
        desk.stop(baseline)
        self.elapsed = time.monotonic() - self.began

    # -- judging -------------------------------------------------------------------

    def judge(self):
        """Checks the stand-in's records; returns the report's measured figures."""
        mix = self.tally["mix"]
        ua = self.clients["velmora"]
        out = {}
        # Limits as the stand-in measured them: how long each stall lasted.
        stalls = [s for s in mix["stalls"] if s["client"] == ua]
        # A handshake that stalls inside a proxy tunnel is held to the exchange's limit:
        # the handshake limit's measured value is reported beside it.
        for kind, limit in (("before-head", EXCHANGE_LIMIT_S), ("mid-body", EXCHANGE_LIMIT_S),
                            ("handshake", EXCHANGE_LIMIT_S)):
            lasted = sorted(s["lasted"] for s in stalls if s["kind"] == kind and s["lasted"] is not None)
            still = [s for s in stalls if s["kind"] == kind and s["lasted"] is None]
            # A stall still open when the tally was taken is past its limit only when it
            # had already lasted longer (the periodic updates go on while the end figures
            # are taken, so one may have begun just before).
            past = [s for s in stalls if s["kind"] == kind
                    and (s["lasted"] if s["lasted"] is not None else self.tally_at - s["began"])
                    > limit + LIMIT_SLACK_S]
            out[kind] = {"count": len(lasted) + len(still), "median_s": lasted[len(lasted) // 2] if lasted else None,
                         "max_s": lasted[-1] if lasted else None, "open_at_end": len(still),
                         "past_limit": [{"began_s": s["began"] - self.began, "lasted_s": s["lasted"],
                                         "clock_h": self.clock_at(s["began"])} for s in past]}
            if past:
                self.failures.append(
                    f"{len(past)} exchange(s) stalled {kind} past the {limit} s limit "
                    f"(clock offsets when they began: {sorted({self.clock_at(s['began']) for s in past})} h)")
        base = [s for s in mix["stalls"] if s["client"] == self.clients["baseline"]]
        lasted = sorted(s["lasted"] for s in base if s["lasted"] is not None)
        out["baseline_stalls"] = {"count": len(base), "median_s": lasted[len(lasted) // 2] if lasted else None,
                                  "max_s": lasted[-1] if lasted else None,
                                  "past_limit": sum(1 for s in base if (s["lasted"] or 1e9) > EXCHANGE_LIMIT_S + LIMIT_SLACK_S)}
        # The program's events at the stand-in (requests and CONNECTs), with the gaps.
        times = sorted(mix["times"].get(ua, []))
        gaps = [(b - a, a) for a, b in zip(times, times[1:])]
        up_gaps = [(g, at) for g, at in gaps if not any(s - 1 <= at + g and at <= e + 1 for s, e in self.down_spans)]
        bound = PERIOD_S + EXCHANGE_LIMIT_S + HANDSHAKE_LIMIT_S + 5
        out["longest_gap_up_s"] = max((g for g, _ in up_gaps), default=None)
        long = [(g, at) for g, at in up_gaps if g > bound and self.start["at"] <= at]
        if long:
            self.failures.append(f"the program's requests stopped for {max(g for g, _ in long):.1f} s while the "
                                 f"service was up (bound {bound} s: period + both limits + 5 s)")
        quiet_gaps = [g for g, at in gaps if any(s + EXCHANGE_LIMIT_S <= at and at + g <= e for s, e in self.quiet)]
        quiet_gaps.sort()
        out["period_median_s"] = quiet_gaps[len(quiet_gaps) // 2] if quiet_gaps else None
        out["period_gaps"] = len(quiet_gaps)
        return out

    def clock_at(self, at):
        hours = 0
        for t, h in self.clock_moves:
            if t <= at:
                hours = h
        return hours

    def growth(self):
        """Growth from start to end and slopes per 1000 exchanges over the quiet
        checkpoints, and the bounds, judged on the later half of the run (when the heaps
        have reached their working size)."""
        cps = [c for c in self.checkpoints if c["velmora"] and c["baseline"]]
        later = cps[len(cps) // 2 - 1:] if len(cps) >= 4 else cps
        out = {}
        for key in ("velmora", "baseline"):
            s, e = self.start[key], self.end[key]
            out[key] = {}
            for m in ("private_kib", "windows_private_kib", "arena_kib", "arenas", "rss_kib", "threads", "handles"):
                if s.get(m) is None or e[m] is None:
                    continue
                pts = [(c[key]["exchanges"], c[key][m]) for c in cps if c[key][m] is not None]
                late = [(c[key]["exchanges"], c[key][m]) for c in later if c[key][m] is not None]
                out[key][m] = {"start": s[m], "end": e[m], "slope": slope(pts), "late_slope": slope(late)}
            out[key]["exchanges"] = e["exchanges"] - s["exchanges"]
        v, b = out["velmora"], out["baseline"]
        # Bounds, on the growth over the later half of the run (its first checkpoint to
        # the end), k thousand exchanges of the program. Private memory outside glibc's
        # arenas (the Windows heaps, where our code allocates): the baseline's slope (at
        # least 0) times k, plus 256 KiB times k, plus 2 MiB for the steps in which a heap
        # grows: the mix's largest answer is 1 MiB, and while one is in flight the body,
        # its trimmed code and the status line it becomes stand side by side; Wine's heaps
        # keep such room committed once freed, and steps of 1.1 MiB were seen in short
        # runs. Over the later 2500 exchanges of a 5000-exchange run, memory kept per
        # exchange beyond about 1.1 KiB (a body or a status text kept each time) crosses it. The arenas: at most 8 per core (glibc's limit).
        # Handles: the baseline's slope times k, plus 5 times k (one kept per exchange is
        # 1000 times k), plus 8 for those that Wine opens and closes lazily. Threads: 4
        # more at the end than at the start (one kept per exchange would be thousands).
        bounds = {}
        if "arenas" in v:
            bounds["arenas"] = (v["arenas"]["end"], 8 * (os.cpu_count() or 1), "at the end")
        first = later[0]["velmora"]
        k = (self.end["velmora"]["exchanges"] - first["exchanges"]) / 1000
        for m, per_k, fixed in (("windows_private_kib", 256, 2048), ("handles", 5, 8)):
            if m in v and m in b and first.get(m) is not None:
                bounds[m] = (self.end["velmora"][m] - first[m], max(b[m]["late_slope"], 0) * k + per_k * k + fixed,
                             f"over the later {k * 1000:.0f} exchanges")
        bounds["threads"] = (v["threads"]["end"] - v["threads"]["start"], 4, "end - start")
        for m, (grew, allowed, how) in bounds.items():
            if grew > allowed:
                self.failures.append(f"{m} grew by {grew:.0f} ({how}), more than the bound {allowed:.0f}")
        out["bounds"] = {m: {"grew": g, "allowed": a, "how": h} for m, (g, a, h) in bounds.items()}
        out["checkpoints"] = [{"velmora": c["velmora"], "baseline": c["baseline"]} for c in cps]
        return out


def report(s, measured, growth):
    v_out = ended(s.tally["mix"]["tally"], s.clients["velmora"])
    b_out = ended(s.tally["mix"]["tally"], s.clients["baseline"])
    lines = [f"velmora soak: {s.end['velmora']['exchanges']} exchanges ended (stand-in side), "
             f"random start value {s.args.random_state}, run time {s.elapsed / 60:.1f} min, "
             f"clock moves {'off' if s.args.no_clock else len(s.clock_moves)}",
             f"build: period {PERIOD_S} s, exchange limit {EXCHANGE_LIMIT_S} s, handshake limit {HANDSHAKE_LIMIT_S} s",
             ""]
    head = ("measure", "velmora start", "end", "per 1000", "later", "baseline start", "end", "per 1000", "later",
            "judged <= bound")
    rows = []
    for m, label in (("private_kib", "private memory (KiB)"),
                     ("windows_private_kib", "  outside the arenas (KiB)"), ("arena_kib", "  in malloc arenas (KiB)"),
                     ("arenas", "  malloc arenas"), ("rss_kib", "resident memory (KiB)"),
                     ("threads", "threads"), ("handles", "open handles")):
        v, b = growth["velmora"].get(m), growth["baseline"].get(m)
        bound = growth["bounds"].get(m)
        cols = lambda x: ((str(x["start"]), str(x["end"]), f"{x['slope']:+.1f}", f"{x['late_slope']:+.1f}")
                          if x else ("-",) * 4)
        rows.append((label, *cols(v), *cols(b),
                     f"{bound['grew']:+.0f} <= {bound['allowed']:.0f} ({bound['how']})" if bound else ""))
    rows.append(("exchanges in the window", str(growth["velmora"]["exchanges"]), "", "", "",
                 str(growth["baseline"]["exchanges"]), "", "", "", ""))
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    fmt = "  ".join("{:<%d}" % w for w in widths)
    lines += [fmt.format(*head).rstrip(), fmt.format(*("-" * w for w in widths))]
    lines += [fmt.format(*r).rstrip() for r in rows]
    lines += ["", "per 1000: least-squares slope per 1000 exchanges over the quiet checkpoints (every",
              "1/8 of the run, each taken once the exchanges in flight have ended: service up, nothing",
              "clicked for both limits + 2 s); later: the same over the later half of the run, once the",
              "heaps have reached their working size. Bounds, on the growth over that later half (k",
              "thousand exchanges): private memory outside glibc's malloc arenas at most the baseline's",
              "later slope (at least 0) x k + 256 KiB x k (a leak of 256 bytes an exchange crosses it)",
              "+ 2 MiB (the steps in which a heap grows); the arenas (where Wine's Unix side allocates,",
              "one per thread that ran at once, each keeping its free memory for reuse) at most 8 per",
              "core, glibc's limit; handles the baseline's later slope x k + 5 x k (one kept per",
              "exchange is 1000 x k) + 8; threads at the end at most 4 more than at the start.",
              "open handles: the entries of the system's handle table (NtQuerySystemInformation) owned by",
              "the process, read by a probe process in the same prefix; GetProcessHandleCount from outside",
              f"gives {getattr(s, 'handle_count_api', '-')} under this Wine for every process.",
              "threads and memory: /proc of the Wine process (private = Private_Clean + Private_Dirty).", ""]
    lines.append("exchanges by outcome (stand-in side: answered, stalled until the client gave up, reset,")
    lines.append("refused: a tunnel to a refusing listener or the service down), velmora / baseline:")
    for k in sorted(set(v_out) | set(b_out)):
        lines.append(f"  {k:<34} {v_out.get(k, 0):>6} {b_out.get(k, 0):>6}")
    lines.append("")
    lines.append("limits and period as measured at the stand-in (velmora):")
    for kind in ("before-head", "mid-body", "handshake"):
        m = measured[kind]
        fmt_s = (lambda x: "-" if x is None else f"{x:.2f} s")
        lines.append(f"  stall {kind:<12} {m['count']:>5} stalls, median {fmt_s(m['median_s'])}, "
                     f"longest {fmt_s(m['max_s'])}, open at the end {m['open_at_end']}, past the limit "
                     f"{len(m['past_limit'])}")
        for p in m["past_limit"][:20]:
            lines.append(f"    began {p['began_s']:.1f} s into the run, clock {p['clock_h']:+d} h, lasted "
                         + ("(still open at the end)" if p["lasted_s"] is None else f"{p['lasted_s']:.1f} s"))
    bs = measured["baseline_stalls"]
    lines.append(f"  (baseline: {bs['count']} stalls, median {fmt_s(bs['median_s'])}, longest {fmt_s(bs['max_s'])}, "
                 f"{bs['past_limit']} past {EXCHANGE_LIMIT_S} s + {LIMIT_SLACK_S} s)")
    lines.append(f"  a handshake stall ends at the stand-in when the exchange's worker closes its connection, at")
    lines.append(f"  the exchange limit; the caller leaves at the handshake limit, which the stand-in cannot see")
    ps, lg = measured["period_median_s"], measured["longest_gap_up_s"]
    lines.append(f"  period: median gap between requests in quiet spells {'-' if ps is None else f'{ps:.2f} s'}"
                 f" ({measured['period_gaps']} gaps); longest gap while up "
                 f"{'-' if lg is None else f'{lg:.1f} s'}")
    lines.append("")
    lines.append("quiet checkpoints (exchanges: private KiB, threads, handles), velmora | baseline:")
    for c in growth["checkpoints"]:
        v, b = c["velmora"], c["baseline"]
        lines.append(f"  {v['exchanges']:>6}: {v['private_kib']:>6} ({v.get('arena_kib', '-')} in "
                     f"{v.get('arenas', '-')} arenas) {v['threads']:>3} {v['handles']}"
                     f"  | {b['exchanges']:>6}: {b['private_kib']:>6} ({b.get('arena_kib', '-')} in "
                     f"{b.get('arenas', '-')} arenas) {b['threads']:>3} {b['handles']}")
    lines.append("requests by listener: " + json.dumps(s.tally["per_listener"], sort_keys=True))
    lines.append("actions: " + json.dumps(s.actions, sort_keys=True))
    lines.append(f"service down {len(s.down_spans)} times; clock offsets used (h): "
                 f"{sorted({h for _, h in s.clock_moves})}")
    lines.append("tooltip texts seen (the program's side; the menu's status line is private to its process):")
    for text, n in sorted(s.tooltips.items()):
        lines.append(f"  {n:>4}  {text}")
    lines.append("failed actions, by the outcome noted last at the stand-in before them: "
                 + json.dumps(s.failed_after, sort_keys=True))
    lines.append(f"checks after quiet moments: {s.checks['made']} made, {s.checks['agreed']} with the status line "
                 "and the tooltip agreeing on a success and a failure at a standing clock"
                 + (" (--no-clock: running, window and icon only)" if s.args.no_clock else ""))
    lines.append(f"tooltip before Sair (the service answering \"ok01\" alone): "
                 f"{json.dumps(getattr(s, 'status_before_quit', None), ensure_ascii=False)}")
    lines.append(f"Sair (from the Return key to the exit): {json.dumps(getattr(s, 'quit', None))}")
    lines.append("")
    lines += [f"FAILED: {f}" for f in s.failures] or ["passed"]
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exchanges", type=int, default=5000, help="exchanges to end before Sair")
    ap.add_argument("--random-start", dest="random_state", type=int, default=1, help="the random start value of the mix and the actions")
    ap.add_argument("--no-clock", action="store_true",
                    help="leave the wall clock alone (the checks then skip the status line: its time would not stand)")
    ap.add_argument("--only", action="append", help="only this answer of the mix (repeatable; no bad tunnels)")
    ap.add_argument("--x86", action="store_true", help="soak the x86 programs (under WoW64)")
    ap.add_argument("--build", help="the soak's build folder (default build/soak, build/soak-x86)")
    ap.add_argument("--no-build", action="store_true", help="use the executables as they are")
    ap.add_argument("--settle", type=float, default=10, help="seconds before the start figures")
    ap.add_argument("--sample-every", type=float, default=15, help="seconds between samples")
    ap.add_argument("--baseline-gap-ms", type=int, default=200,
                    help="pause of the baseline program between its GETs, near the program's pace")
    ap.add_argument("--max-minutes", type=float, default=60, help="give up after this long")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build or os.path.join(ROOT, "build", "soak-x86" if args.x86 else "soak"))
    if args.x86 and rig.wine32_status():
        print(f"soak: the x86 programs cannot run here: {rig.wine32_status()}", file=sys.stderr)
        sys.exit(2)

    s = Soak(args)
    # SIGINT or SIGTERM end the driving early: the report is still made, and says so.
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda *_: setattr(s, "stop_asked", True))
    s.run()
    measured = s.judge()
    growth = s.growth()
    text = report(s, measured, growth)
    sys.stdout.write(text)
    with open(os.path.join(args.build, "soak.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(args.build, "soak.json"), "w") as f:
        json.dump({"args": vars(args), "series": s.series, "tally": s.tally, "measured": measured,
                   "growth": growth, "actions": s.actions, "tooltips": s.tooltips,
                   "clock_moves": s.clock_moves, "down_spans": s.down_spans, "quiet": s.quiet,
                   "failed_after": s.failed_after, "checks": s.checks, "quit": getattr(s, "quit", None), "failures": s.failures, "elapsed_s": s.elapsed}, f, indent=1)
    sys.exit(1 if s.failures else 0)


if __name__ == "__main__":
    main()
