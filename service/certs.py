"""Throw-away certificates for the stand-in service, made with the openssl command.

Everything is written into the state directory given by the caller; nothing here is
meant to outlive one run of the stand-in.
"""

import os
import subprocess


def _run(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


_CA_CONFIG = """\
[ca]
default_ca = tca
[tca]
dir = {dir}
database = {dir}/index.txt
new_certs_dir = {dir}/issued
serial = {dir}/serial
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
"""

_LEAF_EXT = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = {san}
"""


def _sign(work, name, cn, san, start, end):
    """A leaf certificate for `san`, issued by the test CA, valid from start to end
    (openssl ca date form, YYYYMMDDHHMMSSZ)."""
    _run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
         "-subj", f"/CN={cn}", "-out", f"{name}.csr", cwd=work)
    with open(os.path.join(work, f"{name}.ext"), "w") as f:
        f.write(_LEAF_EXT.format(san=san))
    _run("ca", "-batch", "-config", "ca.cnf", "-keyfile", "ca.key", "-cert", "ca.pem",
         "-in", f"{name}.csr", "-out", f"{name}.pem", "-notext", "-startdate", start,
         "-enddate", end, "-extfile", f"{name}.ext", cwd=work)
    return os.path.join(work, f"{name}.pem"), os.path.join(work, f"{name}.key")


def make_all(state_dir, host):
    """Creates the CA (ca.pem, ca.der in state_dir) and the listeners' certificates.
    Returns {name: (cert path, key path)}."""
    import datetime

    work = os.path.join(state_dir, "pki")
    os.makedirs(os.path.join(work, "issued"), exist_ok=True)
    open(os.path.join(work, "index.txt"), "w").close()
    with open(os.path.join(work, "serial"), "w") as f:
        f.write(os.urandom(8).hex() + "\n")
    with open(os.path.join(work, "ca.cnf"), "w") as f:
        f.write(_CA_CONFIG.format(dir=work))

    _run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
         "-days", "3", "-subj", "/CN=Velmora stand-in test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=work)
    _run("x509", "-in", "ca.pem", "-outform", "DER", "-out", os.path.join(state_dir, "ca.der"),
         cwd=work)
    with open(os.path.join(work, "ca.pem"), "rb") as src, \
            open(os.path.join(state_dir, "ca.pem"), "wb") as dst:
        dst.write(src.read())

    now = datetime.datetime.now(datetime.timezone.utc)
    fmt = "%Y%m%d%H%M%SZ"
    start = (now - datetime.timedelta(hours=1)).strftime(fmt)
    end = (now + datetime.timedelta(days=2)).strftime(fmt)
    good_san = f"DNS:{host},DNS:localhost,IP:127.0.0.1"

    certs = {
        "https": _sign(work, "server", host, good_san, start, end),
        "expired": _sign(work, "expired", host, good_san,
                         (now - datetime.timedelta(days=30)).strftime(fmt),
                         (now - datetime.timedelta(days=1)).strftime(fmt)),
        "wrongname": _sign(work, "wrongname", "other.invalid", "DNS:other.invalid", start, end),
    }
    # Self-signed: valid names and dates, but no chain to any trusted root.
    _run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "selfsigned.key",
         "-out", "selfsigned.pem", "-days", "2", "-subj", "/CN=localhost",
         "-addext", f"subjectAltName={good_san}",
         "-addext", "extendedKeyUsage=serverAuth", cwd=work)
    certs["selfsigned"] = (os.path.join(work, "selfsigned.pem"),
                           os.path.join(work, "selfsigned.key"))
    return certs
