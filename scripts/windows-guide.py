#!/usr/bin/python3
"""Writes the user's guide shipped with the Windows build: README.md as one HTML page.

    windows-guide.py README.md OUT.html

The screenshots keep their relative paths (docs/screenshots/...), which windows.sh ships beside the
page; links to the engineering notes (docs/*.md), which are not shipped, become plain text.
"""
import html
import re
import sys

import markdown


def main(source: str, target: str) -> None:
    with open(source, encoding="utf-8") as f:
        text = f.read()
    # [words](docs/notes.md) -> words: those pages stay in the source tree.
    text = re.sub(r"\[([^\]]+)\]\((?!https?:)[^)]*\.md(#[^)]*)?\)", r"\1", text)
    body = markdown.markdown(text, extensions=["tables", "fenced_code"])
    title = "parvelin"
    match = re.search(r"^# (.+)$", text, re.M)
    if match:
        title = match.group(1).strip()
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
    with open(target, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(page)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
