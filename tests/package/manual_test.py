#!/usr/bin/env python3
"""The manual page against the program's help: the same switches, each with
every form and the argument that the help gives it, in SYNOPSIS and in
OPTIONS.

usage: manual_test.py SLOWTICK MANDOC slowtick.1
"""
import re
import subprocess
import sys


def help_rows(slowtick):
    """(long form, short form or None, argument or None) of each switch row of --help."""
    out = subprocess.run([slowtick, "--help"], capture_output=True, check=True).stdout.decode()
    rows = []
    for line in out.split("\r\n"):
        match = re.match(r"^(?:Usage:)? +slowtick (--[a-z-]+)(?: ([A-Z.]+))? +(.*?)(?: \(also (.*)\))?$",
                         line)
        if match:
            long_form, argument, _, also = match.groups()
            short = next((form for form in (also or "").split(", ") if re.fullmatch(r"-[a-z]", form)),
                         None)
            rows.append((long_form, short, argument))
    return rows


def section(text, name):
    match = re.search(r"^%s\n(.*?)^\S" % name, text, re.S | re.M)
    return [" ".join(line.split()) for line in match.group(1).splitlines() if line.strip()]


def main():
    slowtick, mandoc, page = sys.argv[1:4]
    text = subprocess.run([mandoc, "-T", "ascii", page], capture_output=True, check=True).stdout
    text = re.sub(r".\x08", "", text.decode())
    synopsis = section(text, "SYNOPSIS")
    # The headings of OPTIONS stand at the indent of the section's text.
    options = [line.strip().split("  ")[0] for line in
               re.search(r"^OPTIONS\n(.*?)^\S", text, re.S | re.M).group(1).splitlines()
               if re.match(r"^ {7}[-/]", line)]
    rows = help_rows(slowtick)
    problems = []
    if len(rows) < 5:
        problems.append("the help lists too few switches: %r" % rows)
    expected_synopsis = ["slowtick file"]
    expected_options = []
    for long_form, short, argument in rows:
        forms = [long_form] + ([short] if short else [])
        line = "slowtick " + " | ".join(forms)
        if argument:
            line += " " + argument.lower()
        expected_synopsis.append(line)
        # A value follows each form in OPTIONS; a file only in SYNOPSIS.
        value = " " + argument.lower() if argument == "N" else ""
        expected_options.append(", ".join(form + value for form in forms))
    if synopsis != expected_synopsis:
        problems.append("SYNOPSIS:\n  manual: %r\n  help:   %r" % (synopsis, expected_synopsis))
    # --undo and --json are short enough for their text to share the line.
    options = [re.sub(r"^(--[a-z]+) [A-Z].*", r"\1", heading) for heading in options]
    if options != expected_options:
        problems.append("OPTIONS:\n  manual: %r\n  help:   %r" % (options, expected_options))
    # A text that lost a piece on its way from the table, as a semicolon
    # did once, leaves two blanks in a row in the page's source.
    with open(page, encoding="utf-8") as source:
        problems += ["a gap in the page's line %r" % line for line in source.read().splitlines()
                     if "  " in line.strip()]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
