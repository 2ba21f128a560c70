#!/usr/bin/python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""The python-docx yardstick of the .docx benchmark: read, mask, rewrite and save one document.

Usage: /usr/bin/python3 bench/docx_reference.py INPUT OUTPUT
Visits what the program visits (body paragraphs, then the paragraphs of the cells of the body's
tables), sets each paragraph's text to its text masked by the ten rules of reference_rules.py, saves,
and prints "paragraphs=N seconds=S paragraphs_per_second=R" for the whole job, load and save included.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_rules  # noqa: E402  (bench/reference_rules.py: the rules with Python's re)

from docx import Document  # noqa: E402


def process(source, target):
    doc = Document(source)
    count = 0
    for paragraph in doc.paragraphs:
        paragraph.text = reference_rules.apply(paragraph.text)
        count += 1
    for table in doc.tables:
        for row in table.rows:
            for cell in row.cells:
                for paragraph in cell.paragraphs:
                    paragraph.text = reference_rules.apply(paragraph.text)
                    count += 1
    doc.save(target)
    return count


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    start = time.perf_counter()
    count = process(argv[1], argv[2])
    seconds = time.perf_counter() - start
    print("paragraphs=%d seconds=%.3f paragraphs_per_second=%.0f" % (count, seconds,
                                                                     count / seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
