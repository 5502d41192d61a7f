#!/usr/bin/env python3
"""Every code block of the README is either run by a test or says why not.

The line before a block is "<!-- tested by NAME... -->", NAME a test this
tree registers (a CTest name or a GoogleTest Suite.Name), or
"<!-- not run... -->" with the reason.
  check_readme_blocks.py README SOURCE_DIR
"""
import pathlib
import re
import sys

readme, source = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
registered = "".join(
    p.read_text(errors="replace")
    for pattern in ("tests/**/CMakeLists.txt", "tests/**/*.cpp", "tools/**/CMakeLists.txt", "CMakeLists.txt")
    for p in source.glob(pattern))

faults, blocks, previous, inside = [], 0, "", False
for number, line in enumerate(readme.read_text().splitlines(), 1):
    if line.startswith("```"):
        if not inside:
            blocks += 1
            tested = re.fullmatch(r"<!-- tested by ([A-Za-z0-9_.]+)(:.*)? -->", previous)
            if tested:
                name = tested.group(1)
                if f"NAME {name} " not in registered and "(" + name.replace(".", ", ") + ")" not in registered:
                    faults.append(f"line {number}: no test {name} is registered")
            elif not re.fullmatch(r"<!-- not run[^>]+ -->", previous):
                faults.append(f"line {number}: neither 'tested by' nor 'not run' before the block: {previous!r}")
        inside = not inside
    if line.strip():
        previous = line
for f in faults:
    print(f"README.md {f}", file=sys.stderr)
print(f"{blocks} code blocks, {len(faults)} neither run by a test nor marked")
sys.exit(1 if faults else 0)
