"""The project's own instructions for the model.

AGENTS.md, and QUOVARINE.md beside it, in the project root and in each
folder from there down to the folder the user works in: the nearest come
last, so they have the last word. Each is read the way the file tools read,
inside the project and without following a link out of it, and cut at
32 KiB so that one file cannot crowd the conversation out.
"""

import os

from . import workspace

NAMES = ("AGENTS.md", "QUOVARINE.md")
LIMIT = 32 * 1024


class Instruction:
    def __init__(self, path, text, cut):
        self.path = path  # relative to the project root
        self.text = text
        self.cut = cut


def folders_between(root, work_dir):
    """The folders from root down to work_dir, as paths relative to root;
    only the root when work_dir is not inside it."""
    root = os.path.realpath(root)
    work = os.path.realpath(work_dir or root)
    relative = os.path.relpath(work, root)
    if relative == "." or relative.startswith(os.pardir):
        return [""]
    parts = relative.split(os.sep)
    return [""] + [os.path.join(*parts[:i]) for i in range(1, len(parts) + 1)]


def load(root, work_dir=""):
    found = []
    for folder in folders_between(root, work_dir):
        for name in NAMES:
            path = os.path.join(folder, name)
            try:
                text, size = workspace.read_text(path, limit=LIMIT, root=root)
            except workspace.WorkspaceError:
                continue  # missing, a link out, binary: nothing to add
            if text.strip():
                found.append(Instruction(path, text, size > LIMIT))
    return found


def prompt_section(found):
    """The instructions as one part of the system prompt, or ""."""
    parts = []
    for item in found:
        note = (" (dipotong pada 32 KiB; sisanya tidak dibaca)" if item.cut
                else "")
        parts.append("Project instructions from %s%s:\n%s"
                     % (item.path, note, item.text.rstrip()))
    return "\n\n".join(parts)
