"""Shell completions and the manual page, held against the built binary.

    completion_test.py bash|zsh|fish|man|install BINARY SOURCE_DIR [BUILD_DIR CMAKE]

The flags and the --mode values are taken from the binary's own --help, so
neither the completions nor the manual page can drift from the code. A shell
or tool that is not installed skips (exit 77); CI installs them.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
KIND, BINARY, SOURCE = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
COMPLETIONS = os.path.join(SOURCE, "completions")
BASH_FILE = os.path.join(COMPLETIONS, "quovarine.bash")
ZSH_FILE = os.path.join(COMPLETIONS, "_quovarine")
FISH_FILE = os.path.join(COMPLETIONS, "quovarine.fish")
MAN_FILE = os.path.join(SOURCE, "man", "quovarine.1")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def help_text():
    out = subprocess.run([BINARY, "--help"], capture_output=True, text=True,
                         check=True, timeout=60).stdout
    return out


def help_flags(text):
    """Every flag in the options column of --help ("-w,--project-root TEXT")."""
    flags = set()
    for line in text.splitlines():
        if re.match(r"\s+-", line):
            flags.update(line.split()[0].split(":")[0].split(","))
    return flags


def help_modes(text):
    return re.search(r"--mode TEXT:\{([^}]*)\}", text).group(1).split(",")


HELP = help_text()
FLAGS = help_flags(HELP)
MODES = help_modes(HELP)
# Guards the parsing above: a --help it misread would make every check vacuous.
assert {"-h", "--help", "--mode", "-m", "--model", "--version"} <= FLAGS, FLAGS
assert "ask" in MODES, MODES


def need(program):
    if shutil.which(program) is None:
        print("SKIP: %s is not installed (CI installs it)" % program)
        sys.exit(SKIP)


def model_snippet(path):
    """The settings-file reader embedded in a completion file."""
    with open(path, encoding="utf-8") as f:
        return re.search(r"python3 -I -S -c '(.*?)'", f.read(), re.S).group(1)


# A settings file with the shapes the daemon reads (flow and block lists,
# quotes, comments), sections that hold no backend, and ids that are shell
# code: those must neither run nor be offered.
HOSTILE = ["$(touch PWNED)", "`touch PWNED`", "a;touch PWNED"]
SETTINGS_YAML = """\
backend: local   # the default
aistudio:
  models: [gemini-2.5-flash, "gemini-2.5-pro"]
agy:
  model: some-model  # a comment
local:
  model: qwen2.5-coder:7b
  models:
    - 'extra-1'
    - "%s"
    - %s
    - %s
mcp:
  everything:
    command: npx
    model: not-a-model
sandbox:
  env: [GOPATH]
""" % tuple(HOSTILE)
YAML_IDS = {"gemini-2.5-flash", "gemini-2.5-pro", "some-model",
            "qwen2.5-coder:7b", "extra-1"}
SETTINGS_JSON = ('{"backend": "x", "x": {"model": "json-model", '
                 '"models": ["second", "$(touch PWNED)"]}, '
                 '"mcp": {"model": "not-a-model"}}')
JSON_IDS = {"json-model", "second"}


def fixture():
    """A home with an XDG settings file, a --config file, a folder and a file."""
    home = tempfile.mkdtemp(prefix="qv-completion-")
    os.makedirs(os.path.join(home, "xdg", "quovarine"))
    with open(os.path.join(home, "xdg", "quovarine", "config.yaml"), "w") as f:
        f.write(SETTINGS_YAML)
    with open(os.path.join(home, "other.json"), "w") as f:
        f.write(SETTINGS_JSON)
    os.mkdir(os.path.join(home, "subdir"))
    open(os.path.join(home, "plain.txt"), "w").close()
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "xdg"),
               XDG_DATA_HOME=os.path.join(home, "data"))
    return home, env


# (words on the line, the last being completed; what must be offered exactly,
# or with "superset" at least)
def cases():
    return [
        (["--mod"], {"--mode", "--model"}),
        (["--non"], {"--non-interactive"}),
        (["-"], FLAGS),
        (["--mode", ""], set(MODES)),
        (["--plan", "--mode", "a"], {m for m in MODES if m.startswith("a")}),
        (["-m", ""], YAML_IDS),
        (["--model", "gem"], {"gemini-2.5-flash", "gemini-2.5-pro"}),
        (["--config", "other.json", "-m", ""], JSON_IDS),
        (["--config", "~/other.json", "--model", "j"], {"json-model"}),
        (["--config", "missing.yaml", "-m", ""], set()),
        (["-w", "s"], {"subdir"}),
    ]


def check_no_side_effect(home, what):
    check(not os.path.exists(os.path.join(home, "PWNED")),
          "%s: a model id from the settings file ran as shell code" % what)


def run_bash():
    need("bash")
    r = subprocess.run(["bash", "-n", BASH_FILE], capture_output=True, text=True)
    check(r.returncode == 0, "bash -n: %s" % r.stderr)
    home, env = fixture()
    # Plain bash, no bash-completion: the words as bash splits them at ':'
    # and '=' (COMP_WORDBREAKS) are handed to the function directly.
    script = ('source "$1"; shift; complete -p quovarine >&2; '
              'COMP_WORDS=(quovarine "$@"); COMP_CWORD=$#; COMPREPLY=(); '
              '_quovarine; printf "%s\\n" "${COMPREPLY[@]}"')

    def complete(words):
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "_",
                            BASH_FILE] + words, capture_output=True, text=True,
                           cwd=home, env=env, timeout=60)
        check("complete -F _quovarine quovarine" in r.stderr,
              "bash: the completion is not registered: %r" % r.stderr)
        return {w for w in r.stdout.split("\n") if w}

    table = cases() + [
        # As bash splits "--mode=", "--mode=p", "-m qwen2.5-coder:" and
        # "-m qwen2.5-coder:7"; it replaces only the last piece.
        (["--mode", "="], set(MODES)),
        (["--mode", "=", "p"], {"plan"}),
        (["-m", "qwen2.5-coder", ":"], {"7b"}),
        (["-m", "qwen2.5-coder", ":", "7"], {"7b"}),
        (["--task", ""], set()),
    ]
    for words, want in table:
        got = complete(words)
        check(got == want, "bash: quovarine %s<TAB> offered %s, want %s"
              % (" ".join(words), sorted(got), sorted(want)))
    # Every flag of --help, and no flag the binary does not know.
    got = complete(["--"])
    want = {f for f in FLAGS if f.startswith("--")}
    check(got == want, "bash: quovarine --<TAB> offered %s, --help has %s"
          % (sorted(got), sorted(want)))
    check_no_side_effect(home, "bash")
    shutil.rmtree(home)


def run_fish():
    need("fish")
    r = subprocess.run(["fish", "-n", FISH_FILE], capture_output=True, text=True)
    check(r.returncode == 0, "fish -n: %s" % r.stderr)
    check(model_snippet(FISH_FILE) == model_snippet(BASH_FILE),
          "fish: its settings-file reader differs from the bash one")
    home, env = fixture()

    def complete(words):
        line = " ".join(["quovarine"] + words)
        r = subprocess.run(["fish", "--no-config", "-c",
                            'source $argv[1]; complete -C $argv[2]',
                            FISH_FILE, line], capture_output=True, text=True,
                           cwd=home, env=env, timeout=60)
        check(r.returncode == 0, "fish: %r: %s" % (line, r.stderr))
        return {l.split("\t")[0] for l in r.stdout.split("\n") if l}

    table = cases() + [
        (["--mode=p"], {"--mode=plan"}),
        (["--config=other.json", "-m", ""], JSON_IDS),
        (["-m", "qwen2.5-coder:7"], {"qwen2.5-coder:7b"}),
        (["--"], {f for f in FLAGS if f.startswith("--")}),
    ]
    for words, want in table:
        got = complete(words)
        if words == ["-w", "s"]:
            got = {g.rstrip("/") for g in got}
        check(got == want, "fish: quovarine %s<TAB> offered %s, want %s"
              % (" ".join(words), sorted(got), sorted(want)))
    check_no_side_effect(home, "fish")
    shutil.rmtree(home)


ZPTY_DRIVER = r"""
# Types $2 and a Tab into an interactive zsh on a pty that loads the
# completion from $1's folder; prints the screen until every word of $3..
# has shown (or 20 s have passed).
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1='>'; fpath=(${1:h} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "quovarine() {}; setopt nobeep; LISTMAX=1000; print RE''ADY"
zpty -r -m z ignored '*READY*'
zpty -w -n z "$2"$'\t'
local out= chunk deadline=$(( SECONDS + 20 )) word missing
while (( SECONDS < deadline )); do
  zpty -r -t z chunk && out+=$chunk && continue
  missing=0
  for word in ${@:3}; do [[ $out == *$word* ]] || missing=1; done
  (( missing )) || break
  sleep 0.1
done
print -r -- "$out"
zpty -d z
"""


def run_zsh():
    need("zsh")
    r = subprocess.run(["zsh", "-n", ZSH_FILE], capture_output=True, text=True)
    check(r.returncode == 0, "zsh -n: %s" % r.stderr)
    check(model_snippet(ZSH_FILE) == model_snippet(BASH_FILE),
          "zsh: its settings-file reader differs from the bash one")
    with open(ZSH_FILE, encoding="utf-8") as f:
        text = f.read()
    declared = set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)(?=[\[+=',}])", text))
    check(declared == FLAGS, "zsh: the _arguments flags %s differ from --help's %s"
          % (sorted(declared), sorted(FLAGS)))
    home, env = fixture()
    driver = os.path.join(home, "driver.zsh")
    with open(driver, "w") as f:
        f.write(ZPTY_DRIVER)
    # A real completion, typed into an interactive zsh: the listing must show
    # what the code offers.
    for line, want in [("quovarine --mode ", MODES),
                       ("quovarine --", sorted(f for f in FLAGS if f.startswith("--"))),
                       ("quovarine --config other.json -m ", sorted(JSON_IDS))]:
        r = subprocess.run(["zsh", "-f", driver, ZSH_FILE, line] + list(want),
                           capture_output=True, text=True, cwd=home, env=env,
                           timeout=60)
        shown = r.stdout.split(line, 1)[-1]
        missing = [w for w in want if w not in shown]
        check(not missing, "zsh: %r<TAB> did not list %s:\n%s"
              % (line, missing, shown))
    check_no_side_effect(home, "zsh")
    shutil.rmtree(home)


def run_man():
    need("groff")
    r = subprocess.run(["groff", "-man", "-ww", "-z", MAN_FILE],
                       capture_output=True, text=True)
    check(r.returncode == 0 and not r.stderr.strip(),
          "groff -ww: %s" % r.stderr)
    if shutil.which("man"):
        r = subprocess.run(["man", "--warnings", "-l", MAN_FILE],
                           capture_output=True, text=True,
                           env=dict(os.environ, MANPAGER="cat", PAGER="cat"))
        check(r.returncode == 0 and not r.stderr.strip(),
              "man --warnings: %s" % r.stderr)
    rendered = subprocess.run(
        ["groff", "-man", "-Tascii", "-P-cbou", MAN_FILE],
        capture_output=True, text=True, check=True).stdout
    sections = re.split(r"^([A-Z][A-Z ]+)$", rendered, flags=re.M)
    section = dict(zip(sections[1::2], sections[2::2]))
    for flag in sorted(FLAGS):
        check(re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(flag),
                        section.get("OPTIONS", "")),
              "man: OPTIONS does not describe %s" % flag)
    for mode in MODES:
        check(re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(mode),
                        section.get("OPTIONS", "")),
              "man: OPTIONS does not name the mode %s" % mode)
    # The exit statuses the command line code defines, each an item of EXIT STATUS.
    with open(os.path.join(SOURCE, "src", "cmd", "root.cpp"), encoding="utf-8") as f:
        codes = set(re.findall(r"constexpr int kExit\w+ = (\d+);", f.read()))
    check(codes, "man: no exit statuses found in src/cmd/root.cpp")
    listed = set(re.findall(r"^ {7}(\d+)\s{2,}", section.get("EXIT STATUS", ""), re.M))
    check(listed == codes, "man: EXIT STATUS lists %s, the code has %s"
          % (sorted(listed), sorted(codes)))


def run_install():
    build, cmake = sys.argv[4], sys.argv[5]
    prefix = tempfile.mkdtemp(prefix="qv-install-")
    r = subprocess.run([cmake, "--install", build, "--prefix", prefix],
                       capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "cmake --install: %s" % r.stderr)
    for source, installed in [
            (BASH_FILE, "share/bash-completion/completions/quovarine"),
            (ZSH_FILE, "share/zsh/vendor-completions/_quovarine"),
            (FISH_FILE, "share/fish/vendor_completions.d/quovarine.fish"),
            (MAN_FILE, "share/man/man1/quovarine.1")]:
        path = os.path.join(prefix, installed)
        same = os.path.isfile(path) and open(path, "rb").read() == open(source, "rb").read()
        check(same, "install: %s is not a copy of %s" % (installed, source))
    shutil.rmtree(prefix)


{"bash": run_bash, "zsh": run_zsh, "fish": run_fish, "man": run_man,
 "install": run_install}[KIND]()
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
