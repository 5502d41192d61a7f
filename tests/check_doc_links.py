#!/usr/bin/env python3
"""Every relative link of the README, the changelog and the pages in docs/
names a file of the tree, and its #anchor a heading of that file.

  check_doc_links.py SOURCE_DIR [FILE...]
FILEs (text or Markdown, relative to SOURCE_DIR) are checked too.
"""
import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1]).resolve()
pages = [source / "README.md", source / "CHANGELOG.md"] + sorted((source / "docs").glob("*.md"))
pages += [source / f for f in sys.argv[2:]]


def prose(path):
    """The lines outside code blocks, with inline code taken out."""
    inside = False
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if line.startswith("```"):
            inside = not inside
            continue
        if not inside:
            yield number, re.sub(r"`[^`]*`", "", line)


def anchors(path):
    """The anchors a Markdown renderer makes of the file's headings."""
    found = set()
    for _, line in prose(path):
        heading = re.match(r"#+ (.*)", line)
        if heading:
            text = heading.group(1).strip().lower()
            slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
            found.add(slug)
    return found


faults, links = [], 0
for page in pages:
    for number, line in prose(page):
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            if re.match(r"[a-z]+:", target):
                continue
            links += 1
            name, _, anchor = target.partition("#")
            file = (page.parent / name).resolve() if name else page
            where = f"{page.relative_to(source)} line {number}: {target}"
            if not file.is_relative_to(source) or not file.exists():
                faults.append(f"{where}: no such file")
            elif anchor and (file.suffix != ".md" or anchor not in anchors(file)):
                faults.append(f"{where}: no heading #{anchor} in {file.relative_to(source)}")
for f in faults:
    print(f, file=sys.stderr)
print(f"{len(pages)} pages, {links} relative links, {len(faults)} that do not resolve")
sys.exit(1 if faults else 0)
