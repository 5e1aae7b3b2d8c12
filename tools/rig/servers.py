"""Real servers from Debian for the tests: nginx in the service's place and Squid as the
user's proxy. Each runs in the foreground with its configuration, logs and pid file in a
temporary folder of its own, listens on a free loopback port, and is stopped by its
process id."""

import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

from .process import stop


def system_program(name):
    """A system program by its name, also where /usr/sbin is not on PATH (a user's)."""
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin") or name


START_LIMIT = 15  # seconds a server may take to listen


def free_port():
    """A loopback port on which nothing listens now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class _Server:
    """A server process of ours in a temporary folder of its own (which the user that
    the server's workers run as can reach, as the caller's may not be): started, waited
    for until it listens, stopped, its folder removed."""

    name = "server"

    def _make_folder(self):
        self.folder = tempfile.mkdtemp(prefix=f"velmora-{self.name}-")
        os.chmod(self.folder, 0o755)
        return self.folder

    def _start(self, args, folder):
        self.output = os.path.join(folder, f"{self.name}.out")
        with open(self.output, "wb") as out:
            self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT, cwd=folder)
        end = time.monotonic() + START_LIMIT
        while not _listening(self.port):
            if self.process.poll() is not None or time.monotonic() >= end:
                why = self.tail()
                self.stop()
                raise RuntimeError(f"{self.name} did not start:\n{why}")
            time.sleep(0.1)

    def tail(self):
        with open(self.output, encoding="utf-8", errors="replace") as f:
            return f.read()[-4000:]

    def lines(self, log):
        try:
            with open(os.path.join(self.folder, log), encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def logs(self):
        """Every line of every log the server wrote into its folder (its configuration and
        other files it was given excepted)."""
        text = []
        for name in sorted(os.listdir(self.folder)):
            if name.endswith((".log", ".out")):
                text += self.lines(name)
        return text

    def stop(self):
        stop(self.process)
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


# One access-log line per request, tab-separated in this order (nginx's own variables).
NGINX_LOG_FIELDS = ("msec", "connection", "connection_requests", "uri", "arg_I", "status",
                    "sent_http_content_encoding", "sent_http_transfer_encoding",
                    "sent_http_location", "http_user_agent")


class Nginx(_Server):
    """nginx serving HTTPS on a free loopback port with `cert` and `key`, the `server`
    block's directives given by the caller (`{root}` in them is the folder of files it
    serves, `root`). Its access log is `requests()`."""

    name = "nginx"

    def __init__(self, cert, key, server, http=""):
        folder = self._make_folder()
        self.root = os.path.join(folder, "www")
        os.makedirs(self.root)
        os.makedirs(os.path.join(folder, "temp"))
        self.port = free_port()
        log_format = "\\t".join("$" + f for f in NGINX_LOG_FIELDS)
        temp = os.path.join(folder, "temp")
        config = f"""\
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections 64; }}
http {{
    log_format fields "{log_format}";
    access_log {folder}/access.log fields;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    default_type text/plain;
{http}
    server {{
        listen 127.0.0.1:{self.port} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {self.root};
{server.replace("{root}", self.root)}
    }}
}}
"""
        path = os.path.join(folder, "nginx.conf")
        with open(path, "w") as f:
            f.write(config)
        self._start([system_program("nginx"), "-e", os.path.join(folder, "error.log"), "-p", folder, "-c", path,
                     "-g", "daemon off;"], folder)

    def requests(self):
        """The requests served so far, oldest first: dicts of NGINX_LOG_FIELDS ("-" where
        nginx had no value)."""
        return [dict(zip(NGINX_LOG_FIELDS, line.split("\t"))) for line in self.lines("access.log")]


# The helper that sends each tunnel Squid is asked for to the loopback port that stands
# for it; it answers ERR (no change) for any other.
_REWRITER = """\
#!/usr/bin/python3
import sys
TUNNELS = {tunnels!r}
for line in sys.stdin:
    target = line.split(" ", 1)[0]
    to = TUNNELS.get(target)
    sys.stdout.write(f'OK rewrite-url="127.0.0.1:{{to}}"\\n' if to else "ERR\\n")
    sys.stdout.flush()
"""


class Squid(_Server):
    """Squid on a free loopback port with a configuration of its own: no cache, CONNECT
    only to the `tunnels` named ("host:443" -> a loopback port, where the service's
    stand-in listens), from this machine only. `port` takes every client; with `users`
    ({name: password}) a second one, `guarded_port`, demands Basic credentials, checked
    against an htpasswd file made here. Its access log is
    `connects()`; `logs()` is every line it wrote."""

    name = "squid"

    def __init__(self, tunnels, users=None):
        folder = self._make_folder()
        self.port = free_port()
        self.guarded_port = free_port() if users else None
        as_root = os.geteuid() == 0
        rewriter = os.path.join(folder, "tunnels.py")
        with open(rewriter, "w") as f:
            f.write(_REWRITER.format(tunnels=dict(tunnels)))
        os.chmod(rewriter, 0o755)
        allowed = " ".join(sorted(t.rsplit(":", 1)[0] for t in tunnels))
        lines = [
            f"http_port 127.0.0.1:{self.port} name=open",
            f"pid_filename {folder}/squid.pid",
            f"access_log stdio:{folder}/access.log",
            f"cache_log {folder}/cache.log",
            "cache_store_log none",
            f"coredump_dir {folder}",
            "cache deny all",
            "cache_mem 0 MB",
            "logfile_rotate 0",
            "shutdown_lifetime 0 seconds",
            "pinger_enable off",
            f"acl tunnel_hosts dstdomain {allowed}",
            "acl tunnel_port port 443",
            "acl CONNECT method CONNECT",
            "http_access deny !CONNECT",
            "http_access deny !tunnel_port",
            "http_access deny !tunnel_hosts",
            "http_access deny !localhost",
        ]
        if users:
            passwords = os.path.join(folder, "htpasswd")
            with open(passwords, "w") as f:
                for user, password in users.items():
                    hashed = subprocess.run(["openssl", "passwd", "-apr1", "-stdin"],
                                            input=password.encode(), capture_output=True,
                                            check=True).stdout.decode().strip()
                    f.write(f"{user}:{hashed}\n")
            lines += [f"http_port 127.0.0.1:{self.guarded_port} name=guarded",
                      "acl guarded myportname guarded",
                      f"auth_param basic program /usr/lib/squid/basic_ncsa_auth {passwords}",
                      "auth_param basic realm velmora-test",
                      "acl known_user proxy_auth REQUIRED",
                      "http_access deny guarded !known_user"]
        lines += ["http_access allow all",
                  f"url_rewrite_program {rewriter}",
                  "url_rewrite_children 1 startup=1 idle=1 concurrency=0"]
        if as_root:
            # Squid leaves root for this user, who must be able to write its logs.
            lines.append("cache_effective_user proxy")
            proxy = pwd.getpwnam("proxy")
            os.chown(folder, proxy.pw_uid, proxy.pw_gid)
        path = os.path.join(folder, "squid.conf")
        with open(path, "w") as f:
            f.write("\n".join(line for line in lines if line) + "\n")
        self._start([system_program("squid"), "-N", "-f", path], folder)

    def url(self, port=None, user="", password=""):
        """The proxy's address at `port` (the open one by default), with credentials."""
        credentials = f"{user}:{password}@" if user else ""
        return f"http://{credentials}127.0.0.1:{port or self.port}"

    def connects(self):
        """Squid's access log, oldest first: dicts with the time it was written (seconds
        since the epoch), the result ("TCP_TUNNEL/200", "TCP_DENIED/407"...), the method,
        the target and the user ("-" for none)."""
        found = []
        for line in self.lines("access.log"):
            fields = line.split()
            if len(fields) >= 8 and fields[5] != "-":  # not a connection without a request
                found.append({"at": float(fields[0]), "result": fields[3], "method": fields[5],
                              "target": fields[6], "user": fields[7]})
        return found

