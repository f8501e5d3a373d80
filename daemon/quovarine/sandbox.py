"""The sandbox the agent's commands run in: bubblewrap.

Inside, the project is writable and the rest of the file system read-only,
/tmp is private, the network is cut unless the user allowed it for that
command, and the command has a process namespace of its own: when its first
process ends, the kernel ends every other one, including those that left our
process group with setsid or setpgid.

A read-only file system is not enough on its own:
- a process with capabilities could remount it writable, unmount /proc to
  reach the host's processes or enter another namespace: every capability
  is dropped, and a user namespace (where the kernel allows one) locks the
  mounts as they were made;
- connect() to a unix socket needs no write access: the folders that hold
  the sockets of other programs (tmux servers, the session bus, an agent of
  ssh, docker) are replaced by empty ones, and the network namespace cuts
  abstract sockets;
- the home holds keys: its usual secret folders and files are hidden;
- the project itself holds what runs later outside the sandbox (the front
  end starts .venv's interpreter, git runs hooks and what its config names,
  the daemon reads its state): those stay read-only unless the user
  approved a command that names them.
"""

import fcntl
import os
import pwd
import re
import stat
import threading
import time

# Which bubblewrap to run; a path that does not exist stands for a machine
# without it.
PROGRAM_ENV = "QUOVARINE_BWRAP"
# A trivial sandbox starts in milliseconds; one that does not answer within
# this is as good as broken.
PROBE_TIMEOUT = 20.0
# Where the lock of hold() lies, and how long a command waits for it: the
# others who take it exclusively hold it for a few system calls.
LOCK_FOLDER = "/tmp"
HOLD_WAIT = 5.0

# Relative to the home (and to XDG_CONFIG_HOME for those under .config).
SECRET_FOLDERS = (".ssh", ".gnupg", ".aws", ".azure", ".kube", ".docker",
                  ".config/quovarine", ".config/gh", ".config/gcloud",
                  ".config/hub", ".password-store", ".local/share/keyrings")
SECRET_FILES = (".netrc", ".git-credentials", ".npmrc", ".pypirc",
                ".vault-token", ".cargo/credentials",
                ".cargo/credentials.toml")
# Folders where other programs keep their sockets; XDG_RUNTIME_DIR and
# TMUX_TMPDIR join them. /dev/shm is the sandbox's own already (--dev).
SOCKET_FOLDERS = ("/run", "/var/run")

# Areas of the project whose contents run outside the sandbox later: the
# shown name, the pattern by which a command names it.
_NAMED = r"(?<![\w.-])%s(?![\w.-])"
AREAS = (
    (".venv", re.compile(_NAMED % r"\.venv")),
    (".quovarine", re.compile(_NAMED % r"\.quovarine")),
    (".git", re.compile(_NAMED % r"\.git"
                        + r"|\bgit\s+(?:init|config|remote|submodule)\b")),
)

_lock = threading.Lock()
_reason = None
_probed = False
_told = False
_userns = False
# The settings file's sandbox section (config.SandboxSettings) or None.
_settings = None
_aside_told = False


def program():
    return os.environ.get(PROGRAM_ENV) or "bwrap"


def configure(settings):
    """Takes the sandbox section of the settings file (None: defaults)."""
    global _settings, _aside_told
    with _lock:
        _settings = settings
        _aside_told = False


def first_set_aside(root):
    """Whether the settings are set aside for root (see settings_for) and
    the caller is the first to hear of it since they were configured."""
    global _aside_told
    _, aside = settings_for(root)
    with _lock:
        first = aside and not _aside_told
        if first:
            _aside_told = True
        return first


def _inside(path, folder):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def settings_for(root):
    """The settings that hold for commands in root, and whether a section
    was set aside: a settings file inside the project could have been
    written by a command, so it cannot widen what commands reach."""
    settings = _settings
    if settings is None or not (settings.env or settings.expose):
        return None, False
    source = os.path.realpath(settings.path) if settings.path else ""
    if source and _inside(source, os.path.realpath(root)):
        return None, True
    return settings, False


def extra_env(root):
    """Names of variables the settings file passes on to commands."""
    settings, _ = settings_for(root)
    return tuple(settings.env) if settings else ()


def named_areas(command):
    """The guarded areas of the project that the command's text names."""
    return [name for name, pattern in AREAS if pattern.search(command)]


def _frame(userns):
    args = [program()]
    if userns:
        args.append("--unshare-user")
    return args + ["--cap-drop", "ALL", "--ro-bind", "/", "/",
                   "--dev", "/dev", "--proc", "/proc"]


def _homes():
    homes = [os.path.expanduser("~")]
    try:
        homes.append(pwd.getpwuid(os.getuid()).pw_dir)
    except KeyError:
        pass
    return homes


def _secrets():
    """(real path, is folder) of each secret that exists on this machine."""
    paths = []
    for home in _homes():
        if os.path.isabs(home):
            paths += [os.path.join(home, p) for p in SECRET_FOLDERS
                      + SECRET_FILES]
    config_home = os.environ.get("XDG_CONFIG_HOME", "")
    if os.path.isabs(config_home):
        paths += [os.path.join(config_home, p[len(".config/"):])
                  for p in SECRET_FOLDERS if p.startswith(".config/")]
    found = []
    for path in paths:
        real = os.path.realpath(path)
        if os.path.exists(real) and real not in (p for p, _ in found):
            found.append((real, os.path.isdir(real)))
    return found


def _socket_folders():
    folders = list(SOCKET_FOLDERS)
    for name in ("XDG_RUNTIME_DIR", "TMUX_TMPDIR"):
        folder = os.environ.get(name, "")
        if os.path.isabs(folder):
            folders.append(folder)
    found = []
    for folder in folders:
        real = os.path.realpath(folder)
        if real != "/" and os.path.isdir(real) and not any(
                _inside(real, f) for f in found):
            found.append(real)
    return found


def _named_sockets():
    """Sockets the daemon's environment names wherever they are: an agent
    of ssh, the tmux server the daemon runs in, the session bus."""
    named = [os.environ.get("SSH_AUTH_SOCK", ""),
             os.environ.get("TMUX", "").split(",")[0]]
    for address in os.environ.get("DBUS_SESSION_BUS_ADDRESS", "").split(";"):
        if address.startswith("unix:"):
            named += [part[len("path="):] for part in address[5:].split(",")
                      if part.startswith("path=")]
    found = []
    for path in named:
        real = os.path.realpath(path) if os.path.isabs(path) else ""
        try:
            if real and stat.S_ISSOCK(os.stat(real).st_mode):
                found.append(real)
        except OSError:
            pass
    return found


def _exposed(settings):
    if settings is None:
        return []
    return [os.path.realpath(os.path.expanduser(p)) for p in settings.expose]


def _guards(root, writable, made):
    """Mounts that keep the project's guarded areas read-only, and the
    places bubblewrap will create for them (made)."""
    args = []
    places = []
    git = os.path.join(root, ".git")
    if ".venv" not in writable:
        places.append((os.path.join(root, ".venv"), True))
    if ".quovarine" not in writable:
        places.append((os.path.join(root, ".quovarine"), True))
    if ".git" not in writable:
        if os.path.isdir(git) and not _empty_folder(git):
            places += [(os.path.join(git, "hooks"), True),
                       (os.path.join(git, "config"), False)]
        else:
            # Missing (or another command's stand-in), or a file naming
            # the real folder: what it names must not change either.
            places.append((git, os.path.isdir(git)
                           or not os.path.lexists(git)))
    for path, folder in places:
        if os.path.lexists(path) and not (folder and _empty_folder(path)):
            if os.path.exists(path):
                args += ["--ro-bind", path, path]
            continue
        # Not there: an empty read-only stand-in keeps a command from
        # creating it; bubblewrap makes the mount point, removed after.
        # An empty folder is most likely the stand-in of a command still
        # running, and is removed all the same.
        made.append(path)
        if folder:
            args += ["--tmpfs", path, "--remount-ro", path]
        else:
            args += ["--ro-bind", "/dev/null", path]
    return args


def command_args(command, root, network=False, info_fd=None, writable=(),
                 made=None):
    """The argument list that runs command with /bin/sh inside the sandbox.

    With info_fd, bubblewrap writes to it a JSON object whose "child-pid"
    is the sandbox's first process as this process sees it. writable: the
    guarded areas (see AREAS) this command may write. made: a list that
    receives the mount points bubblewrap will create in the project; pass
    them to tidy() once the command has ended.
    """
    root = os.path.realpath(root)
    settings, _ = settings_for(root)
    exposed = _exposed(settings)
    args = _frame(usable_userns())
    # Order matters: a later mount covers an earlier one. What holds the
    # project is covered first and the project bound over it; what lies in
    # the project is covered after the project's bind.
    hidden = [("/tmp", True)] + [(f, True) for f in _socket_folders()
                                 if f not in exposed]
    hidden += [(p, False) for p in _named_sockets() if p not in exposed
               and not any(_inside(p, f) for f, _ in hidden)]
    hidden += [(p, folder) for p, folder in _secrets()
               if p not in exposed and not _inside(root, p)]
    first = [(p, f) for p, f in hidden if not _inside(p, root)]
    later = [(p, f) for p, f in hidden if _inside(p, root)]
    for path, folder in first:
        args += _cover(path, folder)
    args += ["--bind", root, root]
    for path, folder in later:
        args += _cover(path, folder)
    # Shown again: what the settings file exposes inside a hidden folder,
    # and the resolver's file when /etc/resolv.conf leads into /run.
    shown = exposed + [os.path.realpath("/etc/resolv.conf")]
    for path in shown:
        if os.path.exists(path) and any(
                _inside(path, p) and path != p for p, _ in hidden):
            args += ["--ro-bind", path, path]
    args += _guards(root, writable, [] if made is None else made)
    args += ["--chdir", root, "--unshare-pid", "--unshare-ipc",
             "--new-session", "--die-with-parent"]
    if not network:
        args.append("--unshare-net")
    if info_fd is not None:
        args += ["--info-fd", str(info_fd)]
    return args + ["--", "/bin/sh", "-c", command]


def _cover(path, folder):
    if folder:
        return ["--tmpfs", path]
    return ["--ro-bind", "/dev/null", path]


def _empty_folder(path):
    try:
        return not os.path.islink(path) and not os.listdir(path)
    except OSError:
        return False


def hold():
    """A shared lock for one command's life (a descriptor, or None), so
    that no stand-in is removed under a command that relies on it (see
    tidy): removing a mount point from out here takes the mount away inside
    another sandbox too. Without the lock nothing is removed at the end.

    The lock file lies in the host's /tmp, which no sandbox sees: a command
    cannot hold it to keep others waiting. One per user, for every project.
    """
    path = os.path.join(LOCK_FOLDER, "quovarine-sandbox-%d.lock"
                        % os.getuid())
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CREAT | os.O_NOFOLLOW
                     | os.O_CLOEXEC, 0o600)
    except OSError:
        return None
    deadline = time.monotonic() + HOLD_WAIT
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
            return fd
        except BlockingIOError:
            if time.monotonic() < deadline:
                time.sleep(0.01)
                continue
        except OSError:
            pass  # a file system without locks
        os.close(fd)
        return None


def tidy(made, held):
    """Removes the mount points bubblewrap made for command_args, if they
    are still the empty folder or file it left and no other command (of
    any daemon) runs; releases the lock of hold()."""
    if held is None:
        return
    try:
        try:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            return  # another command holds them; the last one removes them
        _remove(made)
    finally:
        os.close(held)


def _remove(made):
    for path in reversed(made):
        try:
            if os.path.isdir(path) and not os.path.islink(path):
                os.rmdir(path)
            elif (os.path.isfile(path) and not os.path.islink(path)
                  and os.path.getsize(path) == 0):
                os.remove(path)
        except OSError:
            pass  # not empty: someone else's now


def _run_probe(userns):
    # Imported here: "agent.init" configures the sandbox but runs nothing.
    import subprocess
    args = _frame(userns) + ["--unshare-pid", "--unshare-net",
                             "--die-with-parent", "--", "true"]
    try:
        done = subprocess.run(args, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=PROBE_TIMEOUT,
                              start_new_session=True)
    except FileNotFoundError:
        return "%s tidak ditemukan" % program(), True
    except subprocess.TimeoutExpired:
        return "%s tidak menjawab" % program(), True
    except OSError as err:
        return "%s: %s" % (program(), err.strerror or err), True
    if done.returncode == 0:
        return None, False
    lines = done.stderr.decode("utf-8", errors="replace").strip().splitlines()
    return (lines[-1] if lines else "%s keluar dengan kode %d" % (
        program(), done.returncode)), False


def _probe():
    """(why the sandbox cannot run, whether a user namespace is used)."""
    reason, final = _run_probe(True)
    if reason is None:
        return None, True
    if final:
        return reason, False
    # Some kernels refuse user namespaces; as root bubblewrap works
    # without one, with the capabilities dropped all the same.
    reason, _ = _run_probe(False)
    return reason, False


def _ensure_probed():
    global _reason, _probed, _userns
    if not _probed:
        _reason, _userns = _probe()
        _probed = True


def usable_userns():
    """Whether commands get a user namespace of their own."""
    with _lock:
        _ensure_probed()
        return _userns


def status():
    """(reason, first): why commands cannot be sandboxed here (None when
    they can), and whether this is the first time a caller hears of it.

    bubblewrap is tried once per process; the answer does not change.
    """
    global _told
    with _lock:
        _ensure_probed()
        first = _reason is not None and not _told
        if first:
            _told = True
        return _reason, first
