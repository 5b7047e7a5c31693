#!/usr/bin/python3
"""Writes the user's guide shipped with the Windows build, one HTML page, and checks its links.

    windows-guide.py SOURCE.md OUT.html [FILES_DIR]

SOURCE.md is the guide in Russian (docs/guide-windows.md); headings carry their anchors as
"## Title {#anchor}". Every link and picture of the page must lead somewhere: "#anchor" to a
heading of the page, a relative path to a file under FILES_DIR (by default OUT.html's folder, where
windows.sh has put the screenshots). A link that leads nowhere, or out of the page to the web (not
to be checked here, nor always reachable from a shop's computer), ends the build with status 1.
"""
import html
import os
import re
import sys
from html.parser import HTMLParser
from urllib.parse import unquote, urlsplit

import markdown


class Links(HTMLParser):
    """The ids of a page and the targets of its links and pictures."""

    def __init__(self):
        super().__init__()
        self.ids = set()
        self.targets = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if attrs.get("id"):
            self.ids.add(attrs["id"])
        if tag == "a" and "href" in attrs:
            self.targets.append(("link", attrs["href"]))
        if tag == "img" and "src" in attrs:
            self.targets.append(("picture", attrs["src"]))


def broken_links(page: str, files_dir: str) -> list:
    links = Links()
    links.feed(page)
    broken = []
    for kind, target in links.targets:
        parts = urlsplit(target)
        if parts.scheme or parts.netloc:
            broken.append(f"{kind} {target}: leads out of the guide")
        elif not parts.path:
            if parts.fragment not in links.ids:
                broken.append(f"{kind} {target}: no heading has this anchor")
        elif not os.path.isfile(os.path.join(files_dir, unquote(parts.path))):
            broken.append(f"{kind} {target}: no such file beside the guide")
    return broken


def main(source: str, target: str, files_dir: str) -> int:
    with open(source, encoding="utf-8") as f:
        text = f.read()
    body = markdown.markdown(text, extensions=["tables", "fenced_code", "attr_list"])
    match = re.search(r"^# (.+?)(?:\s*\{#[^}]*\})?$", text, re.M)
    title = match.group(1).strip() if match else "parvelin"
    page = f"""<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<title>{html.escape(title)}</title>
<style>
body {{ font-family: "Segoe UI", sans-serif; max-width: 60em; margin: 2em auto; padding: 0 1em; line-height: 1.45; }}
img {{ max-width: 100%; border: 1px solid #ccc; }}
table {{ border-collapse: collapse; }}
td, th {{ border: 1px solid #ccc; padding: 0.2em 0.5em; }}
code, pre {{ background: #f4f4f4; }}
</style>
</head>
<body>
{body}
</body>
</html>
"""
    broken = broken_links(page, files_dir)
    if broken:
        print(f"{source}: links that lead nowhere:", file=sys.stderr)
        for line in broken:
            print(f"  {line}", file=sys.stderr)
        return 1
    with open(target, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(page)
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    out = sys.argv[2]
    sys.exit(main(sys.argv[1], out, sys.argv[3] if len(sys.argv) == 4 else os.path.dirname(os.path.abspath(out))))
