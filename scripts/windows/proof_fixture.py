#!/usr/bin/env python3
"""Writes the small library the Windows package is proved on.

proof_fixture.py DIR makes DIR/字表对照.txt (a variant table) and DIR/书库,
a folder tree with Chinese and spaced names whose books are in UTF-8,
GB18030 and Big5, with passages that run across lines and punctuation, and
DIR/queries.txt: one search per line, as command-line arguments separated by
tabs.
"""
import os
import sys

TABLE = """\
国 國囯
学 學斈
习 習
时 時
说 說
乐 樂
远 遠
来 來
为 為爲
无 無
"""

BOOKS = {
    ("经部", "论语 学而.txt"): ("utf-8", """\
学而第一
子曰：学而时习之，不亦说乎？有朋自远方来，
不亦乐乎？人不知而不愠，不亦君子乎？
有子曰：其为人也孝弟，而好犯上者，鲜矣；
不好犯上，而好作乱者，未之有也。
"""),
    ("经部", "論語 為政.txt"): ("big5", """\
為政第二
子曰：為政以德，譬如北辰，居其所而眾星共之。
子曰：學而不思則罔，思而不學則殆。
子曰：溫故而知新，可以為師矣。
"""),
    ("子部/道家", "道德经.txt"): ("gb18030", """\
道可道，非常道；名可名，非常名。
无名天地之始，有名万物之母。
故常无欲以观其妙，常有欲以观其徼。
天下皆知美之为美，斯恶已；皆知善之为善，斯不善已。
"""),
    ("子部/道家", "庄子 逍遥游.txt"): ("gb18030", """\
北冥有鱼，其名为鲲。鲲之大，不知其几千里也。
化而为鸟，其名为鹏。鹏之背，不知其几千里也；
怒而飞，其翼若垂天之云。是鸟也，海运则将徙于南冥。
南冥者，天池也。
"""),
    ("史部", "史記 項羽本紀.txt"): ("big5", """\
項籍者，下相人也，字羽。初起時，年二十四。
其季父項梁，梁父即楚將項燕，為秦將王翦所戮者也。
項籍少時，學書不成，去學劍，又不成。
"""),
}

QUERIES = [
    ["学而时习"],
    ["學而時習之"],
    ["不亦乐乎人不知"],
    ["为政以德"],
    ["其名为"],
    ["--mode", "unordered", "--span", "50", "北冥 鹏"],
    ["--mode", "unordered", "--any-order", "--span", "50", "鹏 北冥"],
    ["--mode", "unordered", "--span", "50", "学 不成"],
    ["--scope", "子部", "有名"],
    ["无名天地"],
]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "字表对照.txt"), "w", encoding="utf-8") as f:
        f.write(TABLE)
    for (folder, name), (enc, text) in BOOKS.items():
        d = os.path.join(out, "书库", *folder.split("/"))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, name), "wb") as f:
            f.write(text.replace("\n", "\r\n").encode(enc))
    with open(os.path.join(out, "queries.txt"), "w", encoding="utf-8") as f:
        for q in QUERIES:
            f.write("\t".join(q) + "\n")


if __name__ == "__main__":
    main()
