#!/usr/bin/env python3
"""Fails on an include or a link in src/ that goes the wrong way between the layers.

A layer may include its own headers and those of the layers below it; layers of one rank
(Business/Data and ThirdPatch; Business/Startup and Ui/Skin; Ui/Mail and Ui/Business) do not include each other. Qt belongs to
Ui, Refitter and App only; SQLite's and libcurl's headers to the layers that wrap them. The
libraries linked in each folder's CMakeLists.txt keep to the same rules.

Usage: check-layers.py SOURCE_DIR
"""

import pathlib
import re
import sys

# Folder below src/, its rank; a layer uses only lower ranks. Refitter stands on Platform alone.
LAYERS = {
    "Platform": 0,
    "Core": 1,
    "Business/Data": 2,
    "ThirdPatch": 2,
    "Business/Utils": 3,
    "Business/AccountMail": 4,
    "Business/Server": 5,
    "Business/Startup": 6,
    "Ui/Skin": 6,
    "Ui/Utils": 7,
    "Ui/Mail": 8,
    "Ui/Business": 8,
    "App": 9,
}
# Layers outside the chain, with what each may include besides itself.
SIDE_LAYERS = {
    "Refitter": {"Platform"},
}
USED_BY_SIDE_LAYERS = {"App"}  # the program bodies build on every layer

QT_LAYERS = ("Ui/", "Refitter", "App")
# Outside headers that only their wrapping layers include.
WRAPPED = [
    (re.compile(r"^sqlite3(ext)?\.h$"), ("Core",)),
    (re.compile(r"^curl/"), ("Platform", "Refitter")),
]
QT_HEADER = re.compile(r"^(Qt[A-Za-z]*/)?Q[A-Z][A-Za-z]*(\.h)?$|^q[a-z]+\.h$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def owners_text(layers):
    return " and ".join(name.rstrip("/") for name in layers)


def layer_of(relative):
    """The layer a path below src/ belongs to, or None."""
    text = relative.as_posix()
    for name in sorted(list(LAYERS) + list(SIDE_LAYERS), key=len, reverse=True):
        if text == name or text.startswith(name + "/"):
            return name
    return None


def may_include(source, target):
    if source == target:
        return True
    if source in SIDE_LAYERS:
        return target in SIDE_LAYERS[source]
    if target in SIDE_LAYERS:
        return source in USED_BY_SIDE_LAYERS
    return LAYERS[target] < LAYERS[source]


def check(src):
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c") or not path.is_file():
            continue
        relative = path.relative_to(src)
        source = layer_of(relative)
        if source is None:
            faults.append(f"{relative}: in no layer")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(2)
            where = f"{relative}:{number}: {source} includes <{header}>"
            target = layer_of(pathlib.PurePosixPath(header))
            if target is not None and (src / header).exists():
                if not may_include(source, target):
                    faults.append(f"{where}, a header of {target}")
                continue
            if QT_HEADER.match(header) and not source.startswith(QT_LAYERS):
                faults.append(f"{where}: Qt belongs to Ui, Refitter and App")
            for pattern, owners in WRAPPED:
                if pattern.match(header) and source not in owners:
                    faults.append(f"{where}: it belongs to {owners_text(owners)}")
    return faults


CMAKE_CALL = re.compile(r"\b(quendle_layer|add_library|target_link_libraries)\s*\(([^)]*)\)", re.S)
# Outside libraries that only some layers link.
LINKED = [
    (re.compile(r"^SQLite::"), ("Core",)),
    (re.compile(r"^CURL::"), ("Platform", "Refitter")),
    (re.compile(r"^Qt6::"), QT_LAYERS),
]


def check_links(src):
    """The libraries each layer's CMakeLists.txt links, against the same rules."""
    calls = []
    targets = {}  # library target -> layer
    for path in sorted(src.rglob("CMakeLists.txt")):
        layer = layer_of(path.parent.relative_to(src))
        if layer is None:
            continue
        text = re.sub(r"#[^\n]*", "", path.read_text(encoding="utf-8"))
        for command, arguments in CMAKE_CALL.findall(text):
            words = arguments.split()
            if not words:
                continue
            if command in ("quendle_layer", "add_library"):
                targets[words[0]] = layer
            if command == "quendle_layer":
                links = words[words.index("LINKS") + 1:] if "LINKS" in words else []
            elif command == "target_link_libraries":
                links = [w for w in words[1:] if w not in ("PUBLIC", "PRIVATE", "INTERFACE")]
            else:
                continue
            calls.append((path.relative_to(src), layer, links))
    faults = []
    for where, layer, links in calls:
        for link in links:
            if link in targets:
                if not may_include(layer, targets[link]):
                    faults.append(f"{where}: {layer} links {link}, the library of {targets[link]}")
                continue
            for pattern, owners in LINKED:
                if pattern.match(link) and not layer.startswith(owners):
                    faults.append(f"{where}: {layer} links {link}: it belongs to {owners_text(owners)}")
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    src = pathlib.Path(sys.argv[1]) / "src"
    if not src.is_dir():
        print(f"no source folder {src}", file=sys.stderr)
        return 2
    faults = check(src) + check_links(src)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) or link(s) against the layers")
        return 1
    print("every include and link keeps to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
