"""The sandbox the agent's commands run in: bubblewrap.

Inside, the project is writable and the rest of the file system read-only,
/tmp is private, the network is cut unless the user allowed it for that
command, and the command has a process namespace of its own: when its first
process ends, the kernel ends every other one, including those that left our
process group with setsid or setpgid.
"""

import os
import subprocess
import threading

# Which bubblewrap to run; a path that does not exist stands for a machine
# without it.
PROGRAM_ENV = "QUOVARINE_BWRAP"
# A trivial sandbox starts in milliseconds; one that does not answer within
# this is as good as broken.
PROBE_TIMEOUT = 20.0

_lock = threading.Lock()
_reason = None
_probed = False
_told = False


def program():
    return os.environ.get(PROGRAM_ENV) or "bwrap"


def _frame():
    # Order matters: a later mount covers an earlier one, so the private /tmp
    # comes before the project, or a project under /tmp would vanish.
    return [program(), "--ro-bind", "/", "/", "--dev", "/dev",
            "--proc", "/proc", "--tmpfs", "/tmp"]


def command_args(command, root, network=False, info_fd=None):
    """The argument list that runs command with /bin/sh inside the sandbox.

    With info_fd, bubblewrap writes to it a JSON object whose "child-pid"
    is the sandbox's first process as this process sees it.
    """
    root = os.path.realpath(root)
    args = _frame() + ["--bind", root, root, "--chdir", root,
                       "--unshare-pid", "--die-with-parent"]
    if not network:
        args.append("--unshare-net")
    if info_fd is not None:
        args += ["--info-fd", str(info_fd)]
    return args + ["--", "/bin/sh", "-c", command]


def _probe():
    args = _frame() + ["--unshare-pid", "--unshare-net", "--die-with-parent",
                       "--", "true"]
    try:
        done = subprocess.run(args, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=PROBE_TIMEOUT,
                              start_new_session=True)
    except FileNotFoundError:
        return "%s tidak ditemukan" % program()
    except subprocess.TimeoutExpired:
        return "%s tidak menjawab" % program()
    except OSError as err:
        return "%s: %s" % (program(), err.strerror or err)
    if done.returncode == 0:
        return None
    lines = done.stderr.decode("utf-8", errors="replace").strip().splitlines()
    return lines[-1] if lines else "%s keluar dengan kode %d" % (
        program(), done.returncode)


def status():
    """(reason, first): why commands cannot be sandboxed here (None when
    they can), and whether this is the first time a caller hears of it.

    bubblewrap is tried once per process; the answer does not change.
    """
    global _reason, _probed, _told
    with _lock:
        if not _probed:
            _reason = _probe()
            _probed = True
        first = _reason is not None and not _told
        if first:
            _told = True
        return _reason, first
