#!/usr/bin/env python3
"""Every code block of the README and of the pages in docs/ is either run by
a test or says why not.

The line before a block is "<!-- tested by NAME... -->", NAME a test this
tree registers (a CTest name or a GoogleTest Suite.Name), or
"<!-- not run... -->" with the reason.
  check_readme_blocks.py SOURCE_DIR
"""
import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1])
registered = "".join(
    p.read_text(errors="replace")
    for pattern in ("tests/**/CMakeLists.txt", "tests/**/*.cpp", "tools/**/CMakeLists.txt", "CMakeLists.txt")
    for p in source.glob(pattern))

pages = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
faults, blocks = [], 0
for page in pages:
    previous, inside = "", False
    for number, line in enumerate(page.read_text().splitlines(), 1):
        if line.startswith("```"):
            if not inside:
                blocks += 1
                tested = re.fullmatch(r"<!-- tested by ([A-Za-z0-9_.]+)(:.*)? -->", previous)
                if tested:
                    name = tested.group(1)
                    if f"NAME {name} " not in registered and "(" + name.replace(".", ", ") + ")" not in registered:
                        faults.append(f"{page.relative_to(source)} line {number}: no test {name} is registered")
                elif not re.fullmatch(r"<!-- not run[^>]+ -->", previous):
                    faults.append(f"{page.relative_to(source)} line {number}: neither 'tested by' nor 'not run' "
                                  f"before the block: {previous!r}")
            inside = not inside
        if line.strip():
            previous = line
    if inside:
        faults.append(f"{page.relative_to(source)}: a code block is not closed")
for f in faults:
    print(f, file=sys.stderr)
print(f"{len(pages)} pages, {blocks} code blocks, {len(faults)} neither run by a test nor marked")
sys.exit(1 if faults else 0)
