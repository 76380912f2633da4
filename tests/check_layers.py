#!/usr/bin/python3
"""Holds the includes of the source folders to the layer order.

Every header is reached from the repository root ("drive/uGoogleDrive.h"), so
linking alone cannot stop a unit from including a layer above it. This check
reads the includes of every C++ file of the folders the build adds and fails,
naming file, line and include, when a unit includes a folder it may not use,
or when code outside platform/ includes an operating-system header, or code
outside desktop/ includes a Qt header.

Usage: check_layers.py REPOSITORY_ROOT
"""

import re
import sys
from pathlib import Path

# What each folder may include besides itself, as the libraries link:
# platform -> foundation -> plans | drive (siblings) -> engine -> reporting
# -> service -> desktop -> programs; tasks (the task program's work) stands on
# foundation beside the others, and only its program uses it.
LAYERS = ["platform", "foundation", "tasks", "plans", "drive", "engine", "reporting", "service", "desktop"]
MAY_USE = {
    "platform": set(),
    "foundation": {"platform"},
    "tasks": {"foundation", "platform"},
    "plans": {"foundation", "platform"},
    "drive": {"foundation", "platform"},
    "engine": {"plans", "drive", "foundation", "platform"},
    "reporting": {"engine", "plans", "drive", "foundation", "platform"},
    "service": {"reporting", "engine", "plans", "drive", "foundation", "platform"},
    "desktop": {"service", "reporting", "engine", "plans", "drive", "foundation", "platform"},
    "programs": set(LAYERS),
    "tools/drive-emulator": {"platform"},
}
# Folders the build adds that stand beside the layers and may use any of them.
UNRULED = {"tests", "bench", "fuzz"}

# Only platform/ reaches the operating system (POSIX or Windows), libcurl and libcrypto.
SYSTEM_HEADER = re.compile(
    r"^(unistd\.h|fcntl\.h|sys/.+|dirent\.h|spawn\.h|poll\.h|pwd\.h|grp\.h|netdb\.h|"
    r"netinet/.+|arpa/.+|dlfcn\.h|pthread\.h|curl/.+|openssl/.+|sql\.h|sqlext\.h|"
    r"windows\.h|winsock2\.h|ws2tcpip\.h|winsvc\.h|bcrypt\.h|wincrypt\.h|dpapi\.h|shellapi\.h|"
    r"shlobj\.h|knownfolders\.h|psapi\.h|io\.h|aclapi\.h|sddl\.h|winhttp\.h|lmcons\.h)$",
    re.IGNORECASE)

# Qt stays in the windows: the core and the service build without it.
QT_HEADER = re.compile(r"^(Q[A-Z]\w*|Qt\w+/.+|Qt\w+)$")
QT_FOLDERS = {"desktop"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


def folder_of(relative, known):
    """The longest known folder that holds the path, else its first part."""
    for name in sorted(known, key=len, reverse=True):
        if relative == name or relative.startswith(name + "/"):
            return name
    return relative.split("/", 1)[0]


def added_folders(root):
    """The folders the build adds, read from the add_subdirectory calls."""
    folders = set()
    pending = [Path(".")]
    while pending:
        folder = pending.pop()
        lists = root / folder / "CMakeLists.txt"
        if not lists.is_file():
            continue
        for match in re.finditer(r"add_subdirectory\(\s*([^\s)]+)", lists.read_text(encoding="utf-8")):
            child = (folder / match.group(1)).as_posix()
            folders.add(child)
            pending.append(Path(child))
    return folders


def check(root):
    known = set(MAY_USE) | UNRULED
    top_folders = {p.name for p in root.iterdir() if p.is_dir()}
    problems = []

    # A folder the build adds with C++ in it must have a place in the table,
    # or its includes would go unchecked.
    for folder in sorted(added_folders(root)):
        has_sources = any(p.suffix in SUFFIXES for p in (root / folder).rglob("*"))
        if has_sources and folder_of(folder, known) not in known:
            problems.append(f"{folder}: the build adds it, but it has no place in the layer table of {__file__}")

    checked = 0
    for folder in sorted(MAY_USE):
        files = sorted(p for p in (root / folder).rglob("*") if p.suffix in SUFFIXES)
        if not files:
            problems.append(f"{folder}: no C++ files found; the layer table is out of date")
        allowed = MAY_USE[folder] | {folder}
        for path in files:
            checked += 1
            relative = path.relative_to(root).as_posix()
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                bracket, target = match.groups()
                if bracket == "<" and folder != "platform" and SYSTEM_HEADER.match(target):
                    problems.append(f"{relative}:{number}: includes <{target}>: "
                                    "only platform/ may call the operating system")
                    continue
                if bracket == "<" and folder not in QT_FOLDERS and QT_HEADER.match(target):
                    problems.append(f"{relative}:{number}: includes <{target}>: "
                                    "only desktop/ may use Qt")
                    continue
                if "/" not in target or target.split("/", 1)[0] not in top_folders:
                    continue
                used = folder_of(target, known)
                if used not in allowed:
                    may = ", ".join(sorted(MAY_USE[folder])) or "nothing else"
                    problems.append(f'{relative}:{number}: includes "{target}": '
                                    f"{folder} may use {may}")
    return checked, problems


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    checked, problems = check(Path(sys.argv[1]).resolve())
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layer order", file=sys.stderr)
        return 1
    print(f"{checked} files follow the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
