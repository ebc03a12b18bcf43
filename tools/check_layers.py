#!/usr/bin/env python3
"""Fails when a folder includes a header of a layer it may not build on.

Each layer is a folder (with everything under it that is not a layer of its
own) and may include only the layers listed for it, below it in the table.
Test code (files ending _test.cc or _fuzz.cc, and everything under a
testing/ or fake/ folder) may include any layer, since its fixtures assemble
whole engines; code that is not test code may not include test code.
Includes of files outside the project (leveldb, gtest, generated messages)
are not checked.

Usage: tools/check_layers.py [project folder]
"""

import os
import re
import subprocess
import sys

# Bottom up: each layer and the layers it may include (its own is implied).
LAYERS = [
    ("config", []),
    ("syncer/core/base", ["config"]),
    ("syncer/db", ["syncer/core/base"]),
    ("syncer/core/search", ["syncer/core/base"]),
    ("syncer/core/store", ["syncer/core/base", "syncer/db", "syncer/core/search",
                           "config"]),
    ("platform", ["syncer/core/base"]),
    ("platform/linux", ["platform", "syncer/core/base"]),
    ("platform/gtk", ["platform/linux", "platform", "syncer/core/base"]),
    ("platform/gtk/webkit", ["platform/gtk", "platform/linux", "platform",
                             "syncer/core/base"]),
    ("cocoa/Core", ["platform", "syncer/core/base", "syncer/db",
                    "syncer/core/search", "syncer/core/store", "config"]),
    ("syncer/app/api", ["cocoa/Core", "syncer/core/base", "syncer/db",
                        "syncer/core/search", "syncer/core/store", "config"]),
    ("syncer/app/runtime", ["syncer/app/api", "syncer/core/base", "syncer/db",
                            "syncer/core/search", "syncer/core/store", "config"]),
    ("syncer/app/handlers", ["syncer/app/runtime", "syncer/app/api",
                             "syncer/core/base", "syncer/db",
                             "syncer/core/search", "syncer/core/store",
                             "config"]),
    ("syncer/app/engine", ["syncer/app/handlers", "syncer/app/runtime",
                           "syncer/app/api", "syncer/core/base", "syncer/db",
                           "syncer/core/search", "syncer/core/store"]),
    ("desktop/mac/Desktop/Core", ["syncer/app/engine", "syncer/app/handlers",
                                  "syncer/app/runtime", "syncer/app/api",
                                  "cocoa/Core", "platform", "platform/linux",
                                  "syncer/core/base", "syncer/db",
                                  "syncer/core/search", "syncer/core/store",
                                  "config"]),
    ("desktop/mac/Desktop/Files", ["desktop/mac/Desktop/Core", "cocoa/Core",
                                   "platform", "syncer/core/base", "config"]),
    ("desktop/mac/Desktop/WebView", ["desktop/mac/Desktop/Files",
                                     "desktop/mac/Desktop/Core", "cocoa/Core",
                                     "platform", "syncer/app/api",
                                     "syncer/core/base", "syncer/core/search",
                                     "syncer/core/store", "config"]),
    ("desktop/mac/Desktop/PageWindows", ["desktop/mac/Desktop/WebView",
                                         "desktop/mac/Desktop/Core", "cocoa/Core",
                                         "platform", "syncer/core/base", "config"]),
    ("desktop/mac/Desktop/Browser", ["desktop/mac/Desktop/WebView",
                                     "desktop/mac/Desktop/Files",
                                     "desktop/mac/Desktop/Core", "cocoa/Core",
                                     "platform", "syncer/core/base",
                                     "syncer/core/store", "config"]),
    ("desktop/mac/Desktop/Login", ["desktop/mac/Desktop/Browser",
                                   "desktop/mac/Desktop/WebView",
                                   "desktop/mac/Desktop/Core", "cocoa/Core",
                                   "platform", "syncer/core/base", "config"]),
    ("desktop/mac/Desktop/Spotlight", ["desktop/mac/Desktop/Core", "cocoa/Core",
                                       "platform", "syncer/core/base",
                                       "syncer/db", "syncer/core/store",
                                       "config"]),
    ("desktop/mac/Desktop/Notifications", ["desktop/mac/Desktop/Core",
                                           "syncer/app/engine",
                                           "syncer/app/handlers",
                                           "syncer/app/runtime", "cocoa/Core",
                                           "platform", "syncer/core/base",
                                           "syncer/db", "syncer/core/store"]),
    ("desktop/mac/Desktop/Watchers", ["desktop/mac/Desktop/Browser",
                                      "desktop/mac/Desktop/WebView",
                                      "desktop/mac/Desktop/Core", "cocoa/Core",
                                      "platform", "syncer/core/base",
                                      "syncer/core/store", "config"]),
    # The preview program shares nothing with the program but its settings.
    ("desktop/mac/Desktop/Spotlight/Peekview", ["config"]),
    ("desktop/mac/Desktop/Application", [
        "desktop/mac/Desktop/Watchers", "desktop/mac/Desktop/Notifications",
        "desktop/mac/Desktop/Browser", "desktop/mac/Desktop/Login",
        "desktop/mac/Desktop/Spotlight", "desktop/mac/Desktop/PageWindows",
        "desktop/mac/Desktop/WebView", "desktop/mac/Desktop/Files",
        "desktop/mac/Desktop/Core", "syncer/app/engine", "syncer/app/handlers",
        "syncer/app/runtime", "syncer/app/api", "cocoa/Core", "platform",
        "platform/linux", "platform/gtk", "platform/gtk/webkit",
        "syncer/core/base", "syncer/db", "syncer/core/search",
        "syncer/core/store", "config"]),
]
ALLOWED = {layer: set(below) | {layer} for layer, below in LAYERS}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """The deepest layer folder that holds `path`, or None."""
    best = None
    for layer in ALLOWED:
        if path.startswith(layer + "/") and (best is None or len(layer) > len(best)):
            best = layer
    return best


def is_test_code(path):
    parts = path.split("/")
    name = parts[-1]
    return (name.endswith(("_test.cc", "_fuzz.cc")) or "testing" in parts[:-1]
            or "fake" in parts[:-1])


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    files = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others",
                            "--exclude-standard"],
                           capture_output=True, text=True, check=True).stdout.split()
    sources = [f for f in files if f.endswith((".h", ".cc"))]
    known = set(files)
    errors = []
    for path in sources:
        layer = layer_of(path)
        if layer is None:
            continue
        test_code = is_test_code(path)
        full = os.path.join(root, path)
        if not os.path.exists(full):
            continue
        with open(full, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match or match.group(1) not in known:
                    continue
                target = match.group(1)
                target_layer = layer_of(target)
                if target_layer is None:
                    continue
                if not test_code and is_test_code(target):
                    errors.append(f"{path}:{number}: {line.strip()}: "
                                  f"only test code may include test code")
                elif not test_code and target_layer not in ALLOWED[layer]:
                    errors.append(f"{path}:{number}: {line.strip()}: "
                                  f"{layer} may not include {target_layer}")
    for error in errors:
        print(error)
    if errors:
        print("Includes above cross the layers; see the table in tools/check_layers.py.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
