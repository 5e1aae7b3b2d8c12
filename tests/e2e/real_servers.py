"""End-to-end cases against real servers from Debian: velmora.exe talks to nginx in the
service's place, through Squid as the user's proxy (run_e2e.py --cases real_servers).

Squid takes the program's CONNECT to the service's host and port 443 and tunnels it to
nginx's loopback port (nothing else: no cache, no other host or port); nginx answers
with the stand-in's certificate, whose CA the prefix trusts. One nginx answers in the
way that the files in its `answer` folder choose, so that one run of the program meets
them all, one click of "Atualizar agora" each.

Where nginx answers otherwise than the stand-in for the same case, the case's comment
says how, and which of the two forms Windows' own WinHTTP would meet from a real
service: nginx's (a real service is a web server like it)."""

import base64
import os
import re
import ssl
import time
import urllib.request

from cases import ACCOUNT_ID, ACCOUNT_KEY, ERROR_TOOLTIP, UPDATE, VALID_CONFIG, EM, line_shows
from desk import PATIENCE, Failure, rig, until

# Idle keep-alive connections are closed by nginx after this many seconds: far more than
# the two updates chosen one after another take to reach it, even when every core is busy
# and each look at the desk is a Wine process that takes seconds.
KEEPALIVE = 30
# The answers that nginx can be switched to, besides its plain "ok01".
ANSWERS = ("gzip", "error", "hops3", "hops10")
USER, PASSWORD = "agente", "Pr0xy:s3nha"

SUCCESS_PREFIX = f"Velmora {EM} IP atualizado as "
NO_CONNECTION = "Erro: Sem conexão com o servidor ({})"
UNKNOWN = "Erro: Resposta desconhecida: {} ({})"
# The servers of this run, started by servers().
RUNNING = {}


def nginx_server_block():
    hops = "\n".join(f"        location = /hop/{n} {{ return 302 /hop/{n - 1}; }}"
                     for n in range(1, 10))
    switches = "\n".join(f"            if (-f {{root}}/answer/{a}) {{ rewrite ^ /{a} last; }}"
                         for a in ANSWERS)
    return f"""\
        keepalive_timeout {KEEPALIVE}s;
        port_in_redirect off;
        location = /atz.php {{
{switches}
            return 200 "ok01";
        }}
        location = /gzip {{
            gzip on;
            gzip_types text/plain;
            gzip_min_length 0;
            try_files /gzip.txt =404;
        }}
        location = /error {{ return 500; }}
        location = /hops3 {{ return 302 /hop/2; }}
        location = /hops10 {{ return 302 /hop/9; }}
{hops}
        location = /hop/0 {{ return 200 "ok01"; }}
"""


def servers(held, work, standin, host):
    """nginx with the service's certificate, and Squid sending the service's host to it;
    both stopped by `held` at the end of the run."""
    cert, key = standin.certificate
    nginx = held.enter_context(rig.Nginx(cert, key, nginx_server_block()))
    with open(os.path.join(nginx.root, "gzip.txt"), "w") as f:
        f.write("ok01\r\n")
    os.makedirs(os.path.join(nginx.root, "answer"))
    squid = held.enter_context(rig.Squid({f"{host}:443": nginx.port}, {USER: PASSWORD}))
    RUNNING.update(nginx=nginx, squid=squid, ca=os.path.join(standin.state_dir, "ca.pem"))
    return {}


def page(path):
    """The body nginx sends anyone at `path`, trimmed: what the program takes as the code."""
    nginx = RUNNING["nginx"]
    context = ssl.create_default_context(cafile=RUNNING["ca"])
    try:
        urllib.request.urlopen(f"https://localhost:{nginx.port}{path}", context=context, timeout=10)
    except urllib.error.HTTPError as e:
        return e.read().decode("utf-8").strip()
    raise Failure(f"nginx answered {path} without an error")


def answer(nginx, which=None):
    """Switches nginx's answer at /atz.php (None: the plain "ok01")."""
    folder = os.path.join(nginx.root, "answer")
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    if which:
        open(os.path.join(folder, which), "w").close()


class Outcome:
    """What the program shows after an update: the tooltip, read afresh."""

    def __init__(self, c):
        self.c = c
        self.last = None

    def wait(self, success, timeout=PATIENCE):
        """Waits until the tooltip shows a success (a time other than the last one shown)
        or the failure, as expected; returns the tooltip."""
        def shown():
            try:
                tip = self.c.desk.hover_tooltip(self.c.icon, timeout=3)
            except Failure:
                return None
            if success:
                return tip if tip.startswith(SUCCESS_PREFIX) and tip != self.last else None
            return tip if tip == ERROR_TOOLTIP else None

        try:
            tip = until(shown, timeout, "the outcome in the tooltip", interval=0)
        except Failure:
            raise Failure(f"the tooltip shows {self.c.desk.tooltips()!r}, expected "
                          + ("a new success" if success else repr(ERROR_TOOLTIP))) from None
        self.last = tip
        return tip


def served(nginx, before, count, timeout=25):
    """The requests nginx served after the first `before`, once there are `count`."""
    return until(lambda: (lambda r: r if len(r) >= count else None)(nginx.requests()[before:]),
                 timeout, f"{count} request(s) at nginx")


def check_served(step, got, expected):
    """`expected`: (uri, status) of each request, in order."""
    seen = [(r["uri"], r["status"]) for r in got]
    if seen != expected:
        raise Failure(f"{step}: nginx served {seen!r}, expected {expected!r}")
    first = got[0]
    if first["arg_I"] != ACCOUNT_ID:
        raise Failure(f"{step}: the request at nginx carries the ID {first['arg_I']!r}")
    if not first["http_user_agent"].startswith("Velmora/"):
        raise Failure(f"{step}: User-Agent {first['http_user_agent']!r}")


def nginx_in_the_service_place(c):
    """One run of the program through Squid's open port, one update for each answer:

    | step | nginx answers | outcome |
    |---|---|---|
    | start | 200 "ok01" | success |
    | gzip | 200, gzip, chunked | success (decoded) |
    | error page | 500 with nginx's own HTML page | failure |
    | redirects | 302 three times, absolute Location, then "ok01" | success |
    | ten redirects | 302 ten times | failure at the tenth |
    | reuse | "ok01" on the connection kept open | success |
    | idle close | "ok01", after nginx closed the idle connection | success, new connection |
    """
    nginx, squid = RUNNING["nginx"], RUNNING["squid"]
    answer(nginx)
    c.write_config(VALID_CONFIG)
    process = c.start(env={"HTTPS_PROXY": squid.url()})
    outcome = Outcome(c)
    got = served(nginx, 0, 1)
    check_served("start", got, [("/atz.php", "200")])
    outcome.wait(success=True)

    # The stand-in sends its gzip body whole with a Content-Length; nginx compresses as
    # it sends, in chunks, as a real service's server does: Windows meets nginx's form.
    # Its 500 page is nginx's own HTML, the stand-in's whatever the case gives; both are
    # a body like any other. Its redirects name an absolute Location and carry a small
    # HTML body, the stand-in's a relative one and none: Windows meets nginx's form. The
    # program leaves that body unread, and here each hop comes on a connection of its own
    # (the step's line says on how many).
    steps = [
        ("gzip", "gzip", True, [("/gzip.txt", "200")]),
        ("error page", "error", False, [("/error", "500")]),
        ("redirects", "hops3", True,
         [("/hops3", "302"), ("/hop/2", "302"), ("/hop/1", "302"), ("/hop/0", "200")]),
        ("ten redirects", "hops10", False,
         [("/hops10", "302")] + [(f"/hop/{n}", "302") for n in range(9, 0, -1)]),
    ]
    for step, which, success, expected in steps:
        answer(nginx, which)
        before = len(nginx.requests())
        time.sleep(1.1)  # a success shows a new time
        c.desk.choose(c.icon, UPDATE)
        got = served(nginx, before, len(expected))
        outcome.wait(success)
        time.sleep(1)  # nothing more arrives
        check_served(step, nginx.requests()[before:], expected)
        if which == "gzip" and (got[0]["sent_http_content_encoding"] != "gzip" or
                                got[0]["sent_http_transfer_encoding"] != "chunked"):
            raise Failure(f"gzip: nginx sent {got[0]!r}, expected gzip in chunks")
        if which == "hops3" and got[0]["sent_http_location"] != f"https://{c.host}/hop/2":
            raise Failure(f"redirects: Location {got[0]['sent_http_location']!r}")
        last = float(nginx.requests()[-1]["msec"])
        if which == "error":  # the page, its middle cut where the line is wider than the screen
            # Its line breaks are control bytes, which the menu shows as U+FFFD.
            shown = re.sub("[\x00-\x1f\x7f]", "\ufffd", page("/error"))
            check_page_status(c, last, UNKNOWN.format(shown, "%s"))
        elif which == "hops10":
            check_failure_status(c, last)
        connections = len({r["connection"] for r in nginx.requests()[before:][:len(expected)]})
        print(f"   {step}: {outcome.last} ({len(expected)} request(s) on {connections} "
              "connection(s))", flush=True)

    # Keep-alive: the next update within nginx's idle limit goes on the connection kept
    # open; after the limit nginx has closed it, and the update after that opens a new
    # one and succeeds. (The stand-in closes an idle connection only after a minute.)
    answer(nginx)
    before = len(nginx.requests())
    c.desk.choose(c.icon, UPDATE)
    warm = served(nginx, before, 1)[0]
    outcome.wait(success=True)
    time.sleep(1.1)
    c.desk.choose(c.icon, UPDATE)
    reused = served(nginx, before + 1, 1)[0]
    outcome.wait(success=True)
    if reused["connection"] != warm["connection"]:
        gap = float(reused["msec"]) - float(warm["msec"])
        raise Failure(f"the update {gap:.1f} s after another (nginx keeps an idle connection "
                      f"{KEEPALIVE} s) came on a new connection ({warm['connection']} then "
                      f"{reused['connection']}): nothing was kept")
    time.sleep(KEEPALIVE + 2)
    c.desk.choose(c.icon, UPDATE)
    fresh = served(nginx, before + 2, 1)[0]
    outcome.wait(success=True)
    if fresh["connection"] == reused["connection"]:
        raise Failure("nginx served the update after its idle limit on the old connection")
    print(f"   keep-alive: connection {warm['connection']} reused "
          f"(request {reused['connection_requests']}), closed by nginx while idle, then "
          f"connection {fresh['connection']}: {outcome.last}", flush=True)
    c.quit(process)
    # Squid writes a tunnel's line when it ends: every one led to nginx.
    tunnels = until(lambda: [e for e in squid.connects() if e["method"] == "CONNECT"], PATIENCE,
                    "Squid's log of the tunnels")
    to_nginx = ("TCP_TUNNEL/200", f"127.0.0.1:{nginx.port}")
    if {(e["result"], e["target"]) for e in tunnels} != {to_nginx}:
        raise Failure(f"Squid's log shows {tunnels!r}, expected tunnels to nginx only")
    print(f"   Squid: {len(tunnels)} tunnel(s) to nginx", flush=True)


def run_once(c, proxy, no_proxy=None, before_quit=None):
    """Starts the program with these proxy variables, waits for its first outcome
    (calls `before_quit` with Squid's new log entries then) and ends it; returns the
    tooltip and Squid's new log entries, those of the tunnels that the end closed
    included."""
    squid = RUNNING["squid"]
    before = len(squid.connects())
    env = {"HTTPS_PROXY": proxy}
    if no_proxy is not None:
        env["NO_PROXY"] = no_proxy
    process = c.start(env=env)
    def outcome():
        # A look that finds no tooltip yet (the icon not there yet, or a busy machine) is
        # one more look, as in Tooltips.wait.
        try:
            tip = c.desk.hover_tooltip(c.icon, timeout=3)
        except Failure:
            return None
        return tip if tip.startswith(SUCCESS_PREFIX) or tip == ERROR_TOOLTIP else None
    tip = until(outcome, PATIENCE, "the first outcome in the tooltip", interval=0)
    if before_quit:
        before_quit(squid.connects()[before:])
    c.quit(process)
    time.sleep(1)  # Squid writes a tunnel's line as it ends
    return tip, squid.connects()[before:]


def no_proxy_goes_around_squid(c):
    """NO_PROXY naming the service's host sends the exchange direct (no CONNECT reaches
    Squid; the host has no address here, so it fails); naming another host, it goes
    through Squid to nginx and succeeds."""
    squid = RUNNING["squid"]
    answer(RUNNING["nginx"])
    c.write_config(VALID_CONFIG)
    rows = [
        ("the service's host", c.host, False, []),
        ("the host in capitals, among others", f"example.org, {c.host.upper()}", False, []),
        ("another host", "example.org", True, ["TCP_TUNNEL/200"]),
    ]
    for name, no_proxy, success, squid_saw in rows:
        tip, entries = run_once(c, squid.url(), no_proxy)
        results = [e["result"] for e in entries if e["method"] == "CONNECT"]
        if tip.startswith(SUCCESS_PREFIX) != success or results != squid_saw:
            raise Failure(f"NO_PROXY {name}: tooltip {tip!r}, Squid saw {results!r}; expected "
                          f"{'a success' if success else 'the failure'} and {squid_saw!r}")
        print(f"   NO_PROXY={no_proxy!r}: {tip}; Squid saw {results}", flush=True)


def check_no_password(*servers):
    secrets = [PASSWORD, base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode(),
               ACCOUNT_KEY]
    for server in servers:
        for line in server.logs():
            if any(s in line for s in secrets):
                raise Failure(f"a line of {server.name}'s logs holds a password or the Basic "
                              "credentials")


def check_page_status(c, ended_at, line):
    """The menu's status line is `line` ("%s" its time, that of the exchange's end or the
    next second): whole where it fits the screen, else cut in its middle, so that it
    begins with its first 36 characters and ends with its last 18, the time among them."""
    frame = c.desk.open_menu(c.icon)
    actual = c.desk.screenshot("page-menu", frame)
    c.desk.close_menu(frame)
    for second in (ended_at, ended_at + 1):
        whole = line.replace("%s", time.strftime("%H:%M:%S", time.localtime(second)))
        if line_shows(c, actual, whole[:36], at_end=False) and line_shows(
                c, actual, whole[-18:], at_end=True):
            return
    raise Failure(f"the status line is not {line!r} (see {os.path.basename(actual)})")


def check_failure_status(c, ended_at, status=NO_CONNECTION.format):
    """The menu's status line is the failed exchange's, with the time the exchange ended:
    the second in which the server's last word came (`ended_at`), or the next."""
    for second in (ended_at, ended_at + 1):
        status_line = status(time.strftime("%H:%M:%S", time.localtime(second)))
        try:
            c.check_menu("failure", status_line, checked=False)
            return
        except Failure as e:
            failure = e
    raise failure


def squid_credentials(c):
    """Squid's guarded port demands Basic credentials. Wrong ones in HTTPS_PROXY: the
    failed exchange's status line, and Squid logs the refusal; the password is in no line
    Squid or nginx writes. The right ones: accepted, where the platform passes Squid's 407 on."""
    squid = RUNNING["squid"]
    answer(RUNNING["nginx"])
    c.write_config(VALID_CONFIG)
    def refused(entries):
        if [e["result"] for e in entries] != ["TCP_DENIED/407"]:
            raise Failure(f"wrong credentials: Squid logged {entries!r}, expected one 407")
        check_failure_status(c, entries[-1]["at"])

    tip, _ = run_once(c, squid.url(squid.guarded_port, USER, "errada"), before_quit=refused)
    if tip != ERROR_TOOLTIP:
        raise Failure(f"wrong credentials: tooltip {tip!r}")

    encoded = "".join(f"%{b:02X}" if chr(b) in ":@%" else chr(b) for b in PASSWORD.encode())
    tip, entries = run_once(c, squid.url(squid.guarded_port, USER, encoded))
    check_no_password(squid, RUNNING["nginx"])
    results = [(e["result"], e["user"]) for e in entries]
    if results == [("TCP_DENIED/407", "-")] and tip == ERROR_TOOLTIP:
        # Wine 8's WinHTTP reads Squid's 407 to the CONNECT and goes on with the TLS
        # handshake in the refused tunnel (WINEDEBUG=+winhttp: read_reply ... status
        # code ["407"], then netconn_secure_connect: Failed to initialize security
        # context); the program never receives the 407, so its answer never runs.
        raise rig.Skip("Wine's WinHTTP hands no 407 answer to CONNECT back to the program "
                       "(Squid logged one CONNECT, refused with 407, without credentials): "
                       "accepted credentials cannot be shown here")
    if results != [("TCP_DENIED/407", "-"), ("TCP_TUNNEL/200", USER)] or \
            not tip.startswith(SUCCESS_PREFIX):
        raise Failure(f"right credentials: tooltip {tip!r}, Squid logged {results!r}, expected "
                      "a 407 and then a tunnel for the user")


def all_cases(period):
    return [
        ("nginx_in_the_service_place", nginx_in_the_service_place),
        ("no_proxy_goes_around_squid", no_proxy_goes_around_squid),
        ("squid_credentials", squid_credentials),
    ]
