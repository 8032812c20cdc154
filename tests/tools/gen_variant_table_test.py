#!/usr/bin/env python3
"""The built-in variant table's generator (scripts/gen_variant_table.py) on a
small set of dictionaries: the lines it keeps and drops, and that the map
builder of quillora-cli reads the result as the groups it means.

    gen_variant_table_test.py QUILLORA_CLI
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import gen_variant_table as gen  # noqa: E402

CLI = None

HEADER = ("# Open Chinese Convert (OpenCC) Dictionary\n"
          "# Format: key\tvalue(s) (values separated by spaces)\n"
          "\n")


class TableLines(unittest.TestCase):
    def test_kept_and_dropped(self):
        cases = [
            # (dictionary line, table line or None when dropped)
            ("国\t國", "国\t國"),
            ("后\t後 后", "后\t後"),            # the key among its values
            ("干\t幹 乾 干 幹", "干\t幹乾"),      # repeated values
            ("台\t臺 檯 颱", "台\t臺檯颱"),
            ("万\t萬 万万", "万\t萬"),           # a value of two characters
            ("一丁\t一町", None),                # a phrase
            ("字\t字", None),                    # nothing but itself
            ("部\t䣊", "部\t䣊"),                # 部 may be a key
            ("䣊\t部", None),                    # but never a variant
            ("䣊\t部 阝", "䣊\t阝"),
            ("沒有制表符 没", None),
            ("# 注释\t行", None),
            ("\t國", None),
            ("", None),
            ("\ufeff云\t雲", "云\t雲"),           # a byte-order mark before the first key
            ("𠀀\t𠀁", "𠀀\t𠀁"),                  # outside the BMP: still one character
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertEqual(gen.table_lines(line + "\n"), [want] if want else [])

    def test_crlf_and_comments(self):
        text = HEADER.replace("\n", "\r\n") + "們\t们\r\n\r\n"
        self.assertEqual(gen.table_lines(text), ["們\t们"])


class WholeTable(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        d = self.tmp.name
        self.dict_dir = os.path.join(d, "dict")
        os.mkdir(self.dict_dir)
        files = {
            "TSCharacters": "國\t国\n學\t学\n",
            "STCharacters": "国\t國 囯\n学\t學\n",
            "TWVariants": "着\t著\n",
            "HKVariants": "着\t著\n",                # the same line again: written once
            "JPVariants": "國\t国\n",
            "JPShinjitaiCharacters": "學\t学\n",
        }
        for name, body in files.items():
            with open(os.path.join(self.dict_dir, name + ".txt"), "w", encoding="utf-8") as f:
                f.write(HEADER + body)
        # Phrase dictionaries beside them are never read.
        with open(os.path.join(self.dict_dir, "STPhrases.txt"), "w", encoding="utf-8") as f:
            f.write("一出\t一齣\n")
        self.license = os.path.join(d, "LICENSE")
        with open(self.license, "w", encoding="utf-8") as f:
            f.write("Apache License\nVersion 2.0\n")

    def tearDown(self):
        self.tmp.cleanup()

    def run_generator(self):
        out = os.path.join(self.tmp.name, "内置字表对照.txt")
        lic = os.path.join(self.tmp.name, "内置字表对照-许可协议.txt")
        rc = gen.main(["--dict-dir", self.dict_dir, "--version", "9.9.9", "--license", self.license,
                       "--out", out, "--out-license", lic])
        self.assertEqual(rc, 0)
        return out, lic

    def test_lines_in_dictionary_order(self):
        out, lic = self.run_generator()
        with open(out, encoding="utf-8") as f:
            lines = f.read().split("\n")
        self.assertEqual(lines[-1], "")
        data = [l for l in lines if "\t" in l]
        # Lines that repeat one already written (HK's, JP's) are left out.
        self.assertEqual(data, ["國\t国", "學\t学", "国\t國囯", "学\t學", "着\t著"])
        with open(lic, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("OpenCC 9.9.9", text.splitlines()[0])
        self.assertTrue(text.endswith("Apache License\nVersion 2.0\n"))
        # The same input gives the same bytes.
        with open(out, "rb") as f:
            first = f.read()
        self.run_generator()
        with open(out, "rb") as f:
            self.assertEqual(f.read(), first)

    def test_map_builder_reads_the_groups(self):
        if CLI is None:
            self.skipTest("no quillora-cli given")
        out, _ = self.run_generator()
        data = os.path.join(self.tmp.name, "lib")
        os.mkdir(data)
        r = subprocess.run([CLI, "--data", data, "map", out], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        # 国國囯, 学學, 着著: the heading lines make no group.
        self.assertEqual(json.loads(r.stdout), {"groups": 3})


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        CLI = sys.argv.pop(1)
    unittest.main()
