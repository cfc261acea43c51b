#!/usr/bin/env python3
"""Runs clang-tidy (run-clang-tidy, .clang-tidy's checks) over the translation units of some of
the tree's folders and keeps only the findings inside them: each finding once, then a count per
check and per folder. Exits 1 when there is a finding or clang-tidy could not read a file.
scripts/tidy.sh calls it; see there for the folders and the build it needs."""

import argparse
import collections
import json
import os
import re
import subprocess
import sys

DIAGNOSTIC = re.compile(r"^(/[^:]+):(\d+):(\d+): (warning|error): (.*?)(?: \[([^\]]+)\])?$")
COLOUR = re.compile(r"\x1b\[[0-9;]*m")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
# Where the build looks for an include (after the including file's folder, for a quoted one): the
# tree's root, and the driver interface's folder for "tavroclient.h".
INCLUDE_DIRS = ["", "tavroclient"]


def folder_of(path, folders):
    """The longest of folders that path lies in, or None."""
    best = None
    for f in folders:
        if path.startswith(f + "/") and (best is None or len(f) > len(best)):
            best = f
    return best


def group_of(path):
    """A folder to count a finding under: two levels where the second is a folder (tests/cli,
    engine/web, driver/store), else one."""
    parts = path.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 else parts[0]


class Includes:
    """The tree's own headers that a file reaches through its includes."""

    def __init__(self, root):
        self.root = root
        self.direct = {}

    def _direct(self, rel):
        if rel not in self.direct:
            found = []
            try:
                with open(os.path.join(self.root, rel), errors="replace") as f:
                    text = f.read()
            except OSError:
                text = ""
            for quote, name in INCLUDE.findall(text):
                for base in ([os.path.dirname(rel)] if quote == '"' else []) + INCLUDE_DIRS:
                    candidate = os.path.normpath(os.path.join(base, name))
                    if os.path.isfile(os.path.join(self.root, candidate)):
                        found.append(candidate)
                        break
            self.direct[rel] = found
        return self.direct[rel]

    def closure(self, rel):
        seen, todo = set(), [rel]
        while todo:
            for h in self._direct(todo.pop()):
                if h not in seen:
                    seen.add(h)
                    todo.append(h)
        return seen


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("folders", nargs="+")
    a = ap.parse_args()
    root = os.path.realpath(a.root)
    build = os.path.realpath(a.build)
    folders = [f.strip("/") for f in a.folders]

    with open(os.path.join(build, "compile_commands.json")) as f:
        database = json.load(f)
    # The tree's own sources; not the build folder's generated ones (moc, the embedded page).
    paths = (os.path.realpath(os.path.join(e["directory"], e["file"])) for e in database)
    units = sorted({os.path.relpath(p, root) for p in paths
                    if p.startswith(root + "/") and not p.startswith(build + "/")
                    and not os.path.relpath(p, root).startswith("build/")})
    chosen = [u for u in units if folder_of(u, folders)]

    # A header is checked through a unit that includes it: for every header of these folders
    # that the chosen units do not reach, one more unit that does (its own findings are not kept).
    includes = Includes(root)
    reached = set()
    for u in chosen:
        reached |= includes.closure(u)
    headers = subprocess.run(["git", "-C", root, "ls-files", "*.h"], capture_output=True, text=True).stdout.split()
    if not headers:  # a source tree without its history
        headers = [os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root)
                   for n in names if n.endswith(".h") and not os.path.relpath(d, root).startswith("build")]
    unreached, hosts = [], []
    for h in sorted(h for h in headers if folder_of(h, folders)):
        if h in reached:
            continue
        host = next((u for u in units if h in includes.closure(u)), None)
        if host is None:
            unreached.append(h)
            continue
        chosen.append(host)
        hosts.append(f"{host} (for {h})")
        reached |= includes.closure(host)

    if not chosen:
        print("tidy: no translation unit in " + " ".join(folders), file=sys.stderr)
        return 2

    ere = re.sub(r"([][.*+?(){}|^$\\])", r"\\\1", root)
    header_filter = "^" + ere + "/(" + "|".join(re.sub(r"([][.*+?(){}|^$\\])", r"\\\1", f) for f in folders) + ")/"
    command = ["run-clang-tidy", "-p", build, "-j", str(a.jobs), "-quiet",
               # The database is g++'s; clang does not know some of its warning options.
               "-extra-arg=-Wno-unknown-warning-option", "-header-filter=" + header_filter]
    command += ["^" + re.escape(os.path.join(root, u)) + "$" for u in sorted(set(chosen))]
    print(f"tidy: {len(set(chosen))} translation units, {a.jobs} at a time: {' '.join(folders)}")
    for h in hosts:
        print(f"tidy: also {h}")
    sys.stdout.flush()
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")

    kept, errors, seen = [], [], set()
    block = None
    for line in COLOUR.sub("", run.stdout).splitlines():
        m = DIAGNOSTIC.match(line)
        if m:
            path, row, col, kind, message, check = m.groups()
            rel = os.path.relpath(path, root)
            block = None
            if kind == "error":
                errors.append(line)
            elif folder_of(rel, folders) and (rel, row, col, check) not in seen:
                seen.add((rel, row, col, check))
                block = [f"{rel}:{row}:{col}: warning: {message} [{check}]"]
                kept.append((rel, check or "?", block, int(row), int(col)))
        elif block is not None:
            if line.startswith("clang-tidy") or re.match(r"^\d+ warnings? (and \d+ errors? )?generated", line):
                block = None
            else:
                block.append(line)

    # In the tree's order, whatever order the processes finished in.
    kept.sort(key=lambda k: (k[0], k[3], k[4], k[1]))
    for k in kept:
        print("\n".join(k[2]))
    if kept:
        print()
        print(f"{len(kept)} findings")
        for title, key in (("check", lambda k: k[1]), ("folder", lambda k: group_of(k[0]))):
            counts = collections.Counter(key(k) for k in kept)
            print(f"  per {title}:")
            for name, n in sorted(counts.items(), key=lambda x: (-x[1], x[0])):
                print(f"    {n:5d}  {name}")
    for h in unreached:
        print(f"tidy: {h} is not checked: no translation unit of the build includes it")
    if errors:
        print("tidy: clang-tidy could not read some files:", file=sys.stderr)
        print("\n".join(errors), file=sys.stderr)
    elif run.returncode != 0:
        print(run.stdout[-4000:], file=sys.stderr)
        print(f"tidy: run-clang-tidy failed ({run.returncode})", file=sys.stderr)
    if kept or errors or run.returncode != 0:
        return 1
    print("tidy: no findings")
    return 0


if __name__ == "__main__":
    sys.exit(main())
