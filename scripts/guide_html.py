#!/usr/bin/env python3
"""The user's guide as one HTML page for the release, and the check of that page.

  guide_html.py render GUIDE.md OUT.html TITLE   cmark-gfm renders the Markdown; each
                                                 heading gets the id its in-page links use
  guide_html.py check PAGE.html                  every picture the page shows lies beside
                                                 it, and every in-page link has its heading
"""
import html
import os
import re
import subprocess
import sys

PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
body {{ font-family: "Segoe UI", Arial, sans-serif; max-width: 52em; margin: 2em auto; padding: 0 1em; line-height: 1.45; }}
img {{ max-width: 100%; border: 1px solid #ccc; }}
table {{ border-collapse: collapse; }}
th, td {{ border: 1px solid #ccc; padding: 0.3em 0.5em; vertical-align: top; text-align: left; }}
code, pre {{ background: #f3f3f3; }}
pre {{ padding: 0.5em; overflow-x: auto; }}
</style>
</head>
<body>
{body}</body>
</html>
"""

HEADING = re.compile(r"<h([1-6])>(.*?)</h\1>", re.S)


def slug(inner_html):
    """The anchor a link to a heading uses: its words in lower case joined by '-'."""
    text = html.unescape(re.sub(r"<[^>]+>", "", inner_html)).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def render(source, target, title):
    body = subprocess.run(["cmark-gfm", "--unsafe", "-e", "table", "-e", "autolink", source],
                          check=True, capture_output=True, text=True).stdout
    seen = {}

    def with_id(match):
        anchor = slug(match.group(2))
        count = seen.get(anchor, 0)
        seen[anchor] = count + 1
        if count:
            anchor = "%s-%d" % (anchor, count)
        return '<h%s id="%s">%s</h%s>' % (match.group(1), anchor, match.group(2), match.group(1))

    body = HEADING.sub(with_id, body)
    with open(target, "w", encoding="utf-8", newline="\n") as out:
        out.write(PAGE.format(title=html.escape(title), body=body))


def check(page):
    with open(page, encoding="utf-8") as f:
        text = f.read()
    folder = os.path.dirname(os.path.abspath(page))
    problems = []
    pictures = re.findall(r'<img src="([^"]+)"', text)
    if not pictures:
        problems.append("the page shows no picture")
    for src in pictures:
        if re.match(r"[a-z]+:", src) or src.startswith("/"):
            problems.append("picture %s is not a file beside the page" % src)
        elif not os.path.isfile(os.path.join(folder, html.unescape(src))):
            problems.append("picture %s is missing" % src)
    ids = set(re.findall(r'id="([^"]+)"', text))
    for anchor in re.findall(r'href="#([^"]+)"', text):
        if anchor not in ids:
            problems.append("link #%s has no heading" % anchor)
    for problem in problems:
        print("guide_html.py: %s: %s" % (page, problem), file=sys.stderr)
    if not problems:
        print("guide_html.py: %s shows %d pictures, all present; its in-page links all land" % (
            os.path.basename(page), len(pictures)))
    return 1 if problems else 0


def main(argv):
    if len(argv) == 5 and argv[1] == "render":
        render(argv[2], argv[3], argv[4])
        return 0
    if len(argv) == 3 and argv[1] == "check":
        return check(argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
