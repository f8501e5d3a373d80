# fish completion for quovarine

# Model ids listed in the settings file, one a line. The file is data only:
# it is read as text by python3 (JSON, or the YAML subset line by line), never
# sourced or evaluated, and only ids made of harmless characters come out.
function __quovarine_models
    set -l file
    set -l words (commandline -opc)
    for i in (seq (count $words))
        switch $words[$i]
            case --config
                set -q words[(math $i + 1)]; and set file $words[(math $i + 1)]
            case '--config=*'
                set file (string replace -- --config= '' $words[$i])
        end
    end
    if test -z "$file"
        if string match -q -- '/*' "$XDG_CONFIG_HOME"
            set file $XDG_CONFIG_HOME/quovarine/config.yaml
        else if string match -q -- '/*' "$HOME"
            set file $HOME/.config/quovarine/config.yaml
        end
    end
    string match -q -- '~/*' "$file"; and set file $HOME/(string sub -s 3 -- $file)
    test -n "$file" -a -f "$file" -a -r "$file"; or return 0
    command -sq python3; or return 0
    python3 -I -S -c '
import json, re, sys
safe = re.compile(r"[A-Za-z0-9@._:/+-]{1,200}\Z")
try:
    with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
        text = f.read(1 << 20)
except OSError:
    sys.exit(0)
found = []
if text.lstrip().startswith("{"):
    try:
        doc = json.loads(text)
    except ValueError:
        doc = {}
    for name, sec in (doc.items() if isinstance(doc, dict) else ()):
        if isinstance(sec, dict) and name not in ("mcp", "sandbox"):
            for key in ("model", "models"):
                value = sec.get(key)
                found += value if isinstance(value, list) else [value]
else:
    section, listing = "", False
    for raw in text.splitlines():
        line = re.sub(r"(^|\s)#.*", "", raw).rstrip()
        if not line.strip():
            continue
        if not line[0].isspace():
            section, listing = line.split(":", 1)[0].strip(), False
            continue
        if section in ("mcp", "sandbox"):
            continue
        item = re.match(r"\s+-\s+(.*)", line)
        if listing and item:
            found.append(item.group(1))
            continue
        key = re.match(r"\s+(models?)\s*:\s*(.*)", line)
        listing = bool(key) and key.group(1) == "models" and not key.group(2)
        if key and key.group(2).startswith("["):
            found += key.group(2).strip("[]").split(",")
        elif key:
            found.append(key.group(2))
seen = set()
for name in found:
    name = name.strip().strip("\"\x27") if isinstance(name, str) else ""
    if safe.match(name) and name not in seen:
        seen.add(name)
        print(name)
' "$file" 2>/dev/null
end

complete -c quovarine -f
complete -c quovarine -s h -l help -d 'Print this help message and exit'
complete -c quovarine -s w -l project-root -x -a '(__fish_complete_directories)' -d 'Path ke project root'
complete -c quovarine -l config -r -F -d 'Path ke custom config YAML'
complete -c quovarine -s m -l model -x -a '(__quovarine_models)' -d 'Override model primary'
complete -c quovarine -l aistudio -d 'Gunakan backend Google AI Studio'
complete -c quovarine -l agy -d 'Gunakan backend Google Antigravity'
complete -c quovarine -l plan -d 'Mulai dalam plan mode (sama dengan --mode plan)'
complete -c quovarine -l mode -x -a 'ask auto-edit plan' -d 'Mode izin awal'
complete -c quovarine -l non-interactive -d 'Jalankan single task tanpa REPL'
complete -c quovarine -l task -x -d 'Deskripsi task untuk dijalankan'
complete -c quovarine -l trust -d 'Percayai folder project tanpa bertanya'
complete -c quovarine -l resume -d 'Lanjutkan sesi percakapan terakhir'
complete -c quovarine -l version -d 'Tampilkan versi'
