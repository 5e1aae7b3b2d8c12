"""The rig every script runs on: a virtual X display, Wine prefixes (a pristine one and
copies of it), the local stand-in service, the real servers that may take its place
(nginx, Squid), and the test reports.

    import rig            (with tools/ on sys.path)
    python3 tools/rig ... (the face for shell scripts; see __main__.py)

One place for each, so that tools/run.sh, tools/test.sh, the CTest fixture, the
end-to-end driver, the installer tests and the benchmarks start them all alike.
"""

from .display import Display
from .loader import wine32_status, wine_path
from .prefix import DESKTOP_SIZE, Prefix, copy_prefix, forget_server, shared_pristine, windows_path, wine_env
from .process import find_exe, stop
from .report import Report, Skip
from .servers import Nginx, Squid
from .standin import Client, StandIn
from .wait import PATIENCE, Failure, until, until_count

__all__ = ["DESKTOP_SIZE", "PATIENCE", "Client", "Display", "Failure", "Nginx", "Prefix", "Report", "Skip",
           "Squid", "StandIn",
           "copy_prefix", "find_exe", "forget_server", "shared_pristine", "stop", "until", "until_count", "windows_path", "wine32_status",
           "wine_env", "wine_path"]
