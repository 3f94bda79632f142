#!/usr/bin/env python3
"""Holds p2pcore/README.md against the code: every file and folder it names
exists, and every function or class it names is defined in the file it gives
for it. Exits 1 and lists the mismatches.

  python3 tools/check_readme_paths.py [README]

How the README gives a file, within one table row or one walkthrough step:
- `name` (`path`) or (`name`, `path`): the name is defined in that path; a
  list of names before one path (`a` or `b` (`path`)) belongs to it as well;
- a name with no path after it in its row or step is defined in one of the
  paths that row or step names, or, for `Class::member`, in a file that an
  earlier pair gave for the same class (the walkthroughs name a class's file
  once);
- in the folder table a row's bare words are files (`upload_pacing`) or
  definitions of that row's folder.
A path is taken from p2pcore/ first, then from the top of the repository; the
name may stand in the .h or the .cpp of the same name.
"""
import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORE = os.path.join(TOP, "p2pcore")

# Backticked words that name no code of this tree: Winsock's and Windows'
# calls and the settings of "P2PCfg.ini".
NOT_OURS = {"recv", "CacheBlockSize"}

NAME = re.compile(r"^~?[A-Za-z_]\w*(::~?[A-Za-z_]\w*)*$")
PATH = re.compile(r"^[\w.-]+(/[\w.-]+)*(\.(cpp|h|def|rc|py|md|txt)|/)?$")
CONSTANT = re.compile(r"^[A-Z0-9_]+$")


def resolve(path):
    """The file or folder a README path names, or None."""
    for base in (CORE, TOP):
        full = os.path.normpath(os.path.join(base, path))
        if os.path.exists(full):
            return full
    return None


def twins(full):
    """The file with its header or source of the same name."""
    stem, ext = os.path.splitext(full)
    out = [full]
    for other in (".h", ".cpp"):
        if other != ext and os.path.isfile(stem + other):
            out.append(stem + other)
    return out


_texts = {}


def text_of(full):
    if full not in _texts:
        with open(full, encoding="utf-8", errors="replace") as f:
            # Comments never define anything.
            text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
            _texts[full] = re.sub(r"//[^\n]*", "", text)
    return _texts[full]


def opens_body(text, at):
    """The declaration whose parameter list opens just before `at` goes on to
    a body, not to a ';'."""
    depth = 1
    for c in text[at:]:
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif depth == 0 and c == "{":
            return True
        elif depth == 0 and c in ";=":
            return False
    return False


def defines(full, name):
    """Whether the file defines the function, member function or type."""
    text = text_of(full)
    parts = name.split("::")
    last = re.escape(parts[-1])
    if len(parts) > 1:
        owner = re.escape(parts[-2])
        for m in re.finditer(r"\b%s::%s\s*\(" % (owner, last), text):
            if opens_body(text, m.end()):
                return True
        body = re.search(r"\b(class|struct)\s+%s\b[^;{]*\{" % owner, text)
        if body:
            for m in re.finditer(r"(?m)^\s+[^\n;]*\b%s\s*\(" % last, text[body.end():]):
                if opens_body(text, body.end() + m.end()):
                    return True
        return False
    if re.search(r"\b(class|struct|enum|union)\s+%s\b[^;]*\{" % last, text):
        return True
    if re.search(r"\busing\s+%s\s*=" % last, text):
        return True
    for m in re.finditer(r"(?m)^(?!\s*(#|return\b))[^\n;]*?\b(\w+::)?%s\s*\(" % last, text):
        if opens_body(text, m.end()):
            return True
    return False


def units(readme):
    """(kind, text) of each table row and each list item or paragraph."""
    out, item = [], []

    def flush():
        if item:
            out.append(("text", " ".join(item)))
            item.clear()

    for line in readme.splitlines():
        if line.startswith("|"):
            flush()
            out.append(("row", line))
        elif not line.strip() or line.startswith("#"):
            flush()
        elif re.match(r"^\d+\.\s", line):
            flush()
            item.append(line)
        else:
            item.append(line.strip())
    flush()
    return out


def tokens(text):
    """The backticked words in order: ("path", word, full), ("name", word),
    with the punctuation between a name and the next token, so that a name
    list can be told from a sentence."""
    out = []
    pos = 0
    for m in re.finditer(r"`([^`]+)`", text):
        between = text[pos:m.start()]
        pos = m.end()
        word = m.group(1)
        if PATH.match(word) and ("/" in word or re.search(r"\.(cpp|h|def|rc|py|md|txt)$", word)):
            out.append(("path", word, resolve(word), between))
        elif NAME.match(word):
            out.append(("name", word, None, between))
    return out


def joins(between):
    """Whether the text between two backticked words keeps them in one list:
    "`a` (UDP) or `b` (TCP) (`path`)", "(`a`, `path`)", "`a` and `b`"."""
    rest = re.sub(r"\([^()`]*\)", "", between).strip()
    return rest in ("", "(", ",", "and", "or", ", and", ", or")


def check(readme_path):
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    problems = []
    class_files = {}  # class -> files an earlier pair gave for it
    folder_rows = False

    for kind, text in units(readme):
        if kind == "row":
            cells = [c.strip() for c in text.strip().strip("|").split("|")]
            if set("".join(cells)) <= set("-: "):
                continue
            if cells[0] == "folder":
                folder_rows = True
                continue
            if cells[0] == "concern":
                folder_rows = False
                continue
        toks = tokens(text)
        for t in toks:
            if t[0] == "path" and t[2] is None:
                problems.append("%s: no such file or folder" % t[1])

        if kind == "row" and folder_rows:
            folder = tokens(text.strip().strip("|").split("|")[0])
            folder = folder[0][2] if folder and folder[0][0] == "path" else None
            if folder is None or not os.path.isdir(folder):
                continue
            files = [os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs if f.endswith((".h", ".cpp"))]
            for t in toks[1:]:
                word = t[1]
                if t[0] != "name" or word in NOT_OURS or CONSTANT.match(word):
                    continue
                if any(os.path.isfile(os.path.join(folder, word + ext)) for ext in (".h", ".cpp")):
                    continue
                if not any(defines(f, word) for f in files):
                    problems.append("%s: neither a file nor a definition of %s" % (word, os.path.relpath(folder, TOP)))
            continue

        unit_files = [t[2] for t in toks if t[0] == "path" and t[2] and os.path.isfile(t[2])]
        for i, t in enumerate(toks):
            if t[0] != "name" or t[1] in NOT_OURS or CONSTANT.match(t[1]):
                continue
            name = t[1]
            # The path that this name, or the list it stands in, leads to.
            given = None
            j = i + 1
            while j < len(toks):
                if not joins(toks[j][3]):
                    break
                if toks[j][0] == "path":
                    given = toks[j]
                    break
                j += 1
            owner = name.split("::")[-2] if "::" in name else name
            if given:
                if not given[2] or not os.path.isfile(given[2]):
                    continue  # reported above
                files = twins(given[2])
                if any(defines(f, name) for f in files):
                    class_files.setdefault(owner, set()).update(files)
                    continue
                problems.append("%s: not defined in %s" % (name, given[1]))
                continue
            known = set(class_files.get(owner, set()))
            for f in unit_files:
                known.update(twins(f))
            if not known:
                problems.append("%s: no file given" % name)
            elif not any(defines(f, name) for f in known):
                problems.append("%s: not defined in %s" % (
                    name, ", ".join(sorted(os.path.relpath(f, TOP) for f in known))))
    return problems


def main():
    readme = sys.argv[1] if len(sys.argv) > 1 else os.path.join(CORE, "README.md")
    problems = check(readme)
    for p in problems:
        print(p)
    if problems:
        print("%s: %d mismatch(es)" % (os.path.relpath(readme, TOP), len(problems)))
        return 1
    print("%s: every path and name found" % os.path.relpath(readme, TOP))
    return 0


if __name__ == "__main__":
    sys.exit(main())
