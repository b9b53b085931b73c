#!/usr/bin/env python3
"""Checks the shell blocks of a manual page and runs the runnable ones.

Every fenced block carries an info string. Shell blocks (sh) carry a mark
after the language:
  sh runnable      run here, on the simulated board and libraries
  sh hardware      needs a board, a Raspberry Pi, or root on this machine
  sh long: REASON  not run here: it runs until stopped, or builds for minutes
Other blocks name what they hold (text, c, yaml, ...). The runnable blocks of
a page run in order, in one temporary folder laid out like a built checkout
(build/host, build/sim, build/firmware, scripts), each under a time limit.
Links to other pages and their headings must resolve.

Usage: doc_blocks.py --source DIR --build DIR --elf FILE [--block-timeout S] PAGE...
Prints one line per problem and exits 1 if there is any.
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile

SHELL = {"sh"}
MARKS = {"runnable", "hardware", "long"}
# What a non-shell block may hold: samples of output, code, configuration.
OTHER = {"text", "c", "yaml", "json", "csv", "gdb", "crontab", "ini"}
FENCE = re.compile(r"^( *)(```+|~~~+)(.*)$")


class Block:
    def __init__(self, page, line, info, text):
        self.page, self.line, self.info, self.text = page, line, info.strip(), text

    @property
    def where(self):
        return f"{self.page}:{self.line}"

    @property
    def words(self):
        return self.info.replace(":", " : ", 1).split()


def fenced_blocks(page, lines):
    """The fenced blocks of a page, their indentation removed."""
    blocks, i = [], 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, fence, info = len(m.group(1)), m.group(2), m.group(3)
        body, j = [], i + 1
        while j < len(lines) and not re.match(r"^ *" + re.escape(fence[0]) * len(fence) + r"\s*$", lines[j]):
            body.append(lines[j][indent:] if lines[j][:indent].strip() == "" else lines[j])
            j += 1
        blocks.append(Block(page, i + 1, info, "\n".join(body) + "\n"))
        i = j + 1
    return blocks


def mark_problems(block):
    words = block.words
    if not words:
        return [f"{block.where}: a fenced block without an info string (sh runnable, sh hardware, sh long: REASON, "
                f"or one of {', '.join(sorted(OTHER))})"]
    language = words[0]
    if language in SHELL:
        if len(words) < 2 or words[1] not in MARKS:
            return [f"{block.where}: a shell block without a mark: expected 'sh runnable', 'sh hardware' or "
                    f"'sh long: REASON', found '{block.info}'"]
        if words[1] == "long" and (len(words) < 4 or words[2] != ":"):
            return [f"{block.where}: 'sh long' needs its reason: 'sh long: runs until Ctrl-C'"]
        return []
    if language not in OTHER:
        return [f"{block.where}: unknown block language '{language}' (shell blocks are 'sh' with a mark)"]
    if language == "text" and any(re.match(r"^\s*(\$ |sudo |\./scripts/|cmake )", l) for l in block.text.splitlines()):
        return [f"{block.where}: a command in a text block: put it in an 'sh' block with its mark"]
    return []


def configure_presets(source):
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as f:
        return {p["name"] for p in json.load(f)["configurePresets"] if not p.get("hidden")}


def cache_options(source):
    names = set()
    for folder, dirs, files in os.walk(source):
        dirs[:] = [d for d in dirs if not (folder == source and d in ("build", ".git"))]
        for name in files:
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    names.update(re.findall(r"\b(QUILLON_[A-Z0-9_]+)\b", f.read()))
    return names


def command_problems(block, presets, options):
    """Presets and build options a block names must exist, run or not."""
    problems = []
    for preset in re.findall(r"cmake (?:--preset|--workflow --preset) (\S+)", block.text):
        if preset not in presets:
            problems.append(f"{block.where}: no configure preset '{preset}' (CMakePresets.json has "
                            f"{', '.join(sorted(presets))})")
    for option in re.findall(r"-D(QUILLON_[A-Z0-9_]+)=", block.text):
        if option not in options:
            problems.append(f"{block.where}: no build option {option} in the CMake files")
    return problems


# Each program a block may call, and the built program whose --help lists
# its options (quillon-pi's are those of quillon-pi-sim, the same program on
# the simulated library). QUILLON_ARGS lines hold the services' options.
PROGRAMS = [
    (re.compile(r"(?:^|[\s/])quillon-i2c\b|QUILLON_(?:MQTT_)?ARGS="), "quillon-i2c"),
    (re.compile(r"(?:^|[\s/])quillon-pi(?:-sim)?(?=\s|$)"), "quillon-pi-sim"),
    (re.compile(r"(?:^|[\s/])(?:quillon-sim|run\.sh)(?=\s|$)"), "quillon-sim"),
]


def program_options(build):
    """The options each program's --help lists."""
    options = {}
    for _, program in PROGRAMS:
        run = subprocess.run([os.path.join(build, program), "--help"], capture_output=True, text=True, timeout=10)
        options[program] = set(re.findall(r"--[a-z][a-z0-9-]*", run.stdout))
    return options


def option_problems(block, known):
    """Options a block gives a program must be ones the program takes."""
    problems = []
    for line in block.text.splitlines():
        for pattern, program in PROGRAMS:
            found = pattern.search(line)
            if not found:
                continue
            for option in re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", line[found.end():]):
                if option not in known[program]:
                    problems.append(f"{block.where}: {program} takes no option {option} ({program} --help)")
    return problems


def slug(heading):
    """The anchor a heading gets on GitHub and in most Markdown viewers."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    inside, found = False, set()
    for line in lines:
        if FENCE.match(line):
            inside = not inside
        elif not inside and line.startswith("#"):
            found.add(slug(line.lstrip("#")))
    return found


def link_problems(page, lines):
    problems, inside = [], False
    for number, line in enumerate(lines, 1):
        if FENCE.match(line):
            inside = not inside
        if inside:
            continue
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            full = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(full):
                problems.append(f"{page}:{number}: the link '{target}' leads to no file")
            elif anchor and full.endswith(".md") and anchor not in anchors(full):
                problems.append(f"{page}:{number}: the link '{target}' names no heading of {path or 'this page'}")
    return problems


def checkout_like_folder(root, source, build, elf):
    """A folder where the pages' relative paths find the built programs."""
    os.makedirs(os.path.join(root, "build", "sim"))
    os.symlink(build, os.path.join(root, "build", "host"))
    os.symlink(os.path.join(build, "quillon-sim"), os.path.join(root, "build", "sim", "quillon-sim"))
    os.symlink(os.path.dirname(elf), os.path.join(root, "build", "firmware"))
    os.symlink(os.path.join(source, "scripts"), os.path.join(root, "scripts"))
    os.makedirs(os.path.join(root, "home"))
    os.makedirs(os.path.join(root, "lock"))


def block_environment(root):
    env = dict(os.environ)
    env.update({
        "HOME": os.path.join(root, "home"),
        # scripts/run.sh runs these instead of building the sim preset.
        "QUILLON_RUN_SIM": os.path.join(root, "build", "sim", "quillon-sim"),
        "QUILLON_RUN_ELF": os.path.join(root, "build", "firmware", "Quillon.elf"),
        # The programs' bus lock in a folder of this run's own.
        "QUILLON_LOCK_DIR": os.path.join(root, "lock"),
    })
    # The simulated Pi libraries' waits a hundred times shorter: the sensor's
    # clock is virtual, so the lines are the same.
    env.setdefault("QUILLON_SIM_TIME_SCALE", "0.01")
    # In a sanitizer tree the programs carry ASan, which refuses a preloaded
    # library ahead of its run-time (the simulated i2c-dev interface).
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    return env


def run_block(block, root, timeout):
    script = os.path.join(root, f"block-{block.line}.sh")
    with open(script, "w", encoding="utf-8") as f:
        f.write("set -eo pipefail\n" + block.text)
    process = subprocess.Popen(["bash", script], cwd=root, env=block_environment(root), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        return f"{block.where}: still running after {timeout:g} s", output
    finally:
        # Nothing a block started outlives it (a broker left by a failed step).
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if process.returncode != 0:
        return f"{block.where}: exit status {process.returncode}, expected 0", output
    return None, output


def show(text, limit=20):
    lines = text.decode(errors="replace").splitlines()
    return "\n".join("    | " + l for l in lines[-limit:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--block-timeout", type=float, default=30)
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    presets, options = configure_presets(args.source), cache_options(args.source)
    known = program_options(args.build)

    problems, ran = [], 0
    for page in args.pages:
        with open(page, encoding="utf-8") as f:
            lines = f.read().splitlines()
        problems += link_problems(page, lines)
        blocks = fenced_blocks(page, lines)
        marked = []
        for block in blocks:
            found = mark_problems(block)
            problems += found
            if not found and block.words[0] in SHELL:
                problems += command_problems(block, presets, options) + option_problems(block, known)
                marked.append(block)
        with tempfile.TemporaryDirectory(prefix="quillon-docs-") as root:
            checkout_like_folder(root, args.source, args.build, args.elf)
            for block in (b for b in marked if b.words[1] == "runnable"):
                print(f"{block.where}: running\n" + "\n".join("    $ " + l for l in block.text.splitlines()))
                problem, output = run_block(block, root, args.block_timeout)
                ran += 1
                if problem:
                    problems.append(problem)
                    print(f"  FAILED: {problem}\n  its output (last lines):\n{show(output)}")
                else:
                    print(f"  passed; its output (last lines):\n{show(output, 8)}")
        counts = {m: sum(1 for b in marked if b.words[1] == m) for m in sorted(MARKS)}
        print(f"{page}: " + ", ".join(f"{n} {m}" for m, n in counts.items()) + " shell blocks")

    print(f"\n{ran} runnable blocks run, {len(problems)} problems")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
