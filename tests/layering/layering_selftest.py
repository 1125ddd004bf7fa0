#!/usr/bin/env python3
"""Each layering check fails on a small tree or build that breaks its rule,
names the offending edge or file, and passes once the fault is gone."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layering_check as lc  # noqa: E402


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def write_graph(path, targets):
    """A link graph as the configure writes it. `targets`: name -> (type,
    folder, [link items])."""
    with open(path, "w", encoding="utf-8") as f:
        for name, (kind, source, links) in targets.items():
            f.write(f"{name}\t{kind}\t{source}\t{'|'.join(links)}\n")


def expect_offences(test, cases, offences):
    """Each case (what, given, expected): offences(given) holds as many
    offences as `expected` names, each expected text in one of them."""
    for what, given, expected in cases:
        with test.subTest(what):
            got = offences(given)
            test.assertEqual(len(got), len(expected), got)
            for text in expected:
                test.assertTrue(any(text in o for o in got), f"{text!r} not in {got}")


class Links(unittest.TestCase):
    def offences(self, targets):
        with tempfile.TemporaryDirectory() as build:
            path = os.path.join(build, "link_graph.txt")
            write_graph(path, targets)
            return lc.link_offences(lc.load_graph(path))

    def test_cases(self):
        qt = {"Qt6::Core": ("SHARED_LIBRARY", "", []),
              "Qt6::Gui": ("SHARED_LIBRARY", "", ["Qt6::Core"]),
              "Qt6::Widgets": ("SHARED_LIBRARY", "", ["Qt6::Gui"]),
              "Qt6::PrintSupport": ("SHARED_LIBRARY", "", ["Qt6::Widgets"])}
        base = {"svc_engine": ("STATIC_LIBRARY", "service/engine", ["Qt6::Core"]),
                "svc_base": ("STATIC_LIBRARY", "service/base", ["svc_engine", "Qt6::Core"]),
                "svc_core": ("STATIC_LIBRARY", "service/core", ["svc_base", "Qt6::Widgets"])}
        lib = lambda folder, *links: ("STATIC_LIBRARY", folder, list(links))
        cases = [
            # (what, extra targets, expected offences as substrings)
            ("plain libraries over base and engine, windows over the core",
             {"svc_download": lib("service/download", "svc_base", "$<LINK_ONLY:svc_engine>"),
              "svc_download_ui": lib("service/download", "svc_download", "svc_core")},
             []),
            ("a plain library over the widget library",
             {"svc_download": lib("service/download", "svc_base", "svc_core")},
             ["svc_download -> svc_core"]),
            ("a plain library over a window library through another plain one",
             {"svc_texts_ui": lib("service/texts", "svc_core"),
              "svc_mid": lib("service/texts", "svc_texts_ui"),
              "svc_texts": lib("service/texts", "svc_mid")},
             ["svc_texts -> svc_mid -> svc_texts_ui", "svc_mid -> svc_texts_ui"]),
            ("a plain library linking Qt Widgets through a generator expression",
             {"svc_busview": lib("service/diagnosis", "svc_base", "$<$<BOOL:ON>:Qt6::Widgets>")},
             ["svc_busview -> Qt6::Widgets"]),
            ("a plain library reaching Qt Widgets through another Qt module",
             {"svc_busmonitor": lib("service/busmonitor", "svc_base", "Qt6::PrintSupport")},
             ["svc_busmonitor -> Qt6::PrintSupport -> Qt6::Widgets"]),
            ("the foundation linking Qt Gui",
             {"svc_base": lib("service/base", "svc_engine", "Qt6::Gui")},
             ["the foundation links Qt Gui: svc_base -> Qt6::Gui"]),
            ("libraries outside service/ are not plain model libraries",
             {"svc_fixture": lib("tests/support", "svc_core")},
             []),
        ]
        expect_offences(self, cases, lambda extra: self.offences({**qt, **base, **extra}))

    def test_missing_graph_is_an_error_not_a_pass(self):
        with tempfile.TemporaryDirectory() as build:
            with self.assertRaises(RuntimeError):
                lc.load_graph(os.path.join(build, "link_graph.txt"))


class Includes(unittest.TestCase):
    def cycles(self, files):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                write(root, rel, text)
            return lc.include_offences(root)

    def test_cases(self):
        cases = [
            ("downward includes only",
             {"service/base/wait.h": "",
              "service/core/frm_meldung.cpp": '#include "base/wait.h"\n',
              "service/app/main.cpp": '#include "core/frm_meldung.h"\n#include "download/x.h"\n',
              "service/core/frm_meldung.h": "", "service/download/x.h": '#include "core/frm_meldung.h"\n'},
             []),
            ("the core and a function folder include each other",
             {"service/core/file_dialog.cpp": '#include "parameters/files.h"\n',
              "service/core/twips.h": "",
              "service/parameters/files.h": "",
              "service/parameters/editor.cpp": '#include "core/twips.h"\n'},
             ["service/core -> service/parameters -> service/core\n",
              "service/core -> service/parameters: service/core/file_dialog.cpp includes parameters/files.h",
              "service/parameters -> service/core: service/parameters/editor.cpp includes core/twips.h"]),
            ("the engine, a folder of its own below the core, includes the core",
             {"service/engine/comm_engine.h": '#include "core/local_image.h"\n',
              "service/core/local_image.h": "",
              "service/core/help.cpp": '#include "engine/comm_engine.h"\n'},
             ["service/core -> service/engine -> service/core\n",
              "service/engine -> service/core: service/engine/comm_engine.h includes core/local_image.h"]),
            ("a cycle through three folders of a library, one include relative",
             {"zelk_dll/common/app.h": '#include "converter/data.h"\n',
              "zelk_dll/converter/data.h": '#include "../stack/layers.h"\n',
              "zelk_dll/stack/layers.h": '#include "common/log.h"\n',
              "zelk_dll/common/log.h": ""},
             ["zelk_dll/common -> zelk_dll/converter -> zelk_dll/stack -> zelk_dll/common\n",
              "zelk_dll/converter -> zelk_dll/stack: zelk_dll/converter/data.h includes ../stack/layers.h"]),
            ("system and outside headers are no edges",
             {"quenda_dll/src/a.cpp": '#include <vector>\n#include "platform/com_ports.h"\n'},
             []),
        ]
        for what, files, expected in cases:
            with self.subTest(what):
                got = self.cycles(files)
                if not expected:
                    self.assertEqual(got, [])
                    continue
                self.assertEqual(len(got), 1, got)
                for text in expected:
                    self.assertIn(text, got[0])


class Directions(unittest.TestCase):
    TABLE = ("# service\n\n"
             "| folder | may include |\n"
             "| --- | --- |\n"
             "| `app` | every folder |\n"
             "| `parameters` | `core`, `base` |\n"
             "| `busmonitor` | `core`, `base` |\n"
             "| `core` | `base` |\n"
             "| `base` | nothing |\n")
    TREE = {"service/app/main.cpp": '#include "parameters/p.h"\n#include "busmonitor/b.h"\n',
            "service/parameters/p.h": '#include "core/c.h"\n',
            "service/busmonitor/b.h": '#include "core/c.h"\n#include "base/w.h"\n',
            "service/core/c.h": '#include "base/w.h"\n',
            "service/base/w.h": "",
            "service/parameters/README.md": "# parameters\n\nThe plain library may include: `base`.\nThe windows also `core`.\n",
            "service/app/README.md": "# app\n\nMay include: every folder of `service/`. No other folder includes `app`.\n"}

    def offences(self, changes):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in {"service/README.md": self.TABLE, **self.TREE, **changes}.items():
                if text is not None:
                    write(root, rel, text)
            return lc.direction_offences(root)

    def test_cases(self):
        cases = [
            ("every include goes a way the table allows", {}, []),
            ("a function folder includes another, closing no cycle",
             {"service/parameters/x.cpp": '#include "busmonitor/b.h"\n'},
             ["parameters may not include busmonitor: service/parameters/x.cpp includes busmonitor/b.h"]),
            ("the foundation includes the core above it",
             {"service/base/x.cpp": '#include "core/c.h"\n'},
             ["base may not include core: service/base/x.cpp includes core/c.h"]),
            ("a folder without a row", {"service/tools/t.cpp": '#include "base/w.h"\n'},
             ["service/tools has no row"]),
            ("a row and a direction naming no folder",
             {"service/README.md": self.TABLE + "| `tools` | `base`, `engine` |\n"},
             ["row for tools, which is no folder", "lets tools include engine, which is no folder"]),
            ("a row of the wrong shape",
             {"service/README.md": self.TABLE + "| `tools` | base |\n"},
             ["not 'base'"]),
            ("a folder note that names one folder too many",
             {"service/parameters/README.md": "# parameters\n\nMay include: `base`, `core`, `busmonitor`.\n"},
             ["parameters/README.md says it may include base, busmonitor, core; the table of service/README.md says base, core"]),
            ("a folder note that says nothing of it",
             {"service/parameters/README.md": "# parameters\n\nThe parameter lists.\n"},
             ["parameters/README.md does not say what the folder may include"]),
            ("no table at all", {"service/README.md": None}, ["service/README.md is missing"]),
        ]
        expect_offences(self, cases, self.offences)


class DirectionsOfTheTree(unittest.TestCase):
    """The tree as it stands passes; an include against the table, put into a
    copy of it, fails and is named."""

    SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

    def offences(self, injected):
        with tempfile.TemporaryDirectory() as root:
            shutil.copytree(os.path.join(self.SOURCE, "service"), os.path.join(root, "service"),
                            ignore=shutil.ignore_patterns("*.png", "*.jpg", "*.bmp", "*.qrc"))
            for rel, text in injected.items():
                write(root, rel, text)
            return lc.direction_offences(root)

    def test_cases(self):
        cases = [
            ("the tree", {}, []),
            ("parameters includes the bus monitor",
             {"service/parameters/injected.cpp": '#include "busmonitor/ring.h"\n'},
             ["parameters may not include busmonitor: service/parameters/injected.cpp includes busmonitor/ring.h"]),
            ("the foundation includes the core",
             {"service/base/injected.cpp": '#include "core/frm_meldung.h"\n'},
             ["base may not include core: service/base/injected.cpp includes core/frm_meldung.h"]),
        ]
        expect_offences(self, cases, self.offences)


class JobCodes(unittest.TestCase):
    FILES = {
        "service/engine/comm_engine.cpp": "r.JobCode = 230;\nif (r.JobCode == 7) return;\n",
        "service/download/boot.cpp": "void f() {\n  r.JobCode = 7;  // read\n}\n",
        "service/identity/key_tag.cpp": "engine::runJob(*e, r.ReadDone, {5, 6}, o);\n",
        "service/testmode/loop.cpp": ("if (r.JobCode != 0) return;\n"
                                      "x = r.JobCode == code(Job::Read8);\n"
                                      "if (0 == req().JobCode) send();\n"
                                      "y = r.SentJobCode>=200;\n"
                                      "z = r.JobCode == job && k < 3;\n"
                                      "w = 1 > p->JobCode;\n"),
        "service/texts/texts.cpp": ("if (engine::jobPending(r, engine::Job::Read8)) return;\n"
                                    "if (r.JobCode == engine::code(job) || r.JobCode >> shift) return;\n"
                                    "// r.JobCode = 7; r.JobCode == 0\n"),
        "tests/engine/engine_tests.cpp": "r.JobCode = 7;\nEXPECT_TRUE(r.JobCode == 0);\n",
    }

    def offences(self, allowed):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in self.FILES.items():
                write(root, rel, text)
            return lc.job_code_offences(root, set(allowed))

    def test_cases(self):
        setters = ["service/download/boot.cpp", "service/identity/key_tag.cpp"]
        cases = [
            ("nothing allowed", [],
             ["service/download/boot.cpp:2", "service/identity/key_tag.cpp:1", "service/testmode/loop.cpp:1,3,4,6"]),
            ("every offending file listed", setters + ["service/testmode/loop.cpp"], []),
            ("a file that compares with bare numbers, not listed", setters,
             ["outside the engine: service/testmode/loop.cpp:1,3,4,6"]),
            ("a listed file that no longer sets or compares one",
             setters + ["service/testmode/loop.cpp", "service/texts/texts.cpp"],
             ["no job code any more (remove the line): service/texts/texts.cpp"]),
        ]
        expect_offences(self, cases, self.offences)

    def test_allowlist_file_skips_comments(self):
        with tempfile.TemporaryDirectory() as root:
            write(root, "list.txt", "# why\n\nservice/a.cpp\n  service/b.cpp  \n")
            self.assertEqual(lc.read_allowlist(os.path.join(root, "list.txt")), {"service/a.cpp", "service/b.cpp"})


if __name__ == "__main__":
    unittest.main()
