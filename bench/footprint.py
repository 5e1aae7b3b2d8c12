#!/usr/bin/env python3
"""The footprint benchmark: velmora.exe beside the smallest possible tray program.

    python3 bench/footprint.py [--build build/windows] [--x86 build/windows-x86 | --no-x86]
                               [--window 120] [--updates 10]

Runs, under Wine on a virtual display of its own and in a throw-away prefix, the real
velmora.exe (configured: a valid config.ini, HTTPS_PROXY naming the stand-in service's
CONNECT proxy, the stand-in's CA trusted) and the baseline tray program side by side, and
reports for both, with their ratios:

  - the size of the stripped executable and its DLL imports;
  - resident and private memory after settling idle (first update done, no tick due);
  - the threads held while idle;
  - wake-ups (context switches of all threads) and CPU time over an idle window;
  - the time from process start to the first request at the stand-in, against the
    floor (below) and a program that does one WinHTTP GET;
  - TCP connections and TLS handshakes at the stand-in for a run of manual updates
    ("Atualizar agora" chosen from the tray menu, as a person would);
  - floods: for an answer of 300 MB (sent at loopback speed) and for a gzip bomb (4 MiB
    that inflate to 4 GiB), the time from the request to the outcome in the tooltip and
    the program's peak resident memory before and after (`--floods-only` measures just
    these, on velmora alone, in a few minutes, into floods.txt; `--flood NAME` picks some of them).

`--startup-only` times only the start to first request of velmora, the floor and the
one-GET program, `--samples` starts of each taken in turns (into startup.txt).

Beside them run two variants of the baseline tray (bench/baseline_tray.cpp) that hold what
the program's design keeps on any platform: "tasks", with the two tasks that live as long
as the program blocked beside the tray, and "floor", with also one short-lived task that
does one WinHTTP GET on a session left open. Velmora's ratio to the floor tells what its
own code costs; the tasks' and the floor's own costs tell what the design costs here.

The x86 velmora.exe (built in --x86, the windows-x86 preset's folder) is reported beside
the x64 one: its stripped size and imports, and, where Wine runs 32-bit programs (WoW64),
its memory, threads, wake-ups and CPU over the same idle window, held idle beside the
others with the same configuration.

The table is printed and written to <build>/bench/footprint.txt (with the raw figures
in footprint.json, and each idle process's memory map in smaps-*.txt). The exit status
tells only whether the benchmark could run, not whether the targets were met.
"""

import argparse
import contextlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.dont_write_bytecode = True  # no caches in the driver's folder

import cases  # noqa: E402  (the end-to-end driver's names)
import desk  # noqa: E402  (its desktop: hands and eyes)
from desk import rig  # noqa: E402  (the display, the prefix and the stand-in)
MIB = 1024 * 1024
# Velmora's start to first request may take this many times the floor's.
START_TO_FLOOR = 1.10
# Velmora's resident and private memory may be this many times the floor's. Memory,
# wake-ups and CPU are judged against the floor only: the bare tray holds no task and no
# WinHTTP (whose own thread pool wakes while idle), so the ratios to it are information.
MEMORY_TO_FLOOR = 1.25
# The programs held idle side by side: the key the results use, and the executable.
PROGRAMS = {"velmora": "velmora", "baseline": "velmora_baseline_tray", "tasks": "velmora_baseline_tasks",
            "floor": "velmora_baseline_floor", "get": "velmora_baseline_get"}
IDLE_KEYS = tuple(PROGRAMS)
# Every executable used, by name, with the CMake target that builds it.
TARGETS = {**{name: name for name in PROGRAMS.values()}, "trust_ca": "trust_ca", "probe": "e2e_probe"}


def log(*args):
    print("[footprint]", *args, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------
# The executables on disk.


def tool(exe, name):
    """The MinGW-w64 binutils program `name` for the architecture of `exe`."""
    with open(exe, "rb") as f:
        data = f.read(4096)
    header = int.from_bytes(data[0x3C:0x40], "little")
    machine = int.from_bytes(data[header + 4:header + 6], "little")
    return ("i686" if machine == 0x14C else "x86_64") + "-w64-mingw32-" + name


def stripped(exe, work, folder_name="stripped"):
    """A stripped copy of `exe`, as it ships: the programs run from these copies, since
    Wine's loader reads an image whose sections are not page-aligned in the file into
    private memory, debug sections included."""
    folder = os.path.join(work, folder_name)
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, os.path.basename(exe))
    subprocess.run([tool(exe, "strip"), "-o", out, exe], check=True)
    return out


def dll_imports(exe):
    text = subprocess.run([tool(exe, "objdump"), "-p", exe], check=True,
                          capture_output=True, text=True).stdout
    return sorted({line.split(":", 1)[1].strip() for line in text.splitlines()
                   if line.strip().startswith("DLL Name:")}, key=str.lower)


def system_dlls(prefix):
    """The DLLs Windows itself provides, as the prefix's system32 folder holds them."""
    folder = os.path.join(prefix, "drive_c", "windows", "system32")
    return {name.lower() for name in os.listdir(folder) if name.lower().endswith(".dll")}


# ---------------------------------------------------------------------------------
# Processes, read from /proc.


def wine_process(exe_name, prefix, timeout=30):
    """The pid of the Wine process that runs `exe_name` in `prefix` (a rig.Prefix), found
    by its command line, which Wine sets to the program's path."""
    def runs_exe(cmdline):
        argv0 = cmdline.split(b"\0", 1)[0].decode("utf-8", "replace")
        return argv0.replace("\\", "/").lower().endswith("/" + exe_name.lower())

    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = prefix.pids(runs_exe)
        if found:
            return found[0]
        time.sleep(0.2)
    raise RuntimeError(f"no Wine process runs {exe_name}")


def read_status(path):
    fields = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def kib(value):
    return int(value.split()[0])


def memory(pid):
    """Resident and private memory in KiB."""
    rss = kib(read_status(f"/proc/{pid}/status")["VmRSS"])
    rollup = read_status(f"/proc/{pid}/smaps_rollup")
    private = sum(kib(rollup.get(k, "0 kB")) for k in ("Private_Clean", "Private_Dirty", "Private_Hugetlb"))
    return {"rss_kib": rss, "private_kib": private, "private_by_mapping": private_by_mapping(pid)}


def private_by_mapping(pid, top=8):
    """The mappings that hold the most private memory (KiB), by file or [anon]."""
    sums = {}
    name = "[anon]"
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                fields = line.split(None, 5)
                name = os.path.basename(fields[5].strip()) if len(fields) > 5 else "[anon]"
            elif first in ("Private_Clean:", "Private_Dirty:"):
                sums[name] = sums.get(name, 0) + int(line.split()[1])
    return sorted(sums.items(), key=lambda kv: -kv[1])[:top]


def tasks(pid):
    """Per thread: name, context switches (voluntary + involuntary) and CPU time in ns."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        try:
            st = read_status(base + "/status")
        except OSError:
            continue  # the thread ended meanwhile
        try:
            with open(base + "/schedstat") as f:
                cpu_ns = int(f.read().split()[0])
        except OSError:  # no scheduler statistics: the coarser user + system ticks
            try:
                with open(base + "/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            cpu_ns = (int(fields[11]) + int(fields[12])) * 1_000_000_000 // os.sysconf("SC_CLK_TCK")
        out[int(tid)] = {
            "name": st.get("Name", "?"),
            "switches": int(st["voluntary_ctxt_switches"]) + int(st["nonvoluntary_ctxt_switches"]),
            "cpu_ns": cpu_ns,
        }
    return out


def watch(pids, seconds, interval=0.5):
    """Snapshots of every thread of `pids` at the start and at the end of a window, the
    end one holding, for threads that ended within the window, their last sampled
    counts (so that at most `interval`'s worth of a thread's end goes uncounted). Reading
    /proc wakes none of the watched threads."""
    before = {key: tasks(pid) for key, pid in pids.items()}
    last = {key: dict(snap) for key, snap in before.items()}
    current = before
    end = time.monotonic() + seconds
    while True:
        time.sleep(max(0.0, min(interval, end - time.monotonic())))
        current = {key: tasks(pid) for key, pid in pids.items()}
        for key, snap in current.items():
            last[key].update(snap)
        if time.monotonic() >= end:
            break
    return before, last, current


def window_delta(before, seen, after):
    """Wake-ups and CPU time of every thread seen in the window, from its first to its
    last sample; threads that ended before its end are listed."""
    per_thread = {}
    for tid, a in seen.items():
        b = before.get(tid, {"switches": 0, "cpu_ns": 0})
        per_thread[tid] = {"name": a["name"], "switches": a["switches"] - b["switches"],
                           "cpu_ns": a["cpu_ns"] - b["cpu_ns"], "new": tid not in before}
    return {
        "switches": sum(t["switches"] for t in per_thread.values()),
        "cpu_ms": sum(t["cpu_ns"] for t in per_thread.values()) / 1e6,
        "threads_before": len(before),
        "threads_seen": len(seen),
        "threads_after": len(after),
        "threads_ended": sorted(set(seen) - set(after)),
        "per_thread": per_thread,
    }


# ---------------------------------------------------------------------------------
# The desk: a display of our own, a prefix whose programs share one Wine desktop, the
# stand-in service; the end-to-end driver's helpers do the rest.


def install(d, exe, subfolder=""):
    """Copies an executable into the prefix (C:\\bench, or a subfolder of it); returns its
    Windows path."""
    folder = os.path.join(d.prefix, "drive_c", "bench", subfolder)
    os.makedirs(folder, exist_ok=True)
    shutil.copy(exe, folder)
    return "C:\\bench\\" + (subfolder + "\\" if subfolder else "") + os.path.basename(exe)


# ---------------------------------------------------------------------------------
# The benchmark.


def ratio(a, b):
    return a / b if b else float("inf") if a else 1.0


def build_targets(build, targets=None, preset="windows"):
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "--preset", preset, "-B", build], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", *(targets or TARGETS.values()), "--", "-j2"],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def time_to_first_request(d, standin, argv, env, wait=False):
    """Starts a program and returns the seconds from its start to the arrival of its
    first update request at the stand-in, and its process (ended, with `wait`)."""
    standin.reset()
    started = time.time()
    process = d.start(*argv, env=env)
    took = standin.wait_updates(1, 60)[0]["at"] - started
    if wait and process.wait(60) != 0:
        raise RuntimeError(f"{os.path.basename(argv[0])} got no answer")
    return took, process


@contextlib.contextmanager
def bench_rig(work, out_dir):
    """A virtual display, the stand-in and a desk in a new prefix under `work`; at the end
    each is stopped, in reverse order, and `work` removed."""
    with contextlib.ExitStack() as stack:
        stack.callback(shutil.rmtree, work, ignore_errors=True)
        display = stack.enter_context(rig.Display(os.path.join(work, "xvfb.log")))
        standin = stack.enter_context(rig.StandIn(os.path.join(work, "standin"), "velmora.com.br"))
        prefix = os.path.join(work, "prefix")
        log("making the Wine prefix")
        rig.Prefix(prefix, display.name).make(rig.shared_pristine(), desktop=rig.DESKTOP_SIZE)
        d = stack.enter_context(
            desk.Desk(None, prefix, display.name, None, os.path.join(out_dir, "screenshots"), "footprint"))
        yield display, standin, d


def measure(args):
    build = os.path.abspath(args.build)
    x86 = None if args.no_x86 else os.path.abspath(args.x86)
    if not args.no_build:
        build_targets(build)
        if x86:
            build_targets(x86, ["velmora"], "windows-x86")
    exes = {name: rig.find_exe(build, name + ".exe") for name in TARGETS}
    out_dir = os.path.join(build, "bench")
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="velmora-footprint.")
    results = {"window_s": args.window, "updates": args.updates, "settle_s": args.settle}
    with bench_rig(work, out_dir) as (display, standin, d):
        endpoints = standin.endpoints
        proxy_env = {"HTTPS_PROXY": standin.proxy}
        url = f"https://{endpoints['host']}/atz.php?I=baseline&V=bench0"
        os.makedirs(d.shots_dir, exist_ok=True)
        exes = {name: stripped(exe, work) for name, exe in exes.items()}
        win = {name: install(d, exe) for name, exe in exes.items()}
        d.probe_exe = win["probe"]
        if x86:
            # The x86 program under its own folder's name: velmora.exe as it ships.
            x86_exe = stripped(rig.find_exe(x86, "velmora.exe"), work, "stripped-x86")
            results["velmora_x86"] = {"size": os.path.getsize(x86_exe), "imports": dll_imports(x86_exe),
                                      "wine32": rig.wine32_status()}
            x86_win = install(d, x86_exe, "x86")

        # On disk.
        system = system_dlls(d.prefix)
        for key, name in PROGRAMS.items():
            imports = dll_imports(exes[name])
            results[key] = {
                "size": os.path.getsize(exes[name]),
                "imports": imports,
                "foreign_imports": [x for x in imports if x.lower() not in system],
            }

        # Configured: the stand-in's CA trusted by the prefix's user, a valid config.ini.
        d.wine_prefix.trust(win["trust_ca"], standin.ca_der)
        folder = os.path.join(d.roaming, "Velmora")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "config.ini"), "wb") as f:
            f.write(cases.VALID_CONFIG)

        # The baseline tray first: it also brings up the prefix's desktop and services, so
        # that none of the programs below pays for Wine's own start. Its icon takes the
        # first notification slot, velmora's the second.
        baseline_tray = d.start(win["velmora_baseline_tray"])
        baseline_pid = wine_process("velmora_baseline_tray.exe", d.wine_prefix)
        time.sleep(args.settle)

        # Time to first request, the one-GET program's (more samples of both below).
        results["get"]["first_request_s"] = [time_to_first_request(d, standin, [win["velmora_baseline_get"], url],
                                                                   proxy_env, wait=True)[0]]

        # The one-GET program once more, held open after its GET: what WinHTTP alone
        # keeps while idle. Started just before the program, so that both are as far
        # from their last exchange in the idle window.
        standin.reset()
        held = d.start(win["velmora_baseline_get"], url, "1", "hold", env=proxy_env)
        standin.wait_updates(1, 60)
        held_pid = wine_process("velmora_baseline_get.exe", d.wine_prefix)

        # The program itself.
        velmora_started = time.time()
        took, program = time_to_first_request(d, standin, [win["velmora"]], proxy_env)
        results["velmora"]["first_request_s"] = [took]
        velmora_pid = wine_process("velmora.exe", d.wine_prefix)

        # The tray with the design's tasks beside it, without and with its one GET: what
        # the design costs on this platform before any of velmora's code (their icons
        # come after velmora's).
        tasks_program = d.start(win["velmora_baseline_tasks"])
        tasks_pid = wine_process("velmora_baseline_tasks.exe", d.wine_prefix)
        took, floor = time_to_first_request(d, standin, [win["velmora_baseline_floor"], url], proxy_env)
        results["floor"]["first_request_s"] = [took]
        floor_pid = wine_process("velmora_baseline_floor.exe", d.wine_prefix)
        idle = {"velmora": velmora_pid, "baseline": baseline_pid, "tasks": tasks_pid, "floor": floor_pid,
                "get": held_pid}
        # The x86 program, configured alike, held idle beside them where it can run.
        if x86 and results["velmora_x86"]["wine32"] is None:
            took, x86_program = time_to_first_request(d, standin, [x86_win], proxy_env)
            results["velmora_x86"]["first_request_s"] = [took]
            idle["velmora_x86"] = wine_process("x86/velmora.exe", d.wine_prefix)
        time.sleep(args.settle)

        # Idle: both side by side over the same window, with no tick due and nobody
        # touching the desktop.
        if time.time() - velmora_started + args.window >= 600 - 5:
            raise RuntimeError("the idle window would reach the program's first periodic tick")
        requests_before = len(standin.updates())
        log(f"idle window of {args.window} s")
        before, seen, after = watch(idle, args.window)
        for key, pid in idle.items():
            results[key].update(memory(pid))
            shutil.copyfile(f"/proc/{pid}/smaps", os.path.join(out_dir, f"smaps-{key}.txt"))
            results[key]["idle"] = window_delta(before[key], seen[key], after[key])
        results["velmora"]["requests_in_window"] = len(standin.updates()) - requests_before

        # Manual updates in a row, chosen from the menu as a person would.
        if args.updates:
            results["velmora"]["manual"] = manual_updates(d, standin, args.updates)
            standin.reset()
            p = d.start(win["velmora_baseline_get"], url, str(args.updates), env=proxy_env)
            if p.wait(120) != 0:
                raise RuntimeError("the one-GET program failed on repeated requests")
            results["get"]["repeated"] = standin.stats()

        # The floods, on the program's icon (the second slot).
        if args.flood:
            results["velmora"]["floods"] = floods(d, standin, d.tray_slot(1), velmora_pid, args.flood)

        # More samples of the time to first request, taken in turns so that the load
        # of the machine weighs on both alike; the program's further copies run on.
        for _ in range(args.samples - 1):
            startup_samples(d, standin, win, url, proxy_env, results)

        watched = [("velmora", program), ("baseline tray", baseline_tray), ("tasks", tasks_program),
                   ("floor", floor), ("held one-GET", held)]
        if "velmora_x86" in idle:
            watched.append(("velmora x86", x86_program))
        for name, p in watched:
            if p.poll() is not None:
                results.setdefault("notes", []).append(f"{name} ended early with status {p.returncode}")
    return results, out_dir


def startup_samples(d, standin, win, url, env, results):
    """One more start of the one-GET program, the floor and velmora, in turns, each timed
    to its first request; the floor's and velmora's copies run on."""
    results["get"]["first_request_s"].append(
        time_to_first_request(d, standin, [win["velmora_baseline_get"], url], env, wait=True)[0])
    results["floor"]["first_request_s"].append(
        time_to_first_request(d, standin, [win["velmora_baseline_floor"], url], env)[0])
    results["velmora"]["first_request_s"].append(
        time_to_first_request(d, standin, [win["velmora"]], env)[0])


# The programs the start-up figures need, by CMake target.
STARTUP_TARGETS = ["velmora", "velmora_baseline_tray", "velmora_baseline_floor", "velmora_baseline_get",
                   "trust_ca"]


def measure_startup(args):
    """The start to first request alone, of velmora, the floor and the one-GET program,
    `args.samples` starts of each in turns, in a configured prefix whose desktop the
    baseline tray has brought up first."""
    build = os.path.abspath(args.build)
    if not args.no_build:
        build_targets(build, STARTUP_TARGETS)
    exes = {name: rig.find_exe(build, name + ".exe") for name in STARTUP_TARGETS}
    out_dir = os.path.join(build, "bench")
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="velmora-startup.")
    results = {key: {"first_request_s": []} for key in ("velmora", "floor", "get")}
    with bench_rig(work, out_dir) as (display, standin, d):
        proxy_env = {"HTTPS_PROXY": standin.proxy}
        url = f"https://{standin.endpoints['host']}/atz.php?I=baseline&V=bench0"
        win = {name: install(d, stripped(exe, work)) for name, exe in exes.items()}
        d.wine_prefix.trust(win["trust_ca"], standin.ca_der)
        folder = os.path.join(d.roaming, "Velmora")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "config.ini"), "wb") as f:
            f.write(cases.VALID_CONFIG)
        d.start(win["velmora_baseline_tray"])
        wine_process("velmora_baseline_tray.exe", d.wine_prefix)
        time.sleep(args.settle)
        for _ in range(args.samples):
            startup_samples(d, standin, win, url, proxy_env, results)
    return results, out_dir


def startup_report(r):
    v, f, g = (statistics.median(r[k]["first_request_s"]) for k in ("velmora", "floor", "get"))
    lines = [f"start to first request (s), median of {len(r['velmora']['first_request_s'])} starts each:",
             f"  velmora {v:.2f}, floor {f:.2f}, one-GET {g:.2f}; velmora / floor {ratio(v, f):.2f} "
             f"({'within' if ratio(v, f) <= START_TO_FLOOR else 'MORE than'} {START_TO_FLOOR:.2f}x)"]
    for key in ("velmora", "floor", "get"):
        lines.append(f"  {key}: " + ", ".join(f"{t:.2f}" for t in r[key]["first_request_s"]) + " s")
    return lines


# The floods: answers that would make a program hold them whole.
FLOODS = {"300MB": {"body": "<p>" + "x" * 65529 + "</p>", "repeat": 300 * 1000 * 1000 // 65536},
          "bomb4GiB": {"zeros": 4096}}


def peak_rss_kib(pid):
    return kib(read_status(f"/proc/{pid}/status")["VmHWM"])


def floods(d, standin, icon, pid, names):
    """Each flood in turn, after a sound update (so that the tooltip changes): seconds
    from its request to the outcome in the tooltip, and the peak resident memory (KiB)
    before and after it."""
    out = {}
    for name in names:
        standin.reset()
        d.choose(icon, cases.UPDATE)
        standin.wait_updates(1, 30)
        until_tooltip(d, icon, lambda tip: cases.UPDATED.search(tip or ""), 30)
        before = peak_rss_kib(pid)
        standin.reset()
        standin.behave(**FLOODS[name])
        log(f"flood {name}")
        d.choose(icon, cases.UPDATE)
        asked = standin.wait_updates(1, 30)[0]["at"]
        until_tooltip(d, icon, lambda tip: tip == cases.ERROR_TOOLTIP, 300)
        out[name] = {"outcome_s": time.time() - asked, "peak_before_kib": before,
                     "peak_after_kib": peak_rss_kib(pid)}
        log(f"flood {name}: {out[name]}")
    standin.reset()
    return out


def until_tooltip(d, icon, test, timeout):
    """Waits until the tooltip's text passes `test`; the pointer comes to the icon
    afresh each time, since a tooltip hides after a while."""
    def shown():
        try:
            return test(d.hover_tooltip(icon, timeout=3))
        except desk.Failure:
            return False
    desk.until(shown, timeout, "the tooltip", interval=0)


def measure_floods(args):
    """The floods alone, on velmora alone."""
    build = os.path.abspath(args.build)
    if not args.no_build:
        subprocess.run(["cmake", "--build", build, "--target", "velmora", "trust_ca", "e2e_probe", "--", "-j2"],
                       cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    exes = {name: rig.find_exe(build, name + ".exe") for name in ("velmora", "trust_ca", "probe")}
    out_dir = os.path.join(build, "bench")
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="velmora-footprint.")
    with bench_rig(work, out_dir) as (display, standin, d):
        win = {name: install(d, stripped(exe, work)) for name, exe in exes.items()}
        d.probe_exe = win["probe"]
        d.wine_prefix.trust(win["trust_ca"], standin.ca_der)
        folder = os.path.join(d.roaming, "Velmora")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "config.ini"), "wb") as f:
            f.write(cases.VALID_CONFIG)
        d.start(win["velmora"], env={"HTTPS_PROXY": standin.proxy})
        standin.wait_updates(1, 60)
        pid = wine_process("velmora.exe", d.wine_prefix)
        return {"velmora": {"floods": floods(d, standin, d.tray_slot(0), pid, args.flood)}}, out_dir


def floods_report(r):
    lines = []
    for name, f in r["velmora"].get("floods", {}).items():
        lines.append(f"flood {name}: outcome {f['outcome_s']:.1f} s after the request; peak resident memory "
                     f"{f['peak_before_kib'] / 1024:.0f} MiB before, {f['peak_after_kib'] / 1024:.0f} MiB after")
    return lines


def manual_updates(d, standin, count):
    """Chooses "Atualizar agora" `count` times, each once the previous update has been
    answered, and returns what the stand-in counted meanwhile."""
    icon = d.tray_slot(1)
    tip = d.hover_tooltip(icon)
    if not tip.startswith("Velmora"):
        raise RuntimeError(f"the second notification icon is not velmora's (tooltip {tip!r})")
    standin.reset()
    for i in range(count):
        d.choose(icon, cases.UPDATE)
        standin.wait_updates(i + 1, 30)
        time.sleep(0.5)  # the answer's last bytes, before the next click
    d.screenshot("after-updates", (0, 728, 1024, 768))
    return standin.stats()


# ---------------------------------------------------------------------------------
# The report.


def report(r):
    v, b, t, f, g = (r[k] for k in IDLE_KEYS)
    rows = []

    def row(name, key_value, rat, target, ok, fmt=str, to_floor=False):
        """A row of the figure `key_value(x)` for every program, velmora's ratio to the
        baseline `rat` with its target, and velmora's ratio to the floor (where there is
        a ratio to the baseline, or `to_floor` asks for it)."""
        vals = {k: key_value(r[k]) for k in IDLE_KEYS}
        shown = {k: ("-" if x is None else fmt(x)) for k, x in vals.items()}
        floor_ratio = (f"{ratio(vals['velmora'], vals['floor']):.2f}"
                       if (rat or to_floor) and vals["floor"] is not None else "")
        rows.append((name, shown["velmora"], shown["baseline"], rat, target,
                     "" if ok is None else ("met" if ok else "MISSED"),
                     shown["tasks"], shown["floor"], floor_ratio, shown["get"]))

    row("stripped size (KiB)", lambda x: x["size"] / 1024, f"{ratio(v['size'], b['size']):.2f}", "< 1024 KiB",
        v["size"] < MIB, lambda x: f"{x:.0f}")
    row("DLL imports", lambda x: len(x["imports"]), "", "system DLLs only", not v["foreign_imports"])
    # The release's own target: each icon image once keeps the program small.
    row("release: stripped size (KiB)", lambda x: x["size"] / 1024, "", "<= 640 KiB, system DLLs only",
        v["size"] <= 640 * 1024 and not v["foreign_imports"], lambda x: f"{x:.0f}")
    for key, label in (("rss_kib", "resident memory (KiB)"), ("private_kib", "private memory (KiB)")):
        row(label, lambda x: x[key], f"{ratio(v[key], b[key]):.2f}", f"<= {MEMORY_TO_FLOOR:.2f}x floor",
            ratio(v[key], f[key]) <= MEMORY_TO_FLOOR)
    vi, bi, fi = v["idle"], b["idle"], f["idle"]
    row("threads while idle", lambda x: x["idle"]["threads_after"],
        f"{ratio(vi['threads_after'], bi['threads_after']):.2f}", "", None)
    row(f"wake-ups in {r['window_s']} s idle", lambda x: x["idle"]["switches"],
        f"{ratio(vi['switches'], bi['switches']):.2f}", "<= floor + 10", vi["switches"] <= fi["switches"] + 10)
    row(f"CPU in {r['window_s']} s idle (ms)", lambda x: x["idle"]["cpu_ms"],
        f"{ratio(vi['cpu_ms'], bi['cpu_ms']):.2f}", "within 10 ms of floor", vi["cpu_ms"] - fi["cpu_ms"] <= 10,
        lambda x: f"{x:.2f}")
    vt = statistics.median(v["first_request_s"])
    gt = statistics.median(g["first_request_s"])
    ft = statistics.median(f["first_request_s"])
    row("start to first request (s)", lambda x: statistics.median(x["first_request_s"]) if "first_request_s" in x
        else None, "", f"<= {START_TO_FLOOR:.2f}x floor", ratio(vt, ft) <= START_TO_FLOOR, lambda x: f"{x:.2f}",
        to_floor=True)
    if "manual" in v:
        m, rep = v["manual"], g.get("repeated", {})
        rows.append((f"TCP connections, {r['updates']} updates", str(m["connections"]), "-", "", "", "", "-", "-",
                     "", str(rep.get("connections", "-"))))
        rows.append((f"TLS handshakes, {r['updates']} updates", str(m["handshakes"]), "-", "", "1",
                     "met" if m["handshakes"] <= 1 else "MISSED", "-", "-", "", str(rep.get("handshakes", "-"))))

    head = ("measure", "velmora", "baseline", "ratio", "target", "", "tasks", "floor", "vs floor", "one-GET")
    widths = [max(len(str(x[i])) for x in rows + [head]) for i in range(len(head))]
    fmt = "  ".join("{:<%d}" % w for w in widths)
    lines = [fmt.format(*head).rstrip(), fmt.format(*("-" * w for w in widths))]
    lines += [fmt.format(*x).rstrip() for x in rows]
    lines.append("")
    lines.append("baseline: the minimal tray program; ratio: velmora / baseline, for information (the")
    lines.append("targets that compare name the floor). tasks: the same tray with the two tasks that")
    lines.append("velmora's design keeps for its life (event loop, periodic task) blocked beside it;")
    lines.append("floor: that, plus the initial update's short-lived task doing one WinHTTP GET on a")
    lines.append("session that stays open: what the design costs here before any of velmora's code.")
    lines.append("vs floor: velmora / floor. one-GET: the WinHTTP program alone, held open after its")
    lines.append(f"GET for the idle figures, doing {r['updates']} GETs on one session for the")
    lines.append(f"connection figures; velmora's start to first request is {ratio(vt, gt):.2f}x its.")
    lines.append(f"The idle window begins {r['settle_s']:g} s after the program's first update; wake-ups")
    lines.append("(voluntary + involuntary context switches) and CPU time are of all threads, sampled")
    lines.append("every 0.5 s so that threads ending within the window are counted; \"indistinguishable\"")
    lines.append("CPU is taken as within one 10 ms scheduler tick of the floor over the window.")
    lines.append("")
    for key, label in (("private_kib", "private"), ("rss_kib", "resident")):
        lines.append(f"{label} memory, where it goes (KiB): each task that has run {(t[key] - b[key]) / 2:.0f}; "
                     f"the WinHTTP session after one GET {f[key] - t[key]}; velmora beyond the floor "
                     f"{v[key] - f[key]}, {ratio(v[key], f[key]):.2f}x the floor "
                     f"({'within' if ratio(v[key], f[key]) <= MEMORY_TO_FLOOR else 'MORE than'} "
                     f"{MEMORY_TO_FLOOR:.2f}x)")
    for key in IDLE_KEYS:
        lines.append(f"imports, {key}: " + " ".join(r[key]["imports"]))
    if v["foreign_imports"]:
        lines.append("not Windows system DLLs: " + " ".join(v["foreign_imports"]))
    for key in ("velmora", "floor", "get"):
        lines.append(f"{key}, start to first request (the median above): "
                     + ", ".join(f"{t:.2f}" for t in r[key]["first_request_s"]) + " s")
    for key in IDLE_KEYS:
        d = r[key]["idle"]
        lines.append(f"{key}: per thread, wake-ups and CPU ms in the window:")
        for tid, t in sorted(d["per_thread"].items()):
            lines.append(f"  {tid:>8} {t['name']:<16} {t['switches']:>5} {t['cpu_ns'] / 1e6:>8.2f}"
                         + ("  (new)" if t["new"] else ""))
        if d["threads_ended"]:
            lines.append(f"  ended in the window: {d['threads_ended']}")
    for key in IDLE_KEYS:
        lines.append(f"{key}: most private memory (KiB): "
                     + ", ".join(f"{n} {k}" for n, k in r[key]["private_by_mapping"]))
    if v.get("requests_in_window"):
        lines.append(f"WARNING: {v['requests_in_window']} update request(s) arrived in the idle window")
    if "manual" in v:
        lines.append(f"stand-in, {r['updates']} manual updates: {json.dumps(v['manual'])}")
        lines.append(f"stand-in, {r['updates']} GETs of the one-GET program: {json.dumps(g.get('repeated'))}")
    lines += floods_report(r)
    if "velmora_x86" in r:
        lines.append("")
        lines += x86_report(r)
    for note in r.get("notes", []):
        lines.append("note: " + note)
    return "\n".join(lines) + "\n"


def x86_report(r):
    """The x86 program beside the x64 one."""
    v, x = r["velmora"], r["velmora_x86"]
    ran = "idle" in x

    def size(p):
        return f"{p['size'] / 1024:.0f}"

    rows = [("stripped size (KiB)", size),
            ("DLL imports", lambda p: str(len(p["imports"]))),
            ("resident memory (KiB)", lambda p: str(p["rss_kib"])),
            ("private memory (KiB)", lambda p: str(p["private_kib"])),
            ("threads while idle", lambda p: str(p["idle"]["threads_after"])),
            (f"wake-ups in {r['window_s']} s idle", lambda p: str(p["idle"]["switches"])),
            (f"CPU in {r['window_s']} s idle (ms)", lambda p: f"{p['idle']['cpu_ms']:.2f}")]
    table = [("measure", "x64", "x86")]
    for name, get in rows:
        if get is size or name == "DLL imports":
            table.append((name, get(v), get(x)))
        else:
            table.append((name, get(v), get(x) if ran else "-"))
    widths = [max(len(t[i]) for t in table) for i in range(3)]
    fmt = "  ".join("{:<%d}" % w for w in widths)
    lines = ["velmora.exe, x64 and x86:", fmt.format(*table[0]).rstrip(), fmt.format(*("-" * w for w in widths))]
    lines += [fmt.format(*t).rstrip() for t in table[1:]]
    lines.append("imports, velmora x86: " + " ".join(x["imports"]))
    if ran:
        lines.append("velmora x86, start to first request: "
                     + ", ".join(f"{t:.2f}" for t in x["first_request_s"]) + " s")
    else:
        lines.append(f"velmora x86 was not run: no 32-bit programs under Wine here ({x['wine32']})")
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "windows"), help="the windows build folder")
    ap.add_argument("--x86", default=os.path.join(ROOT, "build", "windows-x86"),
                    help="the windows-x86 build folder, for the x86 velmora.exe")
    ap.add_argument("--no-x86", action="store_true", help="leave the x86 program out")
    ap.add_argument("--no-build", action="store_true", help="use the executables as they are")
    ap.add_argument("--window", type=int, default=120, help="seconds of the idle window")
    ap.add_argument("--settle", type=float, default=10, help="seconds to let a program settle")
    ap.add_argument("--samples", type=int, default=3, help="starts of each program timed to its first request")
    ap.add_argument("--updates", type=int, default=10, help="manual updates in a row (0: none)")
    ap.add_argument("--flood", action="append", choices=sorted(FLOODS),
                    help="measure this flood (repeatable; default all)")
    ap.add_argument("--floods-only", action="store_true", help="measure the floods alone, on velmora alone")
    ap.add_argument("--startup-only", action="store_true",
                    help="measure the start to first request alone, of velmora, the floor and the one-GET program")
    args = ap.parse_args()
    args.flood = args.flood or list(FLOODS)

    if args.floods_only:
        results, out_dir = measure_floods(args)
        text = "\n".join(floods_report(results)) + "\n"
    elif args.startup_only:
        results, out_dir = measure_startup(args)
        text = "\n".join(startup_report(results)) + "\n"
    else:
        results, out_dir = measure(args)
        text = report(results)
    sys.stdout.write(text)
    name = "floods" if args.floods_only else "startup" if args.startup_only else "footprint"
    with open(os.path.join(out_dir, name + ".txt"), "w") as f:
        f.write(text)
    with open(os.path.join(out_dir, name + ".json"), "w") as f:
        json.dump(results, f, indent=1)
    log(f"written to {os.path.join(out_dir, name + '.txt')}")


if __name__ == "__main__":
    main()
