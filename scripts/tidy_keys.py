#!/usr/bin/env python3
"""Prints "<file> <key>" for each source file named, where the key is a hash
of everything clang-tidy's verdict on that file depends on: the tool's
version, the .clang-tidy settings, the compile flags and the file as the
preprocessor sees it, comments kept (NOLINT lives in comments) and with every
header expanded. Two runs with the same key give the same verdict, so a clean
verdict can be remembered across clones (lint.sh does).

    tidy_keys.py BUILD_FOLDER SOURCE_ROOT FILE...
"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys


def main() -> int:
    build, root, files = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2]), sys.argv[3:]
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        commands = {os.path.realpath(e["file"]): e for e in json.load(f)}
    common = hashlib.sha256()
    common.update(subprocess.run(["clang-tidy-14", "--version"], capture_output=True, check=True).stdout)
    with open(os.path.join(root, ".clang-tidy"), "rb") as f:
        common.update(f.read())

    def key(name: str) -> str | None:
        entry = commands.get(os.path.realpath(os.path.join(root, name)))
        if entry is None:
            return None
        args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        # The object file's name and the output flag say nothing about the verdict.
        kept, skip = [], False
        for a in args:
            if skip:
                skip = False
                continue
            if a == "-o":
                skip = True
                continue
            kept.append(a)
        pre = subprocess.run(kept + ["-E", "-C", "-o", "-"], cwd=entry["directory"], capture_output=True)
        if pre.returncode != 0:
            return None
        h = common.copy()
        # The clone's own path appears in flags and line markers: leave it out,
        # so that every clone of the same code shares its verdicts.
        for part in (" ".join(kept).encode(), pre.stdout):
            h.update(part.replace(root.encode(), b"<root>").replace(build.encode(), b"<build>"))
        return h.hexdigest()

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for name, k in zip(files, pool.map(key, files)):
            print(name, k or "-")
    return 0


if __name__ == "__main__":
    sys.exit(main())
