"""Ends the commands the daemon started when the daemon itself is killed.

Commands run in process groups of their own, so that a time limit or an
interrupt can end everything they started. The same separation means that
nothing stops them when the daemon dies by the kill signal (which is how the
front end ends it): a quiet command such as a development server would run on
after the user has left. A small watcher process learns of every group as it
starts and ends; when its input closes, because the daemon has exited in any
way, it kills the groups still listed.
"""

import atexit
import sys
import threading

_WATCHER = r"""
import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_IGN)
groups = set()
for line in sys.stdin:
    try:
        group = int(line[1:])
    except ValueError:
        continue
    if line.startswith("+"):
        groups.add(group)
    else:
        groups.discard(group)
for group in groups:
    try:
        os.killpg(group, signal.SIGKILL)
    except OSError:
        pass
"""

_lock = threading.Lock()
_watcher = None


def _send(line):
    global _watcher
    import subprocess  # with the first command, not at the daemon's start
    with _lock:
        if _watcher is None:
            try:
                _watcher = subprocess.Popen(
                    [sys.executable, "-c", _WATCHER],
                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, start_new_session=True)
            except OSError:
                return  # best effort: the commands still run
        try:
            _watcher.stdin.write(line.encode())
            _watcher.stdin.flush()
        except (OSError, ValueError):
            pass


@atexit.register
def _close():
    # A daemon that exits normally has ended its commands already; the watcher
    # then finds its list empty.
    with _lock:
        if _watcher is not None:
            try:
                _watcher.stdin.close()
            except OSError:
                pass
            _watcher.wait()


def started(group):
    """Lists the process group of a command that has just started."""
    _send("+%d\n" % group)


def ended(group):
    """Takes a group off the list once nothing of it is left."""
    _send("-%d\n" % group)
