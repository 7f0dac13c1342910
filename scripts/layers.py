#!/usr/bin/env python3
"""Checks that every `#include "..."` in the C++ tree follows the layer table.

Each layer names the folders (or files) it owns and the layers it may use;
a layer may also use whatever those layers may use. An include is checked by
its path from the repository root. A file that no layer owns is an error, so
a new folder has to be placed in the table before it builds on anything.

Tests (files named *_test.*, *_bench.*, *_testing.*, *_fake.*, fake_*.* or
inside a testing/ folder) may use what their layer may use, the test
helpers of those layers, and the extra layers TEST_USES gives their layer.

The build files are checked the same way: a library made with tunivo_library
may link only libraries whose layers its own layer may use. A library's layer
is that of its first source named in full, or else of its folder; CMAKE_LAYERS
names it where neither says.

Usage: layers.py [ROOT]       check the tree at ROOT (default: the repository)
       layers.py --self-test  show on a small tree that the check fails when it should
"""

import fnmatch
import os
import re
import sys
import tempfile

# name: (owned paths, layers it may use). A path ending in "/" owns the folder
# and everything below it; otherwise it is a glob for files. The most
# specific (longest) match owns a file.
LAYERS = {
    "utilx":            (["utilx/"], []),
    "utilx/testing":    (["utilx/testing/"], ["utilx"]),
    "serial":           (["serial/"], ["utilx"]),
    "serial/posix":     (["serial/posix/"], ["serial"]),
    "serial/win32":     (["serial/win32/"], ["serial"]),
    # The Bluetooth LE central: forms, the interface and the BlueZ implementation; its fake; the BlueZ stand-in.
    "bluetooth":        (["bluetooth/"], ["utilx"]),
    "bluetooth/fake":   (["bluetooth/fake/"], ["bluetooth"]),
    "bluetooth/testing": (["bluetooth/testing/"], []),
    # The drive link: types <- the driver contract <- handler <- bus drivers <- client.
    "serialx/types":    (["serialx/types/"], ["utilx"]),
    "serialx/util":     (["serialx/util/"], ["utilx"]),
    "serialx/contract": (["serialx/driver/*.h"], ["serialx/types"]),
    "serialx/handler":  (["serialx/handler/"], ["serialx/contract", "serialx/util"]),
    "serialx/can":      (["serialx/driver/can/"], ["serialx/contract"]),
    "serialx/cxcan":    (["serialx/driver/cxcan/"], ["serialx/contract", "serialx/can", "serialx/util"]),
    "serialx/pcan":     (["serialx/driver/pcan/"], ["serialx/contract", "serialx/can", "serialx/cxcan", "serialx/util"]),
    "serialx/pcanfd":   (["serialx/driver/pcanfd/"], ["serialx/pcan"]),
    "serialx/rs232":    (["serialx/driver/rs232/"], ["serialx/contract", "serial"]),
    "serialx/bluetooth": (["serialx/driver/bluetooth/"], ["serialx/contract", "bluetooth"]),
    "serialx/fake":     (["serialx/driver/testing/"], ["serialx/handler", "serialx/cxcan"]),
    "serialx":          (["serialx/"], ["serialx/handler", "serialx/cxcan", "serialx/pcan", "serialx/pcanfd",
                                        "serialx/rs232", "serialx/bluetooth", "serialx/fake"]),
    "serialx/testing":  (["serialx/testing/"], ["serialx", "drivesim"]),
    # Beside the drive link, below the application.
    "dbx":              (["dbx/"], ["utilx"]),
    "xlsx":             (["xlsx/"], ["utilx"]),
    "datx":             (["tunivo/datx/"], ["xlsx"]),
    # Store, logs and system integration.
    "envs":             (["tunivo/envs/"], ["utilx"]),
    "appx":             (["tunivo/appx/"], ["utilx"]),
    "osx":              (["tunivo/osx/"], ["appx", "envs"]),
    "repo":             (["tunivo/repo/"], ["dbx", "osx"]),
    "xlog":             (["tunivo/xlog/"], ["serialx/util"]),
    "dpjfile":          (["tunivo/dpjfile/"], ["utilx"]),
    "ackx":             (["tunivo/ackx/"], ["utilx"]),
    "driver_tool":      (["tunivo/driver_tool/"], ["serial"]),
    # The bridge's value types and the window shell, which knows nothing of the application.
    "binx":             (["tunivo/binx/"], ["envs"]),
    "imgx":             (["tunivo/imgx/"], ["utilx"]),
    "shell":            (["tunivo/shell/"], ["binx"]),
    "smtp":             (["tunivo/smtp/"], ["binx", "xlog"]),
    # The drive session.
    "uart":             (["tunivo/uart/"], ["serialx", "datx", "ackx"]),
    # The application object.
    "appsdk":           (["tunivo/sdk/appsdk/"], ["repo"]),
    "pjcfgsdk":         (["tunivo/sdk/pjcfgsdk/"], ["datx", "repo"]),
    "dpjsdk":           (["tunivo/sdk/dpjsdk/"], ["uart", "dpjfile", "appsdk"]),
    "newsdk":           (["tunivo/sdk/newsdk/"], ["envs"]),
    "app":              (["tunivo/app*"], ["dpjsdk", "pjcfgsdk", "appsdk", "shell", "driver_tool", "osx", "xlog",
                                          "imgx", "newsdk", "smtp"]),
    "main":             (["tunivo/main.cpp", "tunivo/program_test.cpp", "tunivo/startup*", "tunivo/frontend/"],
                         ["app", "smtp"]),
    # Tools. The simulated drive is written from the drive's side and uses nothing of the drive link.
    "drivesim":         (["tools/drivesim/"], ["utilx"]),
    "fakecan":          (["tools/fakecan/"], ["drivesim"]),
    "datgen":           (["tools/datgen/"], ["xlsx"]),
    "embed":            (["tools/embed/"], ["utilx"]),
    # The fuzz targets of the decoders of outside input.
    "fuzz":             (["fuzz/"], ["serialx/handler", "xlsx", "envs", "binx", "shell", "dpjfile", "datx"]),
    # The driver repair tool is a program of its own and uses nothing of the tree.
    "portmend":         (["portmend/"], []),
}

# Extra layers the tests of a layer may use: the simulated drive as the peer,
# the workbook generator for fixtures, the log files for log capture.
TEST_USES = {
    "bluetooth":       ["bluetooth/fake", "bluetooth/testing"],
    "serialx/util":    ["serialx/testing"],
    "serialx/handler": ["serialx/testing"],
    "serialx/rs232":   ["serialx/testing"],
    "serialx/fake":    ["serialx/testing"],
    "serialx/can":     ["serialx/testing", "serialx/handler", "serialx/cxcan", "serialx/pcan", "serialx/pcanfd",
                        "fakecan"],
    "serialx/cxcan":   ["serialx/testing", "serialx/handler", "fakecan"],
    "serialx/pcan":    ["serialx/testing", "serialx/handler", "fakecan"],
    "serialx/pcanfd":  ["serialx/testing", "serialx/handler", "fakecan"],
    "serialx":         ["serialx/testing"],
    "serialx/bluetooth": ["serialx/testing", "bluetooth/fake", "bluetooth/testing", "serialx/fake", "drivesim"],
    "datx":            ["datgen", "drivesim", "xlog"],
    "datgen":          ["datx"],
    "repo":            ["xlog"],
    "appsdk":          ["xlog"],
    "pjcfgsdk":        ["xlsx"],
    "shell":           ["ackx"],
    "uart":            ["serialx/testing", "fakecan"],
    "dpjsdk":          ["serialx/testing", "fakecan", "bluetooth/testing"],
    "app":             ["serialx/testing", "xlsx", "fakecan"],
    "main":            ["drivesim"],
}

# Layers every test may use.
TEST_USES_ALL = ["utilx/testing"]

# Edges the table does not allow but the tree still has, each with its reason.
# (including file or glob, included file or glob)
EXCEPTIONS = [
]

# Libraries whose sources do not say their layer: an interface library of
# headers, a source list made by a glob in a folder of several layers.
CMAKE_LAYERS = {
    "serialx_driver": "serialx/contract",
    "tunivo_app": "app",
}

TEST_PATTERNS = ["*_test.*", "*_test_*", "*_bench.*", "*_testing.*", "*_fake.*", "fake_*", "*/testing/*"]
SOURCE_EXTENSIONS = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
SKIP_DIRS = {"node_modules", ".git"}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def owner(path):
    best, best_len = None, -1
    for name, (paths, _) in LAYERS.items():
        for p in paths:
            if p.endswith("/"):
                hit = path.startswith(p)
            else:
                hit = fnmatch.fnmatchcase(path, p)
            if hit and len(p) > best_len:
                best, best_len = name, len(p)
    return best


def is_test(path):
    base = os.path.basename(path)
    return any(fnmatch.fnmatchcase(path, p) or fnmatch.fnmatchcase(base, p) for p in TEST_PATTERNS)


def reach(start):
    """The layers that `start` may use, itself included."""
    seen, todo = set(), [start]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        todo.extend(LAYERS[name][1])
    return seen


def table_errors():
    errors = []
    for name, (_, uses) in LAYERS.items():
        errors += [f"layer table: {name} uses unknown layer {u}" for u in uses if u not in LAYERS]
    for name, extra in TEST_USES.items():
        errors += [f"layer table: tests of {name} use unknown layer {u}" for u in extra + [name] if u not in LAYERS]
    if errors:
        return errors
    # A cycle in the table would make two layers one.
    for name in LAYERS:
        for u in LAYERS[name][1]:
            if name in reach(u):
                errors.append(f"layer table: {name} and {u} use each other")
    return errors


def excepted(src, inc):
    return any(fnmatch.fnmatchcase(src, s) and fnmatch.fnmatchcase(inc, i) for s, i in EXCEPTIONS)


def check(root):
    errors = table_errors()
    if errors:
        return errors
    for dirpath, dirnames, filenames in os.walk(root):
        # Build folders sit at the top (build, build-asan, ...); nothing below is skipped by name but these.
        top = os.path.samefile(dirpath, root)
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not (top and d.startswith("build")))
        for fn in sorted(filenames):
            if not fn.endswith(SOURCE_EXTENSIONS):
                continue
            full = os.path.join(dirpath, fn)
            src = os.path.relpath(full, root).replace(os.sep, "/")
            layer = owner(src)
            if layer is None:
                errors.append(f"{src}: no layer owns this file")
                continue
            allowed = reach(layer)
            if is_test(src):
                for extra in TEST_USES.get(layer, []) + TEST_USES_ALL:
                    allowed |= reach(extra)
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE_RE.finditer(text):
                inc = m.group(1)
                line = text.count("\n", 0, m.start()) + 1
                if "/" not in inc:
                    errors.append(f"{src}:{line}: include \"{inc}\" is not written from the repository root")
                    continue
                target = owner(inc)
                if target is None:
                    errors.append(f"{src}:{line}: include \"{inc}\": no layer owns it")
                    continue
                if target in allowed or excepted(src, inc):
                    continue
                # Test helpers are part of the tests: only tests may include them.
                errors.append(f"{src}:{line}: {layer} may not include \"{inc}\" ({target})")
            if not is_test(src):
                for m in INCLUDE_RE.finditer(text):
                    inc = m.group(1)
                    if is_test(inc) and owner(inc) is not None and not excepted(src, inc):
                        line = text.count("\n", 0, m.start()) + 1
                        errors.append(f"{src}:{line}: only tests may include the test helper \"{inc}\"")
    return errors + cmake_errors(root)


CMAKE_KEYWORDS = {"SOURCES", "DEPS", "PRIVATE", "INTERFACE"}
CMAKE_CALL_RE = re.compile(r"(?<![\w(])tunivo_library\(")
# Source paths from the root or the file's own folder; generated ones are not in the tree.
CMAKE_ROOT_VARS = ("${PROJECT_SOURCE_DIR}/", "${TUNIVO_ROOT}/")


def cmake_libraries(root):
    """{library: (build file, its folder, sources, linked names)} for each tunivo_library call."""
    libs = {}
    for dirpath, dirnames, filenames in os.walk(root):
        top = os.path.samefile(dirpath, root)
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not (top and d.startswith("build")))
        for fn in sorted(filenames):
            if fn != "CMakeLists.txt" and not fn.endswith(".cmake"):
                continue
            full = os.path.join(dirpath, fn)
            folder = os.path.relpath(dirpath, root).replace(os.sep, "/")
            folder = "" if folder == "." else folder + "/"
            with open(full, encoding="utf-8", errors="replace") as f:
                text = re.sub(r"#[^\n]*", "", f.read())
            for m in CMAKE_CALL_RE.finditer(text):
                depth, end = 1, m.end()
                while end < len(text) and depth:
                    depth += {"(": 1, ")": -1}.get(text[end], 0)
                    end += 1
                words = text[m.end():end - 1].split()
                if not words or words[0].startswith("$"):
                    continue  # the helper's own definition
                group, sources, links = None, [], []
                for w in words[1:]:
                    if w in CMAKE_KEYWORDS:
                        group = w
                    elif group == "SOURCES":
                        w = w.replace("${CMAKE_CURRENT_SOURCE_DIR}/", "")
                        base = folder
                        for var in CMAKE_ROOT_VARS:
                            if w.startswith(var):
                                w, base = w[len(var):], ""
                        if "$" not in w:
                            sources.append(base + w)
                    elif group in ("DEPS", "PRIVATE"):
                        links.append(w)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                libs[words[0]] = (rel, folder, sources, links)
    return libs


def cmake_errors(root):
    libs = cmake_libraries(root)
    layers, errors = {}, []
    for name, (rel, folder, sources, _) in libs.items():
        layer = CMAKE_LAYERS.get(name)
        for s in sources[:1] or [folder + "_.cpp"]:
            layer = layer or owner(s)
        if layer is None:
            errors.append(f"{rel}: library {name}: no layer owns its sources (CMAKE_LAYERS in scripts/layers.py)")
        layers[name] = layer
    for name, (rel, _, _, links) in libs.items():
        if layers[name] is None:
            continue
        allowed = reach(layers[name])
        for dep in links:
            if layers.get(dep) is not None and layers[dep] not in allowed:
                errors.append(f"{rel}: library {name} ({layers[name]}) may not link {dep} ({layers[dep]})")
    return errors


def self_test():
    """A small tree per case: the check must pass exactly where it should."""
    cases = [
        # (file, its text, expected to pass)
        ("serialx/handler/a.cpp", '#include "serialx/types/t.h"\n', True),        # down a layer
        ("serialx/handler/a.cpp", '#include "utilx/error.h"\n', True),            # down several layers
        ("serialx/types/t.cpp", '#include "serialx/handler/a.h"\n', False),       # up a layer
        ("serial/open.cpp", '#include "serial/posix/p.h"\n', False),              # contract onto its implementation
        ("tools/drivesim/d.cpp", '#include "serialx/types/t.h"\n', False),        # the peer onto the drive link
        ("tunivo/shell/s.cpp", '#include "tunivo/uart/session.h"\n', False),      # the shell onto the application
        ("tunivo/shell/s.cpp", '#  include  "tunivo/binx/b.h"\n', True),
        ("tunivo/shell/s.cpp", '#include "s.h"\n', False),                         # not from the root
        ("tunivo/shell/s.cpp", '#include <tunivo/uart/session.h>\n', True),       # system includes are not checked
        ("newdir/x.cpp", '#include "utilx/error.h"\n', False),                     # a file no layer owns
        ("serialx/handler/a_test.cpp", '#include "tools/drivesim/drive.h"\n', True),  # tests may use the peer
        ("serialx/handler/a.cpp", '#include "tools/drivesim/drive.h"\n', False),      # the code may not
        ("serialx/types/t_test.cpp", '#include "tools/drivesim/drive.h"\n', False),   # nor tests of other layers
        ("serialx/handler/a.cpp", '#include "utilx/testing/m.h"\n', False),       # test helpers only for tests
        ("serialx/handler/a_test.cpp", '#include "utilx/testing/m.h"\n', True),
        ("tunivo/app.cpp", '#include "tunivo/main.h"\n', False),                   # app onto main
        ("tunivo/main.cpp", '#include "tunivo/app.h"\n', True),
        ("build/x.cpp", '#include "tunivo/app.h"\n', True),                       # a build folder is not the tree
        ("utilx/build/x.cpp", '#include "tunivo/app.h"\n', False),                 # but a folder so named below is
    ]
    failures = 0
    for path, text, want in cases:
        with tempfile.TemporaryDirectory() as root:
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
            errors = check(root)
        if (not errors) != want:
            failures += 1
            print(f"self-test: {path} with {text.strip()!r}: expected {'pass' if want else 'failure'}, got {errors}")
    # An exception lets exactly its edge through.
    EXCEPTIONS.append(("serial/open.cpp", "serial/posix/*"))
    try:
        for path, text, want in [("serial/open.cpp", '#include "serial/posix/p.h"\n', True),
                                 ("serial/line.cpp", '#include "serial/posix/p.h"\n', False)]:
            with tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, "serial"))
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
                errors = check(root)
            if (not errors) != want:
                failures += 1
                print(f"self-test: exception for {path}: expected {'pass' if want else 'failure'}, got {errors}")
    finally:
        EXCEPTIONS.pop()
    # The build files: (files, expected to pass).
    lib = "tunivo_library({}\n  SOURCES {}\n  DEPS {})\n"
    cmake_cases = [
        ({"utilx/CMakeLists.txt": lib.format("utilx", "error.cpp", "fmt::fmt"),
          "serialx/CMakeLists.txt": lib.format("serialx_types", "types/t.cpp", "utilx PRIVATE fmt::fmt")}, True),
        ({"tools/drivesim/CMakeLists.txt": lib.format("drivesim", "d.cpp", "utilx"),
          "serialx/CMakeLists.txt": lib.format("serialx_types", "types/t.cpp", "utilx PRIVATE drivesim")}, False),
        ({"serialx/CMakeLists.txt": lib.format("serialx_types", "types/t.cpp", "utilx")
          + lib.format("serialx_handler", "handler/a.cpp", "serialx_types"),
          "utilx/CMakeLists.txt": lib.format("utilx", "${CMAKE_CURRENT_SOURCE_DIR}/e.cpp", "serialx_handler")}, False),
        ({"tunivo/CMakeLists.txt": lib.format("tunivo_x", "${_globbed}", "utilx")}, False),  # no layer says
        ({"tunivo/app.cmake": lib.format("tunivo_app", "${_globbed}", "tunivo_main"),
          "tunivo/CMakeLists.txt": lib.format("tunivo_main", "main.cpp", "")}, False),
        ({"scripts/windows/CMakeLists.txt": "function(tunivo_library name)\nendfunction()\n"
          + lib.format("utilx", "${TUNIVO_ROOT}/utilx/error.cpp", "fmt::fmt")}, True),
    ]
    for files, want in cmake_cases:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            errors = check(root)
        if (not errors) != want:
            failures += 1
            print(f"self-test: build files {sorted(files)}: expected {'pass' if want else 'failure'}, got {errors}")
    total = len(cases) + 2 + len(cmake_cases)
    print(f"self-test: {total - failures} of {total} cases as expected")
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    errors = check(root)
    for e in errors:
        print(e)
    if errors:
        print(f"layers: {len(errors)} include(s) or link(s) across a forbidden edge (table in scripts/layers.py)")
        return 1
    print("layers: every include and every library's links follow the table")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
