#!/usr/bin/python3
"""velloran-batch's modes for scripts and fleets, through the real command on real files: dry run,
reports (JSON Lines and CSV), shards, --files-from with NUL-separated names, --skip-done, and the
progress line on a terminal. Results are read back with openpyxl and xlrd, independent readers;
the legacy .xls workbooks are made by LibreOffice from packages of our own.

Usage: batch_modes_test.py PATH-TO-velloran-batch
"""
import csv
import hashlib
import io
import json
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings
import zipfile

import openpyxl
import xlrd

warnings.filterwarnings("ignore")
BATCH = None
# Real workbooks of many producers, beside the source tree as the engine tests find them.
CORPUS = os.environ.get("VELLORAN_CORPUS") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "corpus", "calamine")

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
CT = "http://schemas.openxmlformats.org/package/2006/content-types"
SML = "application/vnd.openxmlformats-officedocument.spreadsheetml"


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def write_book(path, shared, inline=(), formulas=(), numbers=()):
    """A small package of our own: shared strings in column A, inline strings in B, formulas in C,
    numbers in D, one row each."""
    rows = {}
    for i, text in enumerate(shared):
        rows.setdefault(i + 1, []).append(f'<c r="A{i + 1}" t="s"><v>{i}</v></c>')
    for i, text in enumerate(inline):
        space = ' xml:space="preserve"' if text != text.strip() or "\n" in text else ""
        rows.setdefault(i + 1, []).append(f'<c r="B{i + 1}" t="inlineStr"><is><t{space}>{esc(text)}</t></is></c>')
    for i, formula in enumerate(formulas):
        rows.setdefault(i + 1, []).append(f'<c r="C{i + 1}"><f>{esc(formula)}</f></c>')
    for i, number in enumerate(numbers):
        rows.setdefault(i + 1, []).append(f'<c r="D{i + 1}"><v>{number}</v></c>')
    sheet = "".join(f'<row r="{r}">{"".join(cells)}</row>' for r, cells in sorted(rows.items()))
    sst = "".join(f'<si><t xml:space="preserve">{esc(t)}</t></si>' for t in shared)
    parts = {
        "[Content_Types].xml": f'<Types xmlns="{CT}"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        f'<Default Extension="xml" ContentType="application/xml"/>'
        f'<Override PartName="/xl/workbook.xml" ContentType="{SML}.sheet.main+xml"/>'
        f'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="{SML}.worksheet+xml"/>'
        f'<Override PartName="/xl/sharedStrings.xml" ContentType="{SML}.sharedStrings+xml"/></Types>',
        "_rels/.rels": f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
        f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": f'<worksheet xmlns="{MAIN}"><sheetData>{sheet}</sheetData></worksheet>',
        "xl/sharedStrings.xml": f'<sst xmlns="{MAIN}" count="{len(shared)}" uniqueCount="{len(shared)}">{sst}</sst>',
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0)), data, zipfile.ZIP_DEFLATED)


def cells(path):
    book = openpyxl.load_workbook(path)
    return {(ws.title, c.coordinate): c.value for ws in book.worksheets for row in ws.iter_rows() for c in row
            if c.value is not None}


def run(*args, stdin=None, cwd=None, env=None):
    return subprocess.run([BATCH, *args], input=stdin, capture_output=True, cwd=cwd, env=env, timeout=300)


def save_as_xls(packages, folder):
    """Each package saved by LibreOffice as a BIFF8 workbook (.xls) of the same name in folder."""
    with tempfile.TemporaryDirectory() as profile:
        subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "xls",
                        "--outdir", folder, *packages], capture_output=True, check=True, timeout=300)
    for package in packages:
        name = os.path.splitext(os.path.basename(package))[0] + ".xls"
        assert os.path.exists(os.path.join(folder, name)), name


def xls_cells(path):
    with open(os.devnull, "w") as quiet:
        book = xlrd.open_workbook(path, logfile=quiet)
    return {(s.name, xlrd.cellname(r, c)): s.cell_value(r, c) for s in book.sheets()
            for r in range(s.nrows) for c in range(s.ncols) if s.cell_type(r, c) != xlrd.XL_CELL_EMPTY}


def changed_cells(recs):
    return {(r["workbook"], r["sheet"], r["cell"], r["kind"], r["before"], r["after"])
            for r in recs if r["record"] == "cell"}


def records(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return [json.loads(line) for line in f]


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class DryRunAndReport(unittest.TestCase):
    def test_a_dry_run_reports_the_cells_a_real_run_changes_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "src")
            os.mkdir(src)
            write_book(os.path.join(src, "one.xlsx"), ["Acme Ltd", "other", "acme ltd and ACME LTD"],
                       inline=["Acme Ltd again", "nothing"], formulas=['"Acme Ltd"&"x"', "1+2"], numbers=[42])
            write_book(os.path.join(src, "two.xlsx"), ["no match here"])
            before = {name: digest(os.path.join(src, name)) for name in os.listdir(src)}
            preview = run("--find", "acme ltd", "--replace", "Acme Group", "--dry-run", "--report",
                          os.path.join(d, "preview.jsonl"), src)
            self.assertEqual(preview.returncode, 0, preview.stdout + preview.stderr)
            self.assertEqual(sorted(os.listdir(src)), sorted(before), "a dry run writes nothing, not even a temporary")
            self.assertEqual({n: digest(os.path.join(src, n)) for n in os.listdir(src)}, before)
            out = preview.stdout.decode()
            self.assertIn(os.path.join(src, "one.xlsx") + ": 4 cells would change (Data: 4)", out)
            self.assertIn(os.path.join(src, "two.xlsx") + ": no cell would change", out)

            real = run("--find", "acme ltd", "--replace", "Acme Group", "--report", os.path.join(d, "real.jsonl"), src)
            self.assertEqual(real.returncode, 0, real.stdout + real.stderr)

            changed = changed_cells
            previewed, done = records(os.path.join(d, "preview.jsonl")), records(os.path.join(d, "real.jsonl"))
            self.assertEqual(changed(previewed), changed(done))
            self.assertEqual(len(changed(done)), 4)
            self.assertIn((os.path.join(src, "one.xlsx"), "Data", "C1", "formula", '="Acme Ltd"&"x"', '="Acme Group"&"x"'),
                          changed(done))
            # The result differs from its source in exactly the reported cells, as they say.
            old = cells(os.path.join(src, "one.xlsx"))
            new = cells(os.path.join(src, "one_replaced.xlsx"))
            differing = {key for key in old.keys() | new.keys() if old.get(key) != new.get(key)}
            reported = {(r["sheet"], r["cell"]): r["after"] for r in done
                        if r["record"] == "cell" and r["workbook"].endswith("one.xlsx")}
            self.assertEqual(differing, set(reported))
            for key, after in reported.items():
                self.assertEqual(str(new[key]), after)
            workbooks = {r["source"]: r for r in done if r["record"] == "workbook"}
            self.assertEqual(workbooks[os.path.join(src, "one.xlsx")]["status"], "saved")
            self.assertEqual(workbooks[os.path.join(src, "one.xlsx")]["cells_changed"], 4)
            self.assertEqual(workbooks[os.path.join(src, "one.xlsx")]["result"], os.path.join(src, "one_replaced.xlsx"))
            self.assertIsNone([r for r in previewed if r["record"] == "workbook"][0]["message"] or None)
            summary = done[-1]
            self.assertEqual((summary["record"], summary["workbooks"], summary["saved"], summary["cells_changed"],
                              summary["dry_run"]), ("summary", 2, 2, 4, False))
            self.assertTrue(previewed[-1]["dry_run"])

    def test_a_dry_run_gives_the_refusals_of_a_real_run(self):
        with tempfile.TemporaryDirectory() as d:
            write_book(os.path.join(d, "good.xlsx"), ["x"])
            with open(os.path.join(d, "broken.xlsx"), "wb") as f:
                f.write(b"PK\x03\x04 not really a workbook")
            for extra in (["--dry-run"], []):
                r = run("--find", "x", "--replace", "y", "--report", os.path.join(d, "r.jsonl"), *extra,
                        os.path.join(d, "good.xlsx"), os.path.join(d, "broken.xlsx"))
                self.assertEqual(r.returncode, 1, extra)
                recs = {x.get("source"): x for x in records(os.path.join(d, "r.jsonl")) if x["record"] == "workbook"}
                broken = recs[os.path.join(d, "broken.xlsx")]
                self.assertEqual((broken["status"], broken["result"]), ("refused", None), extra)
                self.assertIn(os.path.join(d, "broken.xlsx"), broken["message"])
            self.assertFalse(os.path.exists(os.path.join(d, "broken_replaced.xlsx")))

    def test_report_texts_round_trip_through_json_and_csv_readers(self):
        nasty = ['say "hi", then', "two\nlines\nand\ttab", "<b>&amp; 'x'</b>", "東京 – Ünïcödé ✓ 😀", "a,b;c|d", " spaced "]
        with tempfile.TemporaryDirectory() as d:
            write_book(os.path.join(d, "book.xlsx"), [f"KEY {t}" for t in nasty], inline=[f"KEY {t}" for t in nasty])
            expected = {(f"KEY {t}", f'VAL="{t}",\n') for t in nasty}
            for name in ("r.jsonl", "r.csv"):
                r = run("--find", "KEY", "--replace", 'VAL="', "--output-dir", os.path.join(d), "--report",
                        os.path.join(d, name), os.path.join(d, "book.xlsx"))
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                if name.endswith(".jsonl"):
                    rows = [x for x in records(os.path.join(d, name)) if x["record"] == "cell"]
                else:
                    with open(os.path.join(d, name), newline="", encoding="utf-8") as f:
                        rows = [x for x in csv.DictReader(f) if x["record"] == "cell"]
                self.assertEqual(len(rows), 2 * len(nasty), name)
                got = {(x["before"], x["after"]) for x in rows}
                self.assertEqual(got, {(b, b.replace("KEY", 'VAL="')) for b, _ in expected}, name)


class Fleets(unittest.TestCase):
    def test_four_shards_do_every_workbook_once_and_together_equal_one_process(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "src")
            for i in range(200):
                folder = os.path.join(src, f"f{i % 7}")
                os.makedirs(folder, exist_ok=True)
                write_book(os.path.join(folder, f"book{i:03}.xlsx"), [f"old {i}", "keep"], inline=[f"old inline {i}"])
            one = os.path.join(d, "one")
            os.mkdir(one)
            r = run("--find", "old", "--replace", "new", "--output-dir", one, "--report", os.path.join(d, "one.jsonl"), src)
            self.assertEqual(r.returncode, 0, r.stderr)
            many = os.path.join(d, "many")
            os.mkdir(many)
            procs = [subprocess.Popen([BATCH, "--find", "old", "--replace", "new", "--output-dir", many, "--shard", f"{k}/4",
                                       "--report", os.path.join(d, f"shard{k}.jsonl"), src],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE) for k in range(3)]
            env = dict(os.environ, JOB_COMPLETION_INDEX="3")
            procs.append(subprocess.Popen([BATCH, "--find", "old", "--replace", "new", "--output-dir", many, "--shard", "auto/4",
                                           "--report", os.path.join(d, "shard3.jsonl"), src],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env))
            shares = []
            for p in procs:
                out, err = p.communicate(timeout=300)
                self.assertEqual(p.returncode, 0, err)
                shares.append(sum(1 for line in out.decode().splitlines() if " -> " in line))
            self.assertEqual(sum(shares), 200)
            self.assertTrue(all(20 < s < 80 for s in shares), shares)
            self.assertEqual(sorted(os.listdir(one)), sorted(os.listdir(many)))
            for name in os.listdir(one):
                self.assertEqual(digest(os.path.join(one, name)), digest(os.path.join(many, name)), name)

            def comparable(recs):
                return sorted(json.dumps(r, sort_keys=True).replace(many, one) for r in recs if r["record"] != "summary")

            joined = []
            for k in range(4):
                joined += records(os.path.join(d, f"shard{k}.jsonl"))
            self.assertEqual(comparable(joined), comparable(records(os.path.join(d, "one.jsonl"))))
            self.assertEqual(sum(r["workbooks"] for r in joined if r["record"] == "summary"), 200)

    def test_files_from_standard_input_with_nul_separated_odd_names(self):
        with tempfile.TemporaryDirectory() as d:
            base = os.fsencode(d)
            names = [b"with space.xlsx", b"new\nline.xlsx", b"latin1 caf\xe9.xlsx", b"tab\tand 'quote'.xlsx"]
            for n in names:
                write_book(os.fsdecode(os.path.join(base, n)), ["find me"])
            write_book(os.path.join(d, "not listed.xlsx"), ["find me"])
            listing = b"".join(os.path.join(base, n) + b"\0" for n in names)
            r = run("--find", "find", "--replace", "found", "--files-from", "-", "-0", stdin=listing)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            for n in names:
                stem, ext = os.path.splitext(n)
                result = os.path.join(base, stem + b"_replaced" + ext)
                self.assertTrue(os.path.exists(result), result)
                self.assertEqual(cells(os.fsdecode(result))[("Data", "A1")], "found me")
                self.assertIn(os.path.join(base, n) + b" -> " + result, r.stdout)
            self.assertFalse(os.path.exists(os.path.join(d, "not listed_replaced.xlsx")))
            # Lines work too, and a list that cannot be read is an error, not an empty run.
            r = run("--find", "find", "--replace", "found", "--files-from", "-",
                    stdin=os.path.join(base, names[0]) + b"\r\n")
            self.assertEqual(r.returncode, 0, r.stderr)
            r = run("--find", "find", "--replace", "found", "--files-from", os.path.join(d, "missing.txt"))
            self.assertEqual(r.returncode, 2)
            self.assertIn(b"missing.txt", r.stderr)

    def test_skip_done_does_only_what_an_interrupted_run_left(self):
        with tempfile.TemporaryDirectory() as d:
            src, out = os.path.join(d, "src"), os.path.join(d, "out")
            os.makedirs(src)
            os.makedirs(out)
            for i in range(10):
                write_book(os.path.join(src, f"b{i}.xlsx"), [f"old {i}"])
            # An earlier run that stopped after the first six.
            first = run("--find", "old", "--replace", "new", "--output-dir", out, "--jobs", "1",
                        *[os.path.join(src, f"b{i}.xlsx") for i in range(6)])
            self.assertEqual(first.returncode, 0, first.stderr)
            # A source changed since its result was written is done again.
            os.utime(os.path.join(src, "b2.xlsx"), (2_000_000_000, 2_000_000_000))
            again = run("--find", "old", "--replace", "new", "--output-dir", out, "--skip-done", "--report",
                        os.path.join(d, "r.jsonl"), src)
            self.assertEqual(again.returncode, 0, again.stderr)
            status = {os.path.basename(r["source"]): r["status"] for r in records(os.path.join(d, "r.jsonl"))
                      if r["record"] == "workbook"}
            self.assertEqual({n for n, s in status.items() if s == "saved"}, {"b2.xlsx", "b6.xlsx", "b7.xlsx", "b8.xlsx", "b9.xlsx"})
            self.assertEqual({n for n, s in status.items() if s == "skipped"}, {"b0.xlsx", "b1.xlsx", "b3.xlsx", "b4.xlsx", "b5.xlsx"})
            self.assertIn(b"5 skipped as done", again.stdout)
            self.assertEqual(sorted(os.listdir(out)), sorted(f"b{i}.xlsx" for i in range(10)))


class Terminal(unittest.TestCase):
    def run_on_terminal(self, args):
        """Runs the command with standard error (and output) on a pseudo-terminal."""
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(BATCH, [BATCH, *args])
        seen = b""
        while True:
            ready, _, _ = select.select([fd], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), seen

    def test_progress_line_on_a_terminal_and_none_in_a_file(self):
        with tempfile.TemporaryDirectory() as top:
            d = os.path.join(top, "books")
            os.mkdir(d)
            for i in range(30):
                write_book(os.path.join(d, f"b{i:02}.xlsx"), ["old"])
            bad = os.path.join(d, "zz broken.xlsx")
            with open(bad, "wb") as f:
                f.write(b"not a workbook")
            out = os.path.join(top, "out")
            os.mkdir(out)
            code, seen = self.run_on_terminal(["--find", "old", "--replace", "new", "--output-dir", out, d])
            text = seen.decode(errors="replace")
            self.assertEqual(code, 1, text)
            self.assertIn("\r", text)
            self.assertRegex(text, r"31/31 workbooks|\d+/31 workbooks, [\d.]+ per second")
            self.assertNotIn(" -> ", text, "completed workbooks' lines give way to the progress line on a terminal")
            self.assertIn("zz broken.xlsx", text, "a failure is still shown")
            self.assertIn("31 workbooks: 30 saved completely", text)
            # The same run with its output in files: no progress line, every workbook's line.
            with open(os.path.join(top, "err"), "wb") as err:
                r = subprocess.run([BATCH, "--find", "old", "--replace", "new", "--output-dir", out, d],
                                   stdout=subprocess.PIPE, stderr=err, timeout=120)
            with open(os.path.join(top, "err"), "rb") as f:
                self.assertEqual(f.read(), b"")
            self.assertEqual(r.stdout.count(b" -> "), 30)
            quiet = run("--quiet", "--find", "old", "--replace", "new", "--output-dir", out, d)
            self.assertEqual(quiet.stdout.decode().splitlines()[-1], "31 workbooks: 30 saved completely, 0 saved partly, 1 not saved.")
            self.assertNotIn(b" -> ", quiet.stdout)
            self.assertIn(b"zz broken.xlsx", quiet.stdout)


class Manual(unittest.TestCase):
    def test_the_manual_page_names_every_option_of_the_help_text(self):
        help_text = run("--help").stdout.decode()
        options = {word.rstrip(",") for line in help_text.splitlines() if line.startswith("  -")
                   for word in line.split()[:2] if word.startswith("-")}
        self.assertGreaterEqual(len(options), 16, options)
        page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "velloran-batch.1")
        with open(page, encoding="utf-8") as f:
            manual = f.read().replace("\\-", "-")
        for option in options:
            self.assertIn(option, manual)


class LegacyWorkbooks(unittest.TestCase):
    """.xls workbooks: the built-in engine tells its cells as the package engine does; what goes to
    LibreOffice cannot be previewed and says so."""

    def test_a_dry_run_and_a_real_run_report_the_same_cells_and_the_results_differ_in_exactly_those(self):
        with tempfile.TemporaryDirectory() as d:
            src, packages, tmp = (os.path.join(d, n) for n in ("src", "packages", "tmp"))
            for folder in (src, packages, tmp):
                os.mkdir(folder)
            write_book(os.path.join(packages, "one.xlsx"), ["Acme Ltd", "other", "acme ltd and ACME LTD"],
                       inline=["Acme Ltd again", "nothing"], formulas=['"Acme Ltd"&"x"', "1+2"], numbers=[42, 7])
            write_book(os.path.join(packages, "two.xlsx"), ["no match here"], numbers=[1.5])
            save_as_xls([os.path.join(packages, n) for n in ("one.xlsx", "two.xlsx")], src)
            with open(os.path.join(d, "pairs.txt"), "w", encoding="utf-8") as f:
                f.write("acme ltd::Acme Group\n42::4200\n")
            before = {name: digest(os.path.join(src, name)) for name in os.listdir(src)}
            env = dict(os.environ, TMPDIR=tmp)
            pairs = ("--sets", os.path.join(d, "pairs.txt"))
            preview = run(*pairs, "--dry-run", "--report", os.path.join(d, "preview.jsonl"), src, env=env)
            self.assertEqual(preview.returncode, 0, preview.stdout + preview.stderr)
            self.assertEqual({n: digest(os.path.join(src, n)) for n in os.listdir(src)}, before,
                             "a dry run writes nothing, not even a temporary")
            self.assertEqual(os.listdir(tmp), [], "nor a temporary elsewhere")
            out = preview.stdout.decode()
            self.assertIn(os.path.join(src, "one.xls") + ": 5 cells would change (Data: 5)", out)
            self.assertIn(os.path.join(src, "two.xls") + ": no cell would change", out)

            real = run(*pairs, "--report", os.path.join(d, "real.jsonl"), src, env=env)
            self.assertEqual(real.returncode, 0, real.stdout + real.stderr)
            previewed, done = records(os.path.join(d, "preview.jsonl")), records(os.path.join(d, "real.jsonl"))
            one = os.path.join(src, "one.xls")
            self.assertEqual(changed_cells(previewed), changed_cells(done))
            # In the order of the cells, with the kinds and texts the package engine gives.
            self.assertEqual([(r["cell"], r["kind"], r["before"], r["after"]) for r in done if r["record"] == "cell"], [
                ("A1", "text", "Acme Ltd", "Acme Group"),
                ("B1", "text", "Acme Ltd again", "Acme Group again"),
                ("C1", "formula", '="Acme Ltd"&"x"', '="Acme Group"&"x"'),
                ("D1", "number", "42", "4200"),
                ("A3", "text", "acme ltd and ACME LTD", "Acme Group and Acme Group"),
            ])
            old, new = xls_cells(one), xls_cells(os.path.join(src, "one_replaced.xls"))
            differing = {key for key in old.keys() | new.keys() if old.get(key) != new.get(key)}
            reported = {(r["sheet"], r["cell"]): r for r in done if r["record"] == "cell"}
            self.assertEqual(differing, set(reported))
            for key, r in reported.items():
                if r["kind"] == "text":
                    self.assertEqual(new[key], r["after"])
                elif r["kind"] == "number":
                    self.assertEqual(new[key], float(r["after"]))
            self.assertEqual(xls_cells(os.path.join(src, "two_replaced.xls")), xls_cells(os.path.join(src, "two.xls")))
            workbooks = {r["source"]: r for r in done if r["record"] == "workbook"}
            self.assertEqual((workbooks[one]["status"], workbooks[one]["cells_changed"]), ("saved", 5))

    def test_what_libreoffice_edits_is_refused_by_a_dry_run_and_reported_without_cells(self):
        with tempfile.TemporaryDirectory() as d:
            src, packages, tmp = (os.path.join(d, n) for n in ("src", "packages", "tmp"))
            for folder in (src, packages, tmp):
                os.mkdir(folder)
            env = dict(os.environ, TMPDIR=tmp)
            # Renaming the reference D1 changes the formula beyond its text: LibreOffice has to
            # compile it, so the built-in engine hands the workbook over.
            write_book(os.path.join(packages, "handover.xlsx"), ["D1 label"], formulas=["D1*2"], numbers=[5])
            write_book(os.path.join(packages, "plain.xlsx"), ["D1 label"])
            save_as_xls([os.path.join(packages, n) for n in ("handover.xlsx", "plain.xlsx")], src)
            # An Excel 95 workbook, which only LibreOffice edits: with and without a match.
            shutil.copy(os.path.join(CORPUS, "biff5_write.xls"), os.path.join(src, "old95.xls"))
            shutil.copy(os.path.join(CORPUS, "biff5_write.xls"), os.path.join(src, "untouched95.xls"))
            before = {name: digest(os.path.join(src, name)) for name in os.listdir(src)}
            cases = {"handover.xls": ("D1", "D2"), "plain.xls": ("D1", "D2"), "old95.xls": ("foo", "FOO"),
                     "untouched95.xls": ("no such text", "x")}
            for name, (what, with_) in cases.items():
                path = os.path.join(src, name)
                preview = run("--find", what, "--replace", with_, "--dry-run", "--report",
                              os.path.join(d, "preview.jsonl"), path, env=env)
                workbook = [r for r in records(os.path.join(d, "preview.jsonl")) if r["record"] == "workbook"][0]
                message = workbook["message"] or ""
                if name in ("handover.xls", "old95.xls"):
                    self.assertEqual((preview.returncode, workbook["status"]), (1, "failed"), name)
                    self.assertIn(path + ": A dry run cannot look into this workbook", message)
                    self.assertIn("LibreOffice cannot tell which cells it changes", message)
                    self.assertEqual(preview.stdout.decode().count("A dry run cannot"), 1, "one refusal per workbook")
                else:
                    self.assertEqual((preview.returncode, workbook["status"]), (0, "saved"), name + message)
                if name == "handover.xls":
                    self.assertIn("the formula of cell C1", message, "it says why")
            self.assertEqual({n: digest(os.path.join(src, n)) for n in os.listdir(src)}, before)
            self.assertEqual(os.listdir(tmp), [], "LibreOffice leaves no temporary behind")

            real = run("--find", "D1", "--replace", "D2", "--report", os.path.join(d, "real.jsonl"),
                       os.path.join(src, "handover.xls"), os.path.join(src, "plain.xls"), env=env)
            self.assertEqual(real.returncode, 0, real.stdout + real.stderr)
            done = records(os.path.join(d, "real.jsonl"))
            workbooks = {os.path.basename(r["source"]): r for r in done if r["record"] == "workbook"}
            self.assertEqual((workbooks["handover.xls"]["status"], workbooks["handover.xls"]["cells_changed"]), ("saved", 0))
            self.assertIn("LibreOffice", real.stdout.decode())
            self.assertEqual(changed_cells(done), {(os.path.join(src, "plain.xls"), "Data", "A1", "text", "D1 label", "D2 label")})
            self.assertEqual(xls_cells(os.path.join(src, "handover_replaced.xls"))[("Data", "A1")], "D2 label")
            self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    BATCH = sys.argv.pop(1)
    unittest.main(verbosity=2)
