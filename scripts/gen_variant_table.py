#!/usr/bin/env python3
"""Writes the built-in variant table, 内置字表对照.txt, from OpenCC's
character dictionaries.

    gen_variant_table.py --dict-dir DIR --version V --license FILE \
                         --out TABLE --out-license LICENSE_COPY

DIR holds the dictionaries of the npm package opencc (data/dictionary):
the traditional/simplified character tables and the Taiwan, Hong Kong and
Japanese variant tables. Only these character tables are read, never the
phrase dictionaries. Each of their lines is "KEY<TAB>VALUE VALUE ...".

The table written is in the form the variant map is built from: one line
per kept dictionary line, "KEY<TAB>VARIANTS" with the variants written
together. A line is kept when its key is one character and at least one of
its values is another single character; values of several characters are
dropped (the map joins single characters only), as are values equal to
the key. "部" is dropped from the variants: a variants field that holds it
is ignored whole by the map builder. Lines that repeat a line already
written are left out. The heading lines at the top begin with a word of
several characters, so the map builder passes over them.

The licence copy is the package's LICENSE under a line that says what it
covers. Output is UTF-8 with LF line ends; the same input always gives the
same bytes.
"""

import argparse
import os
import sys

# The character tables, in the order their lines are written: traditional
# and simplified first, then the regional variants.
DICTIONARIES = (
    "TSCharacters",
    "STCharacters",
    "TWVariants",
    "HKVariants",
    "JPVariants",
    "JPShinjitaiCharacters",
)

# A variants field holding this character is ignored by the map builder.
IGNORED_VARIANT = "部"


def table_lines(dict_text):
    """The table lines (without line ends) made from one dictionary's text."""
    out = []
    for raw in dict_text.splitlines():
        line = raw.lstrip("\ufeff")
        if not line.strip() or line.startswith("#"):
            continue
        key, tab, values = line.partition("\t")
        key = key.strip()
        if not tab or len(key) != 1 or key.isspace():
            continue
        variants = []
        for value in values.split():
            if len(value) != 1 or value == key or value == IGNORED_VARIANT or value in variants:
                continue
            variants.append(value)
        if variants:
            out.append(key + "\t" + "".join(variants))
    return out


def build_table(dict_dir, version):
    """The whole table's text."""
    lines = [
        "内置字表对照：由 OpenCC %s（npm 包 opencc）的字符对照表生成：%s。" % (version, "、".join(DICTIONARIES)),
        "繁简字与台湾、香港、日本异体字的单字对照，不含词组。许可证（Apache-2.0）见同一文件夹中的 内置字表对照-许可协议.txt 。",
        "以下每行：一个字、一个制表符、与它等同的字。",
    ]
    seen = set()
    for name in DICTIONARIES:
        path = os.path.join(dict_dir, name + ".txt")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for line in table_lines(text):
            if line not in seen:
                seen.add(line)
                lines.append(line)
    return "\n".join(lines) + "\n"


def license_text(license_path, version):
    with open(license_path, encoding="utf-8") as f:
        body = f.read()
    head = ("内置字表对照.txt 由 OpenCC %s（https://github.com/BYVoid/OpenCC ，npm 包 opencc）的字符对照表生成，"
            "依 Apache License 2.0 发布。许可证全文如下。\n\n" % version)
    return head + body


def write(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--dict-dir", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--license", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--out-license", required=True)
    a = p.parse_args(argv)
    write(a.out, build_table(a.dict_dir, a.version))
    write(a.out_license, license_text(a.license, a.version))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
