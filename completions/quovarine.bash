# bash completion for quovarine
# Works with plain `complete -F` (bash-completion is not needed).

# Model ids listed in the settings file, one a line. The file is data only:
# it is read as text by python3 (JSON, or the YAML subset line by line), never
# sourced or evaluated, and only ids made of harmless characters come out.
_quovarine_models() {
  local file=$1
  if [[ -z $file ]]; then
    if [[ $XDG_CONFIG_HOME == /* ]]; then
      file=$XDG_CONFIG_HOME/quovarine/config.yaml
    elif [[ $HOME == /* ]]; then
      file=$HOME/.config/quovarine/config.yaml
    fi
  fi
  # shellcheck disable=SC2088 # the word as typed: a literal tilde
  [[ $file == "~/"* ]] && file=$HOME/${file#"~/"}
  [[ -n $file && -f $file && -r $file ]] || return 0
  command -v python3 >/dev/null 2>&1 || return 0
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
}

_quovarine() {
  local i=$COMP_CWORD cur=${COMP_WORDS[COMP_CWORD]} prev word
  # bash splits words at ':' and '=' (COMP_WORDBREAKS): glue the pieces of the
  # current word back together, so "-m local:qw" completes as one id.
  while ((i > 1)) && { [[ $cur == :* ]] || [[ ${COMP_WORDS[i - 1]} == *: ]]; } &&
    [[ ${COMP_WORDS[i - 1]} != -* && ${COMP_WORDS[i - 1]} != "=" ]]; do
    cur=${COMP_WORDS[i - 1]}$cur
    ((i--))
  done
  prev=${COMP_WORDS[i - 1]}
  # --mode=<TAB> arrives as "--mode" "=" "".
  if [[ $prev == "=" ]] && ((i > 1)); then
    prev=${COMP_WORDS[i - 2]}
  elif [[ $cur == "=" ]]; then
    prev=${COMP_WORDS[i - 1]} cur=""
  fi

  COMPREPLY=()
  case $prev in
    --mode)
      mapfile -t COMPREPLY < <(compgen -W "ask auto-edit plan" -- "$cur")
      return 0
      ;;
    -w | --project-root)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return 0
      ;;
    --config)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
    -m | --model)
      local config="" j
      for ((j = 1; j < COMP_CWORD; j++)); do
        if [[ ${COMP_WORDS[j]} == --config ]]; then
          config=${COMP_WORDS[j + 1]}
          [[ $config == "=" ]] && config=${COMP_WORDS[j + 2]}
        fi
      done
      # Matched here, not by compgen -W, which would expand what the file says.
      local keep=${cur%"${cur##*:}"}
      while IFS= read -r word; do
        [[ $word == "$cur"* ]] && COMPREPLY+=("${word#"$keep"}")
      done < <(_quovarine_models "$config")
      return 0
      ;;
    --task)
      return 0
      ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "-h --help -w --project-root --config -m --model
      --aistudio --agy --plan --mode --non-interactive --task --trust --resume --version" -- "$cur")
  fi
  return 0
}

complete -F _quovarine quovarine
