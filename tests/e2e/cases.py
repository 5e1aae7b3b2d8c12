"""The end-to-end cases: velmora.exe driven through its icon, its menu and its boxes, and
judged by what it does (requests at the stand-in service, files, the registry, the
shell requests the recorder receives, its exit status) and by what it shows (window
texts read by the probe, the menu compared pixel for pixel with a reference menu of the
expected entries drawn by the same Wine)."""

import collections
import filecmp
import math
import os
import re
import shutil
import subprocess
import time
import urllib.parse

from desk import DESKTOP_SIZE, PATIENCE, RESTING_POINT, Failure, images_differ, rig, until, until_count

EM = "\u2014"
# How long (ms) the probe holds a reference menu open before it closes the menu itself:
# the case closes it once its picture is taken, however long that takes on a busy machine.
REFERENCE_HOLD = str(PATIENCE * 1000)
START_TOOLTIP = f"Velmora {EM} DNS Dinamico"
LOADING = "Carregando..."
UPDATING = "Atualizando..."
NO_CONFIG = f"Sem configuracao {EM} clique em configurar"
UPDATED = re.compile(r"IP atualizado as ([01]\d|2[0-3]):[0-5]\d:[0-5]\d")
ERROR_TOOLTIP = f"Velmora {EM} Erro na atualizacao"
INSTRUCTIONS_TITLE = f"Velmora {EM} Configuracao"
CLOSING_TITLE = "Velmora"
CLOSING_TEXT = ("Edite o arquivo config.ini com seu ID e senha,\n"
                "depois clique em 'Atualizar agora'.")
TEMPLATE = b"id=\nsenha=\n"
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
# Where Windows marks a Run value that the user switched off outside the program.
APPROVED_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run"
# Where the cases install the program in their prefix.
INSTALLED = "C:\\Velmora\\velmora.exe"

# Menu positions for keyboard choice: the status line is 0, separators do not count.
UPDATE, AUTOSTART, OPEN_FOLDER, OPEN_SITE, QUIT = 1, 2, 3, 4, 5
# What a window's own menu would send for an item: WM_COMMAND with the item's id (its
# position + 1); the program's menu returns its choice instead, so this is only what
# other programs may post.
WM_COMMAND = 0x0111
# Messages any program may post to any window: WM_NULL, WM_CLOSE, the private range.
WM_NULL, WM_CLOSE, WM_APP = 0x0000, 0x0010, 0x8000
VK_MENU, VK_F4 = 0x12, 0x73  # Alt, F4
# The end of a session as Windows announces it, and the forms of its lParam.
WM_QUERYENDSESSION, WM_ENDSESSION = 0x0011, 0x0016
ENDSESSION_CLOSEAPP, ENDSESSION_CRITICAL, ENDSESSION_LOGOFF = 0x1, 0x40000000, 0x80000000
WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, PBT_APMRESUMEAUTOMATIC = 0x0218, 0x7, 0x12
# The program's hidden window and its icon's identifier.
TRAY_CLASS, ICON_ID = "VelmoraTrayWindow", "1"
# Loaded into the program by the probe: its detach code never ends.
DETACH_BLOCKER = "C:\\e2e\\detach_blocker.dll"

ACCOUNT_ID = "e2e-conta"
ACCOUNT_KEY = "k9Zq2w"  # 6 bytes; never printed
VALID_CONFIG = f"id={ACCOUNT_ID}\nsenha={ACCOUNT_KEY}\n".encode()


# Marks on a case (`marked`), read by run_e2e.py --list and so by tests/CMakeLists.txt:
#   x86   it runs in the windows-x86 build too: it reaches what differs in the 32-bit
#         program (its tray window, its config.ini bound, its exchange limits);
#   long  it starts the program several times: started first, so that it does not end last.
MARKS = ("x86", "long")


def marked(*marks):
    unknown = set(marks) - set(MARKS)
    if unknown:
        raise ValueError(f"unknown marks {sorted(unknown)}")

    def mark(case):
        case.marks = frozenset(marks)
        return case
    return mark


def instructions_text(site):
    return "\n".join([
        "Para configurar o Velmora:",
        "",
        f"1. Acesse {site} e cadastre-se (ou acesse sua conta)",
        "2. Anote seu ID e sua senha (6 caracteres)",
        "3. Edite o arquivo de configuracao que sera aberto a seguir",
        "",
        "Formato do arquivo:",
        "id=SEU_ID",
        "senha=SUA_SENHA",
    ])


def menu_entries(host, status, checked):
    """The menu as it must look, in the probe's notation."""
    return ["~" + status, "-", "Atualizar agora",
            ("*" if checked else "") + "Iniciar com o Windows", "-",
            "Abrir pasta de configuracao", "Abrir " + host, "-", "Sair"]


# The control side of the local stand-in service (the rig's client), under its old name.
StandIn = rig.Client


class Case:
    """What every case needs: its desk, the stand-in, the programs and the names."""

    def __init__(self, desk, standin, env):
        self.desk = desk
        self.standin = standin
        self.host = env["host"]
        self.site = "https://" + env["host"]
        self.probe_exe = env["probe"]
        self.programs = env["programs"]
        self.planted = env.get("planted")
        self.limit = env.get("limit", 15)
        self.folder = os.path.join(desk.roaming, "Velmora")
        self.config = os.path.join(self.folder, "config.ini")
        self.shell_log = os.path.join(desk.prefix, "drive_c", "shell-log.txt")
        self.icon = None

    # -- set-up and start ---------------------------------------------------------------

    def write_config(self, content):
        os.makedirs(self.folder, exist_ok=True)
        with open(self.config, "wb") as f:
            f.write(content)

    def check_config(self, expected, failure):
        """Fails with `failure` unless config.ini holds exactly `expected`."""
        with open(self.config, "rb") as f:
            if f.read() != expected:
                raise Failure(failure)

    def install(self, which="velmora"):
        """Copies a program build into the prefix, unless that build is already there (a
        copy of it may be running); returns its Windows path."""
        target = os.path.join(self.desk.prefix, "drive_c", "Velmora")
        os.makedirs(target, exist_ok=True)
        exe = os.path.join(target, "velmora.exe")
        if not (os.path.exists(exe) and filecmp.cmp(self.programs[which], exe, shallow=False)):
            shutil.copyfile(self.programs[which], exe)
        return INSTALLED

    def start(self, which="velmora", slot=0, env=None):
        """Starts the program with the stand-in as its service (and `env` besides) and
        waits for its icon in the given notification slot."""
        exe = self.install(which)
        process = self.desk.start(exe, env={"HTTPS_PROXY": self.standin.proxy, **(env or {})})
        self.icon = self.desk.tray_slot(slot)
        self.desk.icon_tooltip(self.icon)
        return process

    # -- looking ------------------------------------------------------------------------

    def memory(self, *fields):
        """The program's memory figures named (from /proc's status of its process, as
        "VmHWM"), in MiB, in that order."""
        name = INSTALLED.rsplit("\\", 1)[1].lower()
        pids = self.desk.wine_prefix.pids(
            lambda cmdline: cmdline.split(b"\0", 1)[0].decode("utf-8", "replace")
            .replace("\\", "/").lower().endswith("/" + name))
        if not pids:
            raise Failure("no process runs velmora.exe")
        found = {}
        with open(f"/proc/{pids[0]}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in fields:
                    found[key] = int(value.split()[0]) / 1024
        missing = [f for f in fields if f not in found]
        if missing:
            raise Failure(f"no {', '.join(missing)} for velmora.exe")
        return [found[f] for f in fields]

    def peak_memory(self):
        """The program's peak resident memory so far (VmHWM), in MiB."""
        return self.memory("VmHWM")[0]

    def tooltip(self, expect=None):
        return self.desk.hover_tooltip(self.icon, expect)

    def start_updated(self):
        """Writes a valid config.ini, starts the program and waits until its first update
        has been requested and shown; returns the process, that request and the status
        line."""
        self.write_config(VALID_CONFIG)
        process = self.start()
        first = self.standin.wait_updates(1, PATIENCE)[0]
        return process, first, self.updated_status()

    def updated_status(self):
        """The status line after a successful update, read from the tooltip."""
        tip = self.desk.hover_tooltip(self.icon)
        prefix = f"Velmora {EM} "
        if not tip.startswith(prefix) or not UPDATED.fullmatch(tip[len(prefix):]):
            raise Failure(f"tooltip {tip!r} does not report a successful update")
        return tip[len(prefix):]

    def check_menu(self, name, status, checked, button=1):
        """Opens the menu and compares it, pixel for pixel, with a reference menu of
        the expected entries that the probe shows at the same place."""
        desk = self.desk
        frame = desk.open_menu(self.icon, button)
        actual = desk.screenshot(f"{name}-menu", frame)
        desk.close_menu(frame)
        entries = menu_entries(self.host, status, checked)
        reference = desk.start(self.probe_exe, "menu", str(self.icon[0]), str(self.icon[1]),
                               REFERENCE_HOLD, *entries)
        ref_frame = until(desk.menus, PATIENCE, "the reference menu")[0]["frame"]
        time.sleep(0.5)
        expected = desk.screenshot(f"{name}-expected", ref_frame)
        desk.close_menu(ref_frame)
        reference.wait(PATIENCE)
        diff = actual[:-4] + "-diff.png"
        differing = images_differ(actual, expected, diff)
        if differing != 0:
            raise Failure(f"menu {name}: differs from the expected entries {entries!r} "
                          f"({differing} pixels; see {os.path.basename(diff)})")
        os.remove(diff)

    def box(self, title, timeout=PATIENCE):
        """The one message box that is open, which must have this title."""
        boxes = until(self.desk.boxes, timeout, f"the box {title!r}")
        time.sleep(0.3)
        boxes = self.desk.boxes()
        if len(boxes) != 1:
            raise Failure(f"expected one box, found {[b['text'] for b in boxes]!r}")
        found = boxes[0]
        if found["text"] != title:
            raise Failure(f"box title {found['text']!r}, expected {title!r}")
        return found

    @staticmethod
    def check_info_box(box, text):
        """A box of flags 0x40: its text, an icon and a single OK button."""
        statics = [c["text"] for c in box["children"] if c["class"] == "Static" and c["text"]]
        if statics != [text]:
            raise Failure(f"box {box['text']!r} shows {statics!r}, expected {[text]!r}")
        buttons = [c["text"] for c in box["children"]
                   if c["class"] == "Button" and c["visible"]]
        if buttons != ["OK"]:
            raise Failure(f"box {box['text']!r} has the buttons {buttons!r}, expected ['OK']")
        icons = [c for c in box["children"] if c["class"] == "Static" and not c["text"]
                 and c["visible"] and c["frame"][2] - c["frame"][0] >= 16]
        if not icons:
            raise Failure(f"box {box['text']!r} shows no icon")

    def shell_requests(self):
        try:
            with open(self.shell_log, encoding="utf-8") as f:
                return [tuple(line.rstrip("\n").split("\t", 1)) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def check_folder_opened(self, count=1):
        try:
            requests = until_count(self.shell_requests, count, PATIENCE, "the folder to be opened")
        except Failure:
            raise Failure(f"the shell received {self.shell_requests()!r}, expected "
                          f"{count} request(s) ending with the folder's") from None
        verb, target = requests[count - 1]
        if verb != "explore" or not target.lower().endswith("\\appdata\\roaming\\velmora"):
            raise Failure(f"shell request {verb!r} {target!r}, expected explore of the "
                          "configuration folder")

    def check_account_sent(self, request):
        query = urllib.parse.parse_qs(request["query"] or "", keep_blank_values=True)
        if query.get("I") != [ACCOUNT_ID] or query.get("V") != [ACCOUNT_KEY]:
            # The values are not printed: one of them is the account's password.
            raise Failure(f"the request's query has the keys {sorted(query)!r} but not the "
                          "account's ID and password as I and V")

    def quit(self, process, timeout=5):
        """Chooses "Sair", requires exit status 0, and returns the seconds the exit took."""
        frame = self.desk.open_menu(self.icon)
        self.desk.keys(frame, *(["Down"] * (QUIT + 1)))
        began = time.monotonic()
        self.desk.xdo("key", "Return")
        try:
            code = process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program was still running {timeout} s after 'Sair'") from None
        took = time.monotonic() - began
        if code != 0:
            raise Failure(f"exit status {code} after 'Sair'")
        return took


def end_session(c, name, process, form, limit):
    """Sends WM_QUERYENDSESSION (which must be answered TRUE) and then WM_ENDSESSION with
    lParam `form` to the program's window, from another process as Windows sends them,
    and waits up to `limit` seconds for the program to end. Returns its exit status
    (None: still running), the seconds it took from the answer, and the window."""
    asked = c.desk.probe("send", TRAY_CLASS, str(WM_QUERYENDSESSION), "0", hex(form))
    if [a["answer"] for a in asked] != [1]:
        raise Failure(f"{name}: WM_QUERYENDSESSION answered {asked!r}, expected TRUE")
    c.desk.probe("send", TRAY_CLASS, str(WM_ENDSESSION), "1", hex(form))
    answered = time.monotonic()
    try:
        code = process.wait(limit)
    except subprocess.TimeoutExpired:
        code = None
    return code, time.monotonic() - answered, str(asked[0]["hwnd"])


def tray_window(c):
    """The program's hidden window, as `send` prints it (WM_NULL does nothing)."""
    found = c.desk.probe("send", TRAY_CLASS, str(WM_NULL), "0", "0")
    if len(found) != 1:
        raise Failure(f"expected one window of class {TRAY_CLASS}, found {found!r}")
    return str(found[0]["hwnd"])


def press_alt_f4(c):
    """Alt+F4 as the keyboard gives it to the window in the foreground (keys from the X
    display reach only the windows Wine shows there, not a hidden one)."""
    if c.desk.probe("keys", hex(VK_MENU), hex(VK_F4)).get("sent") != 4:
        raise Failure("Alt+F4 could not be sent")


def check_running(c, process, hwnd, name):
    """Fails unless the program still runs and its icon is in the notification area."""
    time.sleep(2)
    if process.poll() is not None:
        raise Failure(f"{name}: the program ended with status {process.returncode}")
    if not c.desk.probe("icon", hwnd, ICON_ID)["held"]:
        raise Failure(f"{name}: the icon is gone from the notification area")


# -- the cases ---------------------------------------------------------------------------


@marked("x86")
def posted_commands_are_no_clicks(c):
    """WM_COMMAND with the ids 1 to 12 (a menu's form, the ids the items have among them),
    posted from another process to every top-level and message-only window of the
    program and broadcast to every window, with the menu closed: no request reaches the
    stand-in, no Run value is written, no folder or site is opened, and the program runs
    on with its icon. "Atualizar agora" chosen in the menu afterwards (its click comes
    after all of them) still sends its one request, and "Sair" ends it with status 0."""
    process, _, _ = c.start_updated()
    hwnd = tray_window(c)
    if c.desk.reg_query(RUN_KEY, "Velmora") is not None:
        raise Failure("the fresh prefix already holds a Run value")
    posted = c.desk.post_commands("velmora.exe", 1, 12)
    if TRAY_CLASS not in posted["windows"] or posted["broadcast"] != 12:
        raise Failure(f"the commands did not reach the program's window and everyone: {posted!r}")
    print(f"   posted {posted['posted']} commands to the windows {posted['windows']!r}, "
          f"broadcast {posted['broadcast']}", flush=True)
    check_running(c, process, hwnd, "WM_COMMAND 1 to 12")
    c.desk.choose(c.icon, UPDATE)
    requests = c.standin.wait_updates(2, PATIENCE)
    c.check_account_sent(requests[1])
    c.updated_status()  # the chosen update has ended
    check_running(c, process, hwnd, "WM_COMMAND 1 to 12, then the update")
    if len(c.standin.updates()) != 2:
        raise Failure(f"{len(c.standin.updates())} requests at the stand-in: the start's and "
                      "the chosen update's were due, no more")
    if c.desk.reg_query(RUN_KEY, "Velmora") is not None:
        raise Failure("a posted WM_COMMAND wrote the Run value")
    if c.shell_requests():
        raise Failure(f"a posted WM_COMMAND opened {c.shell_requests()!r}")
    c.quit(process)


@marked("x86", "long")
def end_of_session_by_its_forms(c):
    """WM_QUERYENDSESSION then WM_ENDSESSION, sent from another process as Windows sends
    them, for each form of lParam. With ENDSESSION_CLOSEAPP (the Restart Manager closing
    the program for an installer; also beside ENDSESSION_LOGOFF) the program ends as on
    "Sair": the icon goes, exit status 0. Any other form is the end of the logon: the icon
    goes, and the process stays until the logon takes it."""
    forms = [("shut-down", 0, False), ("log-off", ENDSESSION_LOGOFF, False),
             ("critical", ENDSESSION_CRITICAL, False), ("close request", ENDSESSION_CLOSEAPP, True),
             ("close request at log-off", ENDSESSION_CLOSEAPP | ENDSESSION_LOGOFF, True)]
    c.write_config(VALID_CONFIG)
    for number, (name, form, quits) in enumerate(forms, 1):
        process = c.start()
        c.standin.wait_updates(number, PATIENCE)
        code, _, hwnd = end_session(c, name, process, form, 5)
        if c.desk.probe("icon", hwnd, ICON_ID)["held"]:
            raise Failure(f"{name}: the icon is still in the notification area")
        if quits and code != 0:
            raise Failure(f"{name}: the program " + ("is still running" if code is None else
                                                     f"ended with status {code}"))
        if not quits and code is not None:
            raise Failure(f"{name}: the program ended (status {code}) before the logon did")
        print(f"   {name}: " + ("ended with status 0" if quits else "icon removed, still running"),
              flush=True)
        if not quits:
            process.kill()  # as the end of the logon would
            process.wait(10)


@marked("x86", "long")
def close_request_ends_at_once(c):
    """WM_QUERYENDSESSION then WM_ENDSESSION with ENDSESSION_CLOSEAPP, sent from another
    process as the Restart Manager sends them while the program is busy: the first run's
    instructions box open (a "Sair" chosen meanwhile is dropped, as ever), that box and the
    menu open, the menu open while an exchange hangs. Each time the program ends at once
    with exit status 0 and its icon gone, and the guidance goes no further: no folder, no
    file manager, no second box."""
    situations = [
        # (name, a valid config.ini and a hanging exchange, "Sair" chosen first, menu open)
        ("instructions box open", False, True, False),
        ("instructions box and menu open", False, False, True),
        ("menu open, an exchange in flight", True, False, True),
    ]
    for name, exchanging, quit_first, menu in situations:
        if exchanging:
            c.standin.behave(stall="before-head")
            c.write_config(VALID_CONFIG)
            process = c.start()
            c.standin.wait_updates(1, PATIENCE)
        else:
            process = c.start()
            c.box(INSTRUCTIONS_TITLE)
        if quit_first:
            c.desk.choose(c.icon, QUIT)
            time.sleep(1)
            if process.poll() is not None:
                raise Failure(f"{name}: a 'Sair' chosen during the guidance was taken")
        if menu:
            c.desk.open_menu(c.icon)
        code, took, hwnd = end_session(c, name, process, ENDSESSION_CLOSEAPP, 10)
        c.desk.screenshot(name.replace(" ", "-").replace(",", ""))
        if code is None:
            boxes = [b["text"] for b in c.desk.boxes()]
            raise Failure(f"{name}: the program still runs 10 s after the close request "
                          f"(boxes open: {boxes!r})")
        if code != 0:
            raise Failure(f"{name}: the program ended with status {code}")
        if took > 3:
            raise Failure(f"{name}: the program took {took:.1f} s to end")
        if c.desk.probe("icon", hwnd, ICON_ID)["held"]:
            raise Failure(f"{name}: the icon is still in the notification area")
        if not exchanging and (os.path.exists(c.folder) or c.shell_requests()):
            raise Failure(f"{name}: the guidance went on after the close request")
        print(f"   {name}: ended {took:.2f} s after the request with status 0", flush=True)


def exit_runs_no_detach_code(c):
    """A DLL whose detach code never ends, loaded into the program: "Sair" still ends it at
    once with status 0, as it does when an exchange is cut off inside a DLL that holds a
    lock."""
    process, _, _ = c.start_updated()
    loaded = c.desk.probe("inject", "velmora.exe", DETACH_BLOCKER)
    if loaded.get("loaded") != 1:
        raise Failure(f"the DLL could not be loaded into the program: {loaded!r}")
    took = c.quit(process)
    print(f"   ended {took:.2f} s after 'Sair' with status 0", flush=True)


def resume_with_no_tick_due_sends_nothing(c):
    """The system's resume from sleep, as Windows reports it, is no trigger of its own:
    with no tick due it sends no request."""
    process, _, _ = c.start_updated()
    for event in (PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND):
        c.desk.probe("post", TRAY_CLASS, str(WM_POWERBROADCAST), str(event), "1", "0")
    time.sleep(3)
    if len(c.standin.updates()) != 1:
        raise Failure(f"{len(c.standin.updates())} requests after a resume, expected only the "
                      "initial one")
    c.quit(process)


@marked("x86")
def alt_f4_leaves_the_program_running(c):
    """After the icon's menu has been used, the hidden window holds the foreground: Alt+F4
    pressed then, after the menu was dismissed with Escape and after an item was chosen
    from it, leaves the program running with its icon, and the chosen "Atualizar agora"
    still sends its request. "Sair" then ends it with status 0, and WM_CLOSE posted from
    another process (as the installer asks a running copy to end) still ends it."""
    process, _, _ = c.start_updated()
    hwnd = tray_window(c)
    uses = [("menu dismissed", lambda: c.desk.close_menu(c.desk.open_menu(c.icon))),
            ("item chosen", lambda: c.desk.choose(c.icon, UPDATE))]
    for name, use in uses:
        use()
        press_alt_f4(c)
        check_running(c, process, hwnd, f"Alt+F4 after the {name}")
    c.standin.wait_updates(2, PATIENCE)
    c.quit(process)
    process = c.start()
    c.standin.wait_updates(3, PATIENCE)
    c.desk.probe("post", TRAY_CLASS, str(WM_CLOSE), "0", "1", "0")
    try:
        code = process.wait(10)
    except subprocess.TimeoutExpired:
        raise Failure("the program still runs 10 s after a posted WM_CLOSE") from None
    if code != 0:
        raise Failure(f"the program ended with status {code} after a posted WM_CLOSE")


@marked("x86")
def stray_app_messages_leave_it_running(c):
    """Every message from WM_APP to WM_APP + 15, posted from another process to each
    top-level window of the program's process (as a program broadcasting its own private
    messages reaches them), leaves it running with its icon, and "Atualizar agora" still
    sends its request."""
    process, _, _ = c.start_updated()
    hwnd = tray_window(c)
    posted = c.desk.probe("postall", "velmora.exe", str(WM_APP), str(WM_APP + 15), "0", "0")
    if TRAY_CLASS not in posted["windows"]:
        raise Failure(f"the messages reached no window of class {TRAY_CLASS}: {posted!r}")
    print(f"   posted {posted['posted']} messages to the windows {posted['windows']!r}", flush=True)
    check_running(c, process, hwnd, "WM_APP to WM_APP + 15")
    c.desk.choose(c.icon, UPDATE)
    c.check_account_sent(c.standin.wait_updates(2, PATIENCE)[1])
    c.updated_status()
    c.quit(process)


@marked("x86")
def valid_config_updates_once(c):
    process, first, status = c.start_updated()
    c.check_account_sent(first)
    if c.desk.boxes():
        raise Failure("a message box opened although config.ini is valid")
    c.check_menu("after-update", status, checked=False)
    # The items' own tooltips are kept by the tray, never shown: rest the pointer on
    # "Atualizar agora" and on "Sair" in the open menu.
    frame = c.desk.open_menu(c.icon)
    left, top, right, bottom = frame
    for name, y in (("update", top + 37), ("quit", bottom - 10)):
        c.desk.move(((left + right) // 2, y))
        time.sleep(1.5)
        c.desk.screenshot(f"pointer-on-{name}")
        shown = [t for t in c.desk.tooltips() if t]
        if shown:
            raise Failure(f"a tooltip shows over the menu: {shown!r}")
    c.desk.move(RESTING_POINT)
    c.desk.close_menu(frame)
    if len(c.standin.updates()) != 1:
        raise Failure(f"{len(c.standin.updates())} requests at start-up, expected one")
    c.quit(process)


@marked("x86")
def update_now_sends_a_request(c):
    process, _, _ = c.start_updated()
    # The manual exchange hangs, so "Atualizando..." stays long enough to be seen.
    c.standin.behave(stall="before-head")
    c.desk.choose(c.icon, UPDATE)
    second = c.standin.wait_updates(2, PATIENCE)[1]
    c.check_account_sent(second)
    c.check_menu("updating", UPDATING, checked=False)
    c.quit(process)


@marked("x86")
def no_config_first_run(c):
    process = c.start()
    first = c.box(INSTRUCTIONS_TITLE)
    c.check_info_box(first, instructions_text(c.site))
    c.desk.screenshot("instructions")
    if os.path.exists(c.folder):
        raise Failure("the configuration folder exists before the instructions were closed")
    # The menu opens meanwhile, but its clicks are dropped: "Sair" does nothing.
    c.check_menu("during-guidance", NO_CONFIG, checked=False)
    c.desk.choose(c.icon, QUIT)
    c.desk.press_ok(first)
    second = c.box(CLOSING_TITLE)
    c.check_info_box(second, CLOSING_TEXT)
    c.desk.screenshot("closing")
    c.check_config(TEMPLATE, "config.ini is not the template")
    c.check_folder_opened()
    c.desk.press_ok(second)
    time.sleep(2)
    if process.poll() is not None:
        raise Failure("the program ended: a 'Sair' chosen during the guidance was taken")
    if c.standin.updates():
        raise Failure("an update ran without a valid configuration")
    c.check_menu("after-guidance", NO_CONFIG, checked=False)
    c.quit(process)


@marked("long")
def first_run_on_a_full_disk_leaves_no_config(c):
    """A first run whose template cannot be written (the configuration folder is a small
    file system of its own, full): the guidance runs, and no config.ini, whole or part,
    nor anything else the program made, is left. The next start, with room again, writes
    the 11-byte template."""
    os.makedirs(c.folder)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k,mode=0700", "velmora-full",
                              c.folder], capture_output=True, text=True)
    if mounted.returncode != 0:
        raise rig.Skip("a small file system cannot be mounted here (mount as root): "
                       + mounted.stderr.strip())
    try:
        filler = os.path.join(c.folder, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"\0" * 512) > 0:
                pass
        except OSError:
            pass  # full
        finally:
            os.close(fd)
        for number in (1, 2):
            process = c.start()
            c.desk.press_ok(c.box(INSTRUCTIONS_TITLE))
            closing = c.box(CLOSING_TITLE)
            c.check_folder_opened(number)
            left = sorted(os.listdir(c.folder))
            if number == 1 and left != ["filler"]:
                raise Failure(f"the folder holds {left!r} after a template write on a full disk")
            if number == 2:
                c.check_config(TEMPLATE, f"config.ini is not the template once there is room: {left!r}")
            c.desk.press_ok(closing)
            c.quit(process)
            if number == 1:
                os.remove(filler)  # room again
    finally:
        if subprocess.run(["umount", c.folder], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", c.folder], capture_output=True)


def invalid_config_kept_then_completed(c):
    invalid = b"id=abc\r\nsenha=12345\r\n"  # a password of 5 bytes
    c.write_config(invalid)
    process = c.start()
    c.desk.press_ok(c.box(INSTRUCTIONS_TITLE))
    closing = c.box(CLOSING_TITLE)
    c.check_folder_opened()
    c.check_config(invalid, "the invalid config.ini was changed")
    # The user completes the file while the closing box is open.
    c.write_config(VALID_CONFIG)
    c.desk.press_ok(closing)
    c.check_account_sent(c.standin.wait_updates(1, PATIENCE)[0])
    c.updated_status()
    c.quit(process)


@marked("long")
def autostart_toggles(c):
    process, _, status = c.start_updated()
    exe = INSTALLED
    c.check_menu("start", status, checked=False)
    steps = [
        # (what is done before the click, registry value expected after it, check mark)
        (None, f'"{exe}"', True),
        (None, None, False),
        # Written by someone else while the menu shows no check mark: the click removes it.
        (["add", RUN_KEY, "/v", "Velmora", "/d", "elsewhere", "/f"], None, False),
        # No Run key at all: the change fails, nothing is shown, the mark stays.
        (["delete", RUN_KEY, "/f"], None, False),
    ]
    for number, (before, value, checked) in enumerate(steps, 1):
        if before:
            code, _ = c.desk.wine("reg", *before)
            if code != 0:
                raise Failure(f"reg {before[0]} failed")
        c.desk.choose(c.icon, AUTOSTART)
        time.sleep(1)
        found = c.desk.reg_query(RUN_KEY, "Velmora")
        if found != value:
            raise Failure(f"step {number}: the Run value is {found!r}, expected {value!r}")
        if c.desk.boxes():
            raise Failure(f"step {number}: a message box opened")
        c.check_menu(f"step{number}", status, checked)
    c.quit(process)


@marked("long")
def open_site_and_folder(c):
    # Start with Windows already on as far as the Run value goes: the menu starts with
    # the check mark exactly when no mark of Windows' own switch disables it. Each mark
    # (type and data, or None for none) is tried at one start; the last start goes on.
    exe = c.install()
    code, _ = c.desk.wine("reg", "add", RUN_KEY, "/v", "Velmora", "/d", f'"{exe}"', "/f")
    if code != 0:
        raise Failure("could not write the Run value")
    time_of_change = "105c3a8e712fdb01"
    marks = [
        (("REG_BINARY", "03000000" + time_of_change), False),
        (("REG_BINARY", "07000000" + time_of_change), False),
        (("REG_BINARY", "02000000" + time_of_change), True),
        (("REG_BINARY", "03000000" + time_of_change[:-2]), True),  # 11 bytes: no mark
        (("REG_DWORD", "3"), True),
        (None, True),
    ]
    for number, (mark, checked) in enumerate(marks, 1):
        if mark:
            code, _ = c.desk.wine("reg", "add", APPROVED_KEY, "/v", "Velmora", "/t", mark[0],
                                  "/d", mark[1], "/f")
        else:
            code, _ = c.desk.wine("reg", "delete", APPROVED_KEY, "/v", "Velmora", "/f")
        if code != 0:
            raise Failure(f"could not place the mark {mark!r}")
        c.standin.reset()
        process, _, status = c.start_updated()
        if mark:
            try:
                c.check_menu(f"mark{number}", status, checked=checked, button=1)
            except Failure as e:
                raise Failure(f"with the mark {mark!r}: {e}") from None
            c.quit(process)
            if c.desk.reg_query(RUN_KEY, "Velmora") != f'"{exe}"':
                raise Failure(f"with the mark {mark!r} the Run value changed")
    c.check_menu("left-click", status, checked=True, button=1)
    c.check_menu("right-click", status, checked=True, button=3)
    c.desk.choose(c.icon, OPEN_SITE)
    requests = until(c.shell_requests, PATIENCE, "the site to be opened")
    if requests != [("open", c.site)]:
        raise Failure(f"shell requests {requests!r}, expected [('open', {c.site!r})]")
    c.desk.choose(c.icon, OPEN_FOLDER)
    c.check_folder_opened(count=2)
    c.check_config(VALID_CONFIG, "opening the folder changed config.ini")
    c.quit(process)


@marked("x86")
def quit_while_exchange_hangs(c):
    c.standin.behave(stall="before-head")
    c.write_config(VALID_CONFIG)
    process = c.start()
    c.standin.wait_updates(1, PATIENCE)
    c.tooltip(START_TOOLTIP)
    c.check_menu("loading", LOADING, checked=False)
    took = c.quit(process)
    print(f"   ended {took:.2f} s after 'Sair' with status 0", flush=True)
    if took > 3:
        raise Failure(f"the program took {took:.1f} s to end after 'Sair'")
    c.desk.screenshot("after-quit", (0, 728, 1024, 768))


@marked("x86")
def megabyte_page_keeps_the_menu_usable(c):
    """A page of a megabyte becomes the status line: the menu still opens, follows the
    keys and closes, whether the page came while it was open or before."""
    # The short period's next tick brings the page while the menu is open.
    c.write_config(VALID_CONFIG)
    process = c.start("shortperiod")
    c.standin.wait_updates(1, PATIENCE)
    page = {"body": "<p>" + "x" * 1017 + "</p>", "repeat": 1024}
    frame = c.desk.open_menu(c.icon)
    c.standin.behave(**page)
    c.standin.wait_updates(len(c.standin.updates()) + 1, PATIENCE)
    time.sleep(2)  # the page arrives and becomes the status line
    # Moving over the changed status line redraws it.
    c.desk.keys(frame, "Down", "Down", "Up")
    c.desk.close_menu(frame)
    c.tooltip(ERROR_TOOLTIP)
    frame = c.desk.open_menu(c.icon)
    c.desk.screenshot("megabyte-status", frame)
    c.desk.keys(frame, "Down")
    c.desk.close_menu(frame)
    c.quit(process)


def pixels(path):
    """A picture's pixels as rows of (r, g, b), through ImageMagick's PPM."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                          check=True).stdout
    fields = data.split(maxsplit=4)  # P6, width, height, maximum, pixels
    width, height = int(fields[1]), int(fields[2])
    raw = fields[4]
    return [[tuple(raw[3 * (y * width + x):3 * (y * width + x) + 3]) for x in range(width)]
            for y in range(height)]


def first_line_ink(rows):
    """The first text line of a menu picture: its rows (the first run of rows, from the
    top, that hold text: another colour than the menu's own, the commonest, in a row that
    is not one of a frame or a separator, another colour nearly across) and, in them, the
    columns that hold another colour."""
    counts = collections.Counter(p for row in rows for p in row)
    ground = counts.most_common(1)[0][0]
    inner = [row[4:-4] for row in rows]
    inked = [y for y, row in enumerate(inner)
             if any(p != ground for p in row) and row.count(ground) > len(row) // 10]
    if not inked:
        raise Failure("the menu picture holds no text")
    top = bottom = inked[0]
    while bottom + 1 in inked:
        bottom += 1
    columns = [x for x in range(4, len(rows[0]) - 4)
               if any(rows[y][x] != ground for y in range(top, bottom + 1))]
    return top, bottom, columns


def long_answer_keeps_the_time_in_view(c):
    """An answer of 1,000 characters on one line, far wider than the screen as a status
    line: the open menu lies inside the screen, and its first line ends with the
    exchange's time, as a reference menu whose status line is that time alone shows it
    (the last pixels of text on the line, compared pixel for pixel)."""
    process, _, _ = c.start_updated()
    c.standin.behave(body="".join(chr(ord("a") + i % 26) for i in range(1000)))
    c.desk.choose(c.icon, UPDATE)
    at = c.standin.wait_updates(2, PATIENCE)[1]["at"]
    c.tooltip(ERROR_TOOLTIP)
    frame = c.desk.open_menu(c.icon)
    actual = c.desk.screenshot("long-answer-menu", frame)
    c.desk.close_menu(frame)
    width, height = DESKTOP_SIZE
    left, top, right, bottom = frame
    print(f"   the menu's frame: {frame!r} on a {width}x{height} screen", flush=True)
    if left < 0 or top < 0 or right > width or bottom > height:
        raise Failure(f"the menu {frame!r} does not fit the {width}x{height} screen")
    for moment in (at, at + 1):
        shown = time.strftime("(%H:%M:%S)", time.localtime(moment))
        if line_shows(c, actual, shown, at_end=True):
            return c.quit(process)
    raise Failure(f"the menu's first line does not end with the exchange's time "
                  f"(see {os.path.basename(actual)})")


def line_shows(c, actual, text, at_end):
    """Whether the first line of the menu pictured in `actual` begins (or, `at_end`,
    ends) with `text`: its first (last) pixels of text are, pixel for pixel, those of a
    reference menu that the probe shows at the same place with `text` as its status line."""
    got = pixels(actual)
    line_top, line_bottom, columns = first_line_ink(got)
    reference = c.desk.start(c.probe_exe, "menu", str(c.icon[0]), str(c.icon[1]),
                             REFERENCE_HOLD, *menu_entries(c.host, text, False))
    ref_frame = until(c.desk.menus, PATIENCE, "the reference menu")[0]["frame"]
    time.sleep(0.5)
    expected = c.desk.screenshot("line-expected", ref_frame)
    c.desk.close_menu(ref_frame)
    reference.wait(PATIENCE)
    want = pixels(expected)
    ref_top, ref_bottom, ref_columns = first_line_ink(want)
    span = ref_columns[-1] - ref_columns[0] + 1
    start = columns[-1] - span + 1 if at_end else columns[0]
    # The items lie at the same heights in both; the line's other letters may reach
    # higher or lower than the text's, so the text's rows are compared.
    return line_top <= ref_top and ref_bottom <= line_bottom and all(
        got[y][start + x] == want[y][ref_columns[0] + x]
        for y in range(ref_top, ref_bottom + 1) for x in range(span))


def check_menu_at(c, name, status, at, checked=False):
    """check_menu for a status line that ends in the time of an exchange whose request
    reached the stand-in at `at` (its wall clock): the answer is read within the second
    or the next one."""
    tried = []
    for moment in (at, at + 1):
        text = status.replace("%s", time.strftime("%H:%M:%S", time.localtime(moment)))
        if text in tried:
            continue
        tried.append(text)
        try:
            c.check_menu(name, text, checked)
            return
        except Failure as e:
            failure = e
    raise failure


def control_bytes_in_the_answer(c):
    """Answers that hold bytes a menu item cannot hold (a NUL, other C0 controls, DEL):
    each ends in its failure, with the exchange's time, in the status line as in the
    tooltip; the bytes show as U+FFFD. A status line that kept "IP atualizado" (or
    "Atualizando...") would contradict the tooltip."""
    answers = [
        ("nul-after", "er03\0", "er03\ufffd"),
        ("nul-inside", "ok\x0001", "ok\ufffd01"),
        ("controls", "er\x01\t\x1b\x7f04", "er\ufffd\ufffd\ufffd\ufffd04"),
    ]
    process, _, _ = c.start_updated()
    for number, (name, body, shown) in enumerate(answers, 2):
        c.standin.behave(body=body)
        c.desk.choose(c.icon, UPDATE)
        asked = c.standin.wait_updates(number, PATIENCE)[number - 1]["at"]
        time.sleep(1.5)  # the answer arrives and is shown
        c.tooltip(ERROR_TOOLTIP)
        check_menu_at(c, name, f"Erro: Resposta desconhecida: {shown} (%s)", asked)
        print(f"   {name}: the status line shows the failure with its time", flush=True)
    if process.poll() is not None:
        raise Failure(f"the program ended (status {process.returncode})")
    c.quit(process)


@marked("x86")
def gigabyte_config_is_refused(c):
    """A config.ini of four gigabytes (a valid account, then a hole) is not read whole: it
    is a file that cannot be read, so the first-run guidance runs, the file stays as it
    was, "Atualizar agora" shows "Sem configuracao valida", and the program's peak resident
    memory stays under 100 MiB throughout. Nor is memory set aside for it, even untouched
    (which Wine never makes resident): the peak of the program's address space (VmPeak)
    stays within 512 MiB of its size at each look. The file is larger than the address
    space that Wine keeps reserved in advance, inside which a reservation would not grow
    the process's size."""
    bound_mib = 100
    space_bound_mib = 512
    size = 4 << 30
    c.write_config(VALID_CONFIG)
    os.truncate(c.config, size)
    def check_peak():
        peak, space_peak, space = c.memory("VmHWM", "VmPeak", "VmSize")
        if peak > bound_mib:
            raise Failure(f"peak resident memory {peak:.0f} MiB, more than {bound_mib} MiB")
        if space_peak - space > space_bound_mib:
            raise Failure(f"the address space peaked at {space_peak:.0f} MiB, {space_peak - space:.0f} "
                          f"MiB above its size now ({space:.0f} MiB): memory was set aside for "
                          "config.ini")
        return peak

    process = c.start()
    try:
        first = c.box(INSTRUCTIONS_TITLE)
    finally:
        check_peak()  # the telling fault when the file was read whole
    c.check_menu("during-guidance", NO_CONFIG, checked=False)
    c.desk.press_ok(first)
    closing = c.box(CLOSING_TITLE)
    c.check_folder_opened()
    c.desk.press_ok(closing)
    time.sleep(2)
    if c.standin.updates():
        raise Failure("an update ran with the account of a config.ini of four gigabytes")
    c.desk.choose(c.icon, UPDATE)
    time.sleep(2)
    c.check_menu("after-update-now", "Sem configuracao valida", checked=False)
    print(f"   peak resident memory {check_peak():.0f} MiB", flush=True)
    if os.path.getsize(c.config) != size:
        raise Failure("config.ini changed size")
    with open(c.config, "rb") as f:
        if f.read(len(VALID_CONFIG)) != VALID_CONFIG:
            raise Failure("config.ini changed")
    if c.standin.updates():
        raise Failure("an update ran with the account of a config.ini of four gigabytes")
    c.quit(process)


# The DLLs that velmora.exe loads at run time, after its start, on its way to an update
# (WINEDEBUG=+loaddll shows them): winhttp.dll, and those that Wine's winhttp and its
# helpers load in turn, statically, through delay-loaded imports or by name. A DLL that
# is not a KnownDLL is looked for in the program's folder first unless the process
# restricts its search, and WINEDLLOVERRIDES="<name>=n,b" makes Wine do that too. Not
# planted: what is loaded before the program's first instruction, that is its load-time
# imports, all KnownDLLs (the import-table test holds that), and what they import in
# turn, which Windows takes from System32 whatever lies beside the program; and imm32,
# version and uxtheme, which Wine's own libraries load from the program's folder at
# start-up, before any of the program's code runs, where Windows takes them from
# System32 (imm32 is a KnownDLL).
RUN_TIME_DLLS = ("winhttp", "ws2_32", "jsproxy", "rpcrt4", "combase", "ole32", "oleaut32",
                 "bcrypt", "crypt32", "secur32", "kerberos", "msv1_0", "dnsapi", "nsi",
                 "iphlpapi", "netapi32", "schannel", "rsaenh")


@marked("x86")
def planted_dlls_stay_unloaded(c):
    """A DLL that leaves a mark when loaded lies beside the program under each of those
    names, all with Wine told to look in the program's folder first: none of them is
    loaded, and the program still updates."""
    folder = os.path.join(c.desk.prefix, "drive_c", "Velmora")
    marks = os.path.join(c.desk.prefix, "drive_c", "marks")
    os.makedirs(folder, exist_ok=True)
    os.makedirs(marks)
    for name in RUN_TIME_DLLS:
        shutil.copyfile(c.planted, os.path.join(folder, name + ".dll"))
    c.write_config(VALID_CONFIG)
    overrides = "mscoree,mshtml=;" + ",".join(RUN_TIME_DLLS) + "=n,b"
    process = c.start(env={"WINEDLLOVERRIDES": overrides, "VELMORA_PLANTED_MARKS": "C:\\marks"})
    try:
        first = c.standin.wait_updates(1, PATIENCE)[0]
    except Failure:
        raise Failure("no update came; planted DLLs loaded from the program's folder: "
                      f"{sorted(os.listdir(marks))}") from None
    c.check_account_sent(first)
    c.updated_status()
    loaded = sorted(os.listdir(marks))
    if loaded:
        raise Failure(f"planted DLLs were loaded from the program's folder: {loaded}")
    c.quit(process)


def flood_ends_in_time(c, behaviour, what):
    """An answer that would flood memory: its outcome shows at the body's end or at the
    exchange's limit, whichever comes first, the program holds little more memory than
    before, and "Sair" still ends it at once."""
    process, _, _ = c.start_updated()
    before = c.peak_memory()
    c.standin.behave(**behaviour)
    c.desk.choose(c.icon, UPDATE)
    asked = c.standin.wait_updates(2, PATIENCE)[1]["at"]
    # The tooltip shows its text when the pointer comes to rest on the icon and hides
    # after a while: the pointer comes to the icon afresh each time.
    looks = []  # (when the pointer came to the icon, the text that showed)

    def outcome_shown():
        rested = []
        try:
            text = c.desk.hover_tooltip(c.icon, timeout=3, rested=rested)
        except Failure:
            return False  # no tooltip showed: nothing learnt
        looks.append((rested[0], text))
        return text == ERROR_TOOLTIP

    until(outcome_shown, c.limit + 15, "the outcome in the tooltip", interval=0)
    took = time.time() - asked  # the stand-in records requests in wall-clock time
    # Each look at the tooltip is a Wine process of its own, a second or more on a busy
    # machine, so the look that finds the outcome says little about when it came. A look
    # that found another text says it had not come yet when the pointer came to the
    # icon: the latest such moment is what the limit is held against.
    not_yet = max((at - asked for at, text in looks if text != ERROR_TOOLTIP), default=0.0)
    peak = c.peak_memory()
    print(f"   {what}: the outcome showed by {took:.1f} s after the request, and was not there "
          f"yet at {not_yet:.1f} s; peak resident memory {before:.0f} MiB before, "
          f"{peak:.0f} MiB after", flush=True)
    if not_yet > c.limit + 2:
        raise Failure(f"{what}: the outcome had not shown {not_yet:.1f} s after the request, "
                      f"past the {c.limit} s limit")
    if peak - before > 64:
        raise Failure(f"{what}: peak resident memory grew by {peak - before:.0f} MiB")
    took = c.quit(process)
    if took > 3:
        raise Failure(f"{what}: the program took {took:.1f} s to end after 'Sair'")


@marked("x86")
def endless_body(c):
    # 4 GiB, far more than loopback carries within the limit here.
    flood_ends_in_time(c, {"body": "<p>" + "x" * 65529 + "</p>", "repeat": 65536},
                       "a 4 GiB body")


def gzip_bomb(c):
    # 4 MiB on the wire, 4 GiB of zeros decoded.
    flood_ends_in_time(c, {"zeros": 4096}, "a gzip bomb")


def second_copy_has_its_own_icon(c):
    c.write_config(VALID_CONFIG)
    first = c.start(slot=0)
    c.standin.wait_updates(1, PATIENCE)
    first_icon = c.icon
    second = c.start(slot=1)
    c.standin.wait_updates(2, PATIENCE)
    c.desk.screenshot("two-icons", (0, 728, 1024, 768))
    for name, icon in (("first", first_icon), ("second", c.icon)):
        tip = c.desk.hover_tooltip(icon)
        if not tip.startswith(f"Velmora {EM} IP atualizado as "):
            raise Failure(f"the {name} icon's tooltip is {tip!r}")
    # Each icon quits its own copy; the other one keeps running.
    c.quit(second)
    if first.poll() is not None:
        raise Failure("quitting the second copy ended the first one too")
    c.icon = first_icon
    c.quit(first)


def periodic_updates_on_time(c, period):
    # Without a valid file the timer starts after the guidance; the file is completed
    # as the closing box is closed, so the first tick finds it and later ticks use it.
    process = c.start("shortperiod")
    c.desk.press_ok(c.box(INSTRUCTIONS_TITLE))
    # The timer starts just after the closing box goes, so no earlier than this click.
    timer_started = c.desk.press_ok(c.box(CLOSING_TITLE))
    c.write_config(VALID_CONFIG)
    # When the file was whole, from the click. On a busy machine the box takes seconds to
    # go and this can come after the first tick, which then finds no valid file: the
    # first request comes at the first tick after the write, at the latest.
    written = time.time() - timer_started
    last_tick = max(1, math.ceil(written / period))
    if c.standin.updates():
        raise Failure("an update ran before the first tick")
    updates = c.standin.wait_updates(4, 4 * period + 15)[:4]
    for request in updates:
        c.check_account_sent(request)
    times = [r["at"] for r in updates]
    first = times[0] - timer_started
    gaps = [round(b - a, 2) for a, b in zip(times, times[1:])]
    # A request reaches the stand-in a little after its tick; the process's first
    # exchange takes up to a few seconds longer under Wine (its TLS set-up), so the
    # first tick is bounded loosely and the rhythm is judged from the later ones.
    print(f"   first periodic update {first:.2f} s after the timer, then gaps of {gaps} s",
          flush=True)
    if not period - 0.1 <= first <= last_tick * period + 3:
        raise Failure(f"the first periodic update came {first:.2f} s after the timer "
                      f"started, expected {period} s (the file was written after "
                      f"{written:.2f} s)")
    if not all(abs(g - period) <= 0.75 for g in gaps[1:]) or gaps[0] > period + 0.75:
        raise Failure(f"gaps between periodic updates {gaps} s, expected {period} s each")
    c.updated_status()
    c.quit(process)


def real_period(c):
    # The shipped program and its real 600-second period, timed once for real. Not part
    # of the default run (it takes over ten minutes): `--only real_period`.
    c.write_config(VALID_CONFIG)
    process = c.start()
    initial = c.standin.wait_updates(1, 30)[0]
    second = c.standin.wait_updates(2, 600 + 60)[1]
    gap = second["at"] - initial["at"]
    print(f"   the first periodic update came {gap:.2f} s after the initial one", flush=True)
    # The timer starts right after the initial update has been started. That request
    # reaches the stand-in a little later (a process's first exchange sets up TLS), the
    # periodic one a little after its tick, so the gap is the period give or take those.
    if not 597 <= gap <= 603:
        raise Failure(f"the first periodic update came {gap:.2f} s after the initial one, "
                      "expected 600 s")
    c.updated_status()
    c.quit(process)


# Cases run only when named with --only.
EXTRA_CASES = [("real_period", real_period)]


def all_cases(period):
    return [
        ("valid_config_updates_once", valid_config_updates_once),
        ("update_now_sends_a_request", update_now_sends_a_request),
        ("no_config_first_run", no_config_first_run),
        ("invalid_config_kept_then_completed", invalid_config_kept_then_completed),
        ("autostart_toggles", autostart_toggles),
        ("open_site_and_folder", open_site_and_folder),
        ("quit_while_exchange_hangs", quit_while_exchange_hangs),
        ("second_copy_has_its_own_icon", second_copy_has_its_own_icon),
        ("megabyte_page_keeps_the_menu_usable", megabyte_page_keeps_the_menu_usable),
        ("control_bytes_in_the_answer", control_bytes_in_the_answer),
        ("gigabyte_config_is_refused", gigabyte_config_is_refused),
        ("planted_dlls_stay_unloaded", planted_dlls_stay_unloaded),
        ("endless_body", endless_body),
        ("gzip_bomb", gzip_bomb),
        ("periodic_updates_on_time", lambda c: periodic_updates_on_time(c, period)),
        ("end_of_session_by_its_forms", end_of_session_by_its_forms),
        ("close_request_ends_at_once", close_request_ends_at_once),
        ("exit_runs_no_detach_code", exit_runs_no_detach_code),
        ("resume_with_no_tick_due_sends_nothing", resume_with_no_tick_due_sends_nothing),
        ("alt_f4_leaves_the_program_running", alt_f4_leaves_the_program_running),
        ("stray_app_messages_leave_it_running", stray_app_messages_leave_it_running),
        ("posted_commands_are_no_clicks", posted_commands_are_no_clicks),
        ("long_answer_keeps_the_time_in_view", long_answer_keeps_the_time_in_view),
        ("first_run_on_a_full_disk_leaves_no_config", first_run_on_a_full_disk_leaves_no_config),
    ]

