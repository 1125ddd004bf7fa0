#!/usr/bin/env python3
"""The layering rules of the source tree, checked on the tree and the build.

links     plain libraries link no widget library, and the foundation not
          even Qt Gui. The graph is CMake's own: what each target links
          (LINK_LIBRARIES, INTERFACE_LINK_LIBRARIES) as the configure wrote it
          out once every target was defined.
includes  no cycle between folders in the #include graph of service/,
          zelk_dll/ and quenda_dll/.
directions
          every #include between two folders of service/ goes a way that the
          table of service/README.md allows ("may include"); the table has a
          row for every folder and names only folders that exist; each folder
          note's "May include" paragraph names what the folder's row names.
jobcodes  no file of the program outside the engine sets a job code or
          compares one with a bare number; the files still doing so are
          listed in job_code_allowlist.txt, and a listed file that no longer
          does fails too, so the list only shrinks.

Every failure names the offending edge or file. Exit status 0 when all asked
checks hold, 1 otherwise.
"""
import argparse
import os
import re
import sys

# ---------------------------------------------------------------------------
# links

# The libraries of service/ that are windows (or hold the main window); every
# other svc_* library is a plain model library.
WIDGET_LIBRARIES = {"svc_core", "svc_app", "svc_engine_ui", "svc_online_window", "svc_program_windows"}
QT_WIDGETS = "Qt6::Widgets"
# The foundation may not even use Qt Gui.
CORE_ONLY_LIBRARIES = {"svc_base"}
QT_GUI = "Qt6::Gui"
GENEX = re.compile(r"\$<([^<>:]*):([^<>]*)>")


def is_widget_library(name):
    return name == QT_WIDGETS or name.startswith("svc_") and (name in WIDGET_LIBRARIES or name.endswith("_ui"))


def link_names(item):
    """The target names a link item may stand for: generator expressions
    unwrapped to their payload ($<LINK_ONLY:x>, $<$<CONFIG:y>:x> give x)."""
    while True:
        unwrapped = GENEX.sub(lambda m: m.group(2), item)
        if unwrapped == item:
            break
        item = unwrapped
    # "::@(...)" marks where a target_link_libraries() from another folder
    # starts and ends; it names no library.
    return [n for n in re.split(r"[;,]", item) if n and "$<" not in n and n != ">" and not n.startswith("::@")]


def load_graph(path):
    """{target: {"type", "source", "deps": [names]}} from the link graph the
    configure writes (one target a line: name, type, folder, links by "|")."""
    if not os.path.exists(path):
        raise RuntimeError(f"no link graph at {path}: configure the build tree again")
    targets = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, kind, source, links = (line.split("\t") + ["", "", ""])[:4]
            deps = []
            for item in links.split("|"):
                for n in link_names(item):
                    if n not in deps:
                        deps.append(n)
            targets[name] = {"type": kind, "source": source, "deps": deps}
    return targets


def plain_libraries(targets):
    return sorted(n for n, t in targets.items()
                  if t["type"] == "STATIC_LIBRARY" and n.startswith("svc_")
                  and (t["source"] == "service" or t["source"].startswith("service/"))
                  and not is_widget_library(n))


def path_to(targets, start, bad):
    """The shortest link path from `start` to a target for which bad() holds,
    as a list of names; None when there is none."""
    seen = {start}
    queue = [[start]]
    while queue:
        path = queue.pop(0)
        for dep in targets.get(path[-1], {"deps": []})["deps"]:
            if dep in seen:
                continue
            seen.add(dep)
            if bad(dep):
                return path + [dep]
            queue.append(path + [dep])
    return None


def link_offences(targets):
    offences = []
    for name in plain_libraries(targets):
        path = path_to(targets, name, is_widget_library)
        if path:
            offences.append("plain library links a widget library: " + " -> ".join(path))
    for name in sorted(CORE_ONLY_LIBRARIES & targets.keys()):
        path = path_to(targets, name, lambda n: n == QT_GUI)
        if path:
            offences.append("the foundation links Qt Gui: " + " -> ".join(path))
    return offences


# ---------------------------------------------------------------------------
# includes

COMPONENTS = ("service", "zelk_dll", "quenda_dll")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def folder_of(relpath):
    """The folder a file belongs to at the granularity of the rules."""
    parts = relpath.split("/")[:-1]
    if parts[:1] == ["service"]:
        return "/".join(parts[:2])       # base, core, app, engine, each function folder
    if parts[:1] == ["quenda_dll"] and parts[1:2] == ["shared"]:
        return "/".join(parts[:3])
    return "/".join(parts[:2])


def source_files(root):
    files = []
    for component in COMPONENTS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, component)):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    files.append(os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/"))
    return files


def include_edges(root):
    """{(from folder, to folder): example "file includes header"}."""
    files = source_files(root)
    by_suffix = {}
    for f in files:
        parts = f.split("/")
        for i in range(1, len(parts)):
            by_suffix.setdefault("/".join(parts[i:]), []).append(f)
    edges = {}
    for f in files:
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for name in INCLUDE.findall(text):
            here = os.path.normpath(os.path.join(os.path.dirname(f), name)).replace(os.sep, "/")
            if here.split("/")[0] in COMPONENTS and os.path.isfile(os.path.join(root, here)):
                target = here
            else:
                same = [c for c in by_suffix.get(name.lstrip("./"), []) if c.split("/")[0] == f.split("/")[0]]
                if not same:
                    continue   # outside the checked components (platform, Qt, the system)
                target = min(same, key=len)
            a, b = folder_of(f), folder_of(target)
            if a != b:
                edges.setdefault((a, b), f"{f} includes {name}")
    return edges


def folder_cycles(edges):
    """Each strongly connected set of folders with more than one member, as a
    list of the edges inside it."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on_stack, result = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            members = set()
            while True:
                w = stack.pop()
                on_stack.discard(w)
                members.add(w)
                if w == v:
                    break
            if len(members) > 1:
                result.append(sorted((a, b) for a, b in edges if a in members and b in members))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return result


def short_cycles(cycle_edges, limit=12):
    """The shortest cycle through each edge of one strongly connected set,
    shortest first, each once: the loops a reader has to cut."""
    graph = {}
    for a, b in cycle_edges:
        graph.setdefault(a, []).append(b)
    found = {}
    for a, b in cycle_edges:
        # shortest path b -> a inside the set
        prev, queue = {b: None}, [b]
        while queue and a not in prev:
            v = queue.pop(0)
            for w in sorted(graph.get(v, [])):
                if w not in prev:
                    prev[w] = v
                    queue.append(w)
        if a not in prev:
            continue
        path, v = [], a
        while v is not None:
            path.append(v)
            v = prev[v]
        loop = [a] + path[::-1][:-1]          # a -> b -> ... -> (before a)
        start = loop.index(min(loop))
        loop = tuple(loop[start:] + loop[:start])
        found.setdefault(loop, None)
    return sorted(found, key=lambda c: (len(c), c))[:limit]


def include_offences(root):
    edges = include_edges(root)
    offences = []
    for cycle in folder_cycles(edges):
        folders = sorted({a for a, _ in cycle})
        lines = [f"folder cycle between {', '.join(folders)}; loops:"]
        for loop in short_cycles(cycle):
            steps = list(zip(loop, loop[1:] + loop[:1]))
            lines.append("  " + " -> ".join(loop + loop[:1]))
            lines += [f"      {x} -> {y}: {edges[(x, y)]}" for x, y in steps]
        offences.append("\n".join(lines))
    return offences


# ---------------------------------------------------------------------------
# directions

TABLE_NOTE = "service/README.md"
TABLE_HEADER = re.compile(r"^\|\s*folder\s*\|\s*may include\s*\|\s*$", re.IGNORECASE)
TICKED = re.compile(r"`([^`]+)`")
EVERY_FOLDER = "*"


def service_folders(root):
    """The folders of service/ that hold sources."""
    return sorted({folder_of(f).split("/", 1)[1] for f in source_files(root)
                   if f.startswith("service/") and f.count("/") >= 2})


def read_table(root):
    """({folder: set of folders it may include, or EVERY_FOLDER}, [faults])
    from the table of service/README.md: a row `| `folder` | `a`, `b` |`, the
    second cell "every folder" or "nothing" where it names none."""
    path = os.path.join(root, TABLE_NOTE)
    if not os.path.isfile(path):
        return {}, [f"no table of include directions: {TABLE_NOTE} is missing"]
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = next((i for i, l in enumerate(lines) if TABLE_HEADER.match(l.strip())), None)
    if start is None:
        return {}, [f"{TABLE_NOTE} has no table headed | folder | may include |"]
    table, faults = {}, []
    for number, line in enumerate(lines[start + 2:], start + 3):
        if not line.strip().startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        names = TICKED.findall(cells[0]) if cells else []
        if len(cells) != 2 or len(names) != 1:
            faults.append(f"{TABLE_NOTE}:{number}: a row is | `folder` | what it may include |: {line.strip()}")
            continue
        folder, allowed = names[0].rstrip("/"), TICKED.findall(cells[1])
        if folder in table:
            faults.append(f"{TABLE_NOTE}:{number}: a second row for {folder}")
        if allowed:
            table[folder] = {a.rstrip("/") for a in allowed}
        elif cells[1] == "every folder":
            table[folder] = EVERY_FOLDER
        elif cells[1] == "nothing":
            table[folder] = set()
        else:
            faults.append(f"{TABLE_NOTE}:{number}: {folder} may include folders in backticks, "
                          f"\"every folder\" or \"nothing\", not {cells[1]!r}")
    return table, faults


def table_offences(root, table):
    """A folder without a row, a row or a direction naming no folder."""
    folders = service_folders(root)
    offences = [f"service/{f} has no row in the table of {TABLE_NOTE}" for f in folders if f not in table]
    for folder, allowed in sorted(table.items()):
        if folder not in folders:
            offences.append(f"the table of {TABLE_NOTE} has a row for {folder}, which is no folder of service/")
        if allowed != EVERY_FOLDER:
            offences += [f"the table of {TABLE_NOTE} lets {folder} include {a}, which is no folder of service/"
                         for a in sorted(allowed - set(folders))]
    return offences


def note_directions(text, folders):
    """The folders a folder note's "May include" paragraph names, EVERY_FOLDER
    when it says "every folder"; None when it has no such paragraph."""
    paragraphs = [p for p in re.split(r"\n\s*\n", text) if "may include" in p.lower()]
    if not paragraphs:
        return None
    named = set()
    for p in paragraphs:
        if "every folder" in p.lower():
            return EVERY_FOLDER
        named |= {n.rstrip("/") for n in TICKED.findall(p) if n.rstrip("/") in folders}
    return named


def note_offences(root, table):
    """Each folder note's "May include" agrees with the folder's row."""
    folders = set(service_folders(root))
    offences = []
    for folder, allowed in sorted(table.items()):
        path = os.path.join(root, "service", folder, "README.md")
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8") as f:
            said = note_directions(f.read(), folders - {folder})
        if said is None:
            offences.append(f"service/{folder}/README.md does not say what the folder may include")
        elif said != allowed:
            show = lambda v: "every folder" if v == EVERY_FOLDER else ", ".join(sorted(v)) or "nothing"
            offences.append(f"service/{folder}/README.md says it may include {show(said)}; "
                            f"the table of {TABLE_NOTE} says {show(allowed)}")
    return offences


def direction_offences(root):
    table, offences = read_table(root)
    if offences or not table:
        return offences
    offences += table_offences(root, table)
    offences += note_offences(root, table)
    for (a, b), example in sorted(include_edges(root).items()):
        if not (a.startswith("service/") and b.startswith("service/")):
            continue
        here, there = a.split("/", 1)[1], b.split("/", 1)[1]
        allowed = table.get(here)
        if allowed is None or allowed == EVERY_FOLDER or there in allowed:
            continue
        offences.append(f"{here} may not include {there}: {example} "
                        f"(the table of {TABLE_NOTE} lets {here} include {', '.join(sorted(allowed)) or 'nothing'})")
    return offences


# ---------------------------------------------------------------------------
# jobcodes

ENGINE_FOLDER = "service/engine/"
# An assignment to a job-code field, a job run with bare job numbers, or a
# job-code field (the pending or the sent one) compared with a bare number,
# on either side.
COMPARE = r"(?:[=!<>]=|<(?![<=])|>(?![>=]))"
JOB_CODE = [
    re.compile(r"\bJobCode\s*=(?!=)"),
    re.compile(r"\brunJob\s*\([^;{}]*\{\s*\d+"),
    re.compile(r"\b(?:Sent)?JobCode\s*" + COMPARE + r"\s*\d"),
    re.compile(r"(?<![\w.])\d+\s*" + COMPARE + r"\s*[\w.>()\[\]-]*?\b(?:Sent)?JobCode\b"),
]


def job_code_sites(root):
    """{file: [line numbers]} of every job code set, or compared with a bare
    number, outside the engine."""
    sites = {}
    for f in source_files(root):
        if not f.startswith("service/") or f.startswith(ENGINE_FOLDER):
            continue
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
            for number, line in enumerate(fh, 1):
                code = line.split("//", 1)[0]
                if any(p.search(code) for p in JOB_CODE):
                    sites.setdefault(f, []).append(number)
    return sites


def read_allowlist(path):
    if not path or not os.path.exists(path):
        return set()
    with open(path, encoding="utf-8") as f:
        return {l.strip() for l in f if l.strip() and not l.lstrip().startswith("#")}


def job_code_offences(root, allowed):
    sites = job_code_sites(root)
    offences = []
    for f, lines in sorted(sites.items()):
        if f not in allowed:
            offences.append(f"job code set or compared with a number outside the engine: "
                            f"{f}:{','.join(map(str, lines))}")
    for f in sorted(allowed - sites.keys()):
        offences.append(f"listed in the allow list but sets or compares no job code any more (remove the line): {f}")
    return offences


# ---------------------------------------------------------------------------

def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--source", default=os.path.normpath(os.path.join(here, "..", "..")))
    p.add_argument("--graph", help="the link graph the configure wrote (for the links check)")
    p.add_argument("--allowlist", default=os.path.join(here, "job_code_allowlist.txt"))
    p.add_argument("checks", nargs="*", help="links, includes, directions, jobcodes (default: all four)")
    args = p.parse_args(argv)
    args.checks = args.checks or ["links", "includes", "directions", "jobcodes"]
    for check in args.checks:
        if check not in ("links", "includes", "directions", "jobcodes"):
            p.error(f"no check {check!r}")
    failed = False
    for check in args.checks:
        if check == "links":
            if not args.graph:
                p.error("the links check needs --graph")
            offences = link_offences(load_graph(args.graph))
        elif check == "includes":
            offences = include_offences(args.source)
        elif check == "directions":
            offences = direction_offences(args.source)
        else:
            offences = job_code_offences(args.source, read_allowlist(args.allowlist))
        print(f"{check}: {'ok' if not offences else f'{len(offences)} offence(s)'}")
        for o in offences:
            print("  " + o.replace("\n", "\n  "))
        failed = failed or bool(offences)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
