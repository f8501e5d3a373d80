"""A long Markdown reply streamed from the fake chat completions endpoint,
for bench/stream_bench.cpp.

    python3 stream_reply.py LINES

Generates a reply of about LINES lines (headings, paragraphs, lists, tables
and fenced code in three languages), the same one for the same LINES, whose
last line is the paragraph END-OF-REPLY-<LINES>. Every request to the
endpoint gets that reply in 20-character pieces, sent as fast as the client
reads them. Prints one JSON line, {"url", "lines", "sentinel"}, then serves
until its standard input ends.
"""

import json
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))), "daemon"))

from tests.fake_endpoint import FakeEndpoint, Stream, text  # noqa: E402

PIECE = 20
# More requests than any run of the bench makes in one endpoint's life.
REPLIES = 64

WORDS = ("the parser keeps closed blocks and redraws only the open one so a "
         "long reply costs no more per chunk than a short one while the "
         "terminal scrolls each frame composes rows from cached lines and "
         "the input box answers keys first").split()

PYTHON = [
    "def step_{n}(values, limit={n}):",
    "    total = 0",
    "    for index, value in enumerate(values):",
    "        if value > limit:",
    "            total += value * index  # weighted",
    "        else:",
    "            total -= {n}",
    "    return total",
    "",
]
CPP = [
    "int step_{n}(const std::vector<int>& values) {{",
    "  int total = 0;",
    "  for (size_t i = 0; i < values.size(); ++i) {{",
    "    if (values[i] > {n}) total += values[i] * static_cast<int>(i);",
    "    else total -= {n};",
    "  }}",
    "  return total;",
    "}}",
    "",
]
BASH = [
    "step_{n}() {{",
    "  local total=0",
    "  for value in \"$@\"; do",
    "    if [ \"$value\" -gt {n} ]; then total=$((total + value)); fi",
    "  done",
    "  echo \"step {n}: $total\"",
    "}}",
    "",
]
LANGUAGES = (("python", PYTHON), ("cpp", CPP), ("bash", BASH))


def sentence(rng, words):
    out = " ".join(rng.choice(WORDS) for _ in range(words))
    return out[0].upper() + out[1:] + "."


def paragraph(rng):
    parts = []
    for i in range(rng.randint(2, 6)):
        s = sentence(rng, rng.randint(6, 18))
        if i == 1:
            s = s[:-1] + " with `inline code` and **bold text**."
        parts.append(s)
    # One source line, wider than the view: the renderer wraps it.
    return [" ".join(parts), ""]


def bullets(rng):
    out = ["- " + sentence(rng, rng.randint(4, 12))
           for _ in range(rng.randint(3, 8))]
    out.insert(2, "  - " + sentence(rng, rng.randint(3, 8)))
    return out + [""]


def numbered(rng):
    return ["%d. %s" % (i + 1, sentence(rng, rng.randint(4, 12)))
            for i in range(rng.randint(3, 7))] + [""]


def table(rng):
    out = ["| file | lines | state | note |", "|---|--:|:-:|---|"]
    for i in range(rng.randint(3, 10)):
        out.append("| src/part_%d.cpp | %d | %s | %s |" % (
            i, rng.randint(10, 900), rng.choice(("ok", "changed", "new")),
            sentence(rng, rng.randint(2, 6))))
    return out + [""]


def code(rng, n):
    name, template = LANGUAGES[n % len(LANGUAGES)]
    size = rng.randint(50, 200)
    body = []
    k = 0
    while len(body) < size:
        body.extend(line.format(n=n * 100 + k) for line in template)
        k += 1
    return ["```" + name] + body[:size] + ["```", ""]


def reply(lines):
    rng = random.Random(lines)
    out = ["# Laporan untuk %d baris" % lines, ""]
    section = 0
    while len(out) < lines:
        section += 1
        out += ["## Bagian %d" % section, ""]
        out += paragraph(rng)
        for kind in rng.sample(("bullets", "numbered", "table", "code",
                                "paragraph"), 4):
            if kind == "code":
                out += paragraph(rng)[:1] + [""] + code(rng, section)
            else:
                out += {"bullets": bullets, "numbered": numbered,
                        "table": table, "paragraph": paragraph}[kind](rng)
    sentinel = "END-OF-REPLY-%d" % lines
    out.append(sentinel)
    return "\n".join(out), len(out), sentinel


def main():
    lines = int(sys.argv[1])
    body, count, sentinel = reply(lines)
    pieces = [body[i:i + PIECE] for i in range(0, len(body), PIECE)]
    stream = Stream(text(*pieces))
    fake = FakeEndpoint([stream] * REPLIES)
    try:
        print(json.dumps({"url": fake.url, "lines": count,
                          "sentinel": sentinel}), flush=True)
        sys.stdin.read()
    finally:
        fake.close()


if __name__ == "__main__":
    main()
