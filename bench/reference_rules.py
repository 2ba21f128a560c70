#!/usr/bin/python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Reference implementation of the ten pattern rules with Python's `re`.

The expressions below are the rule table character for character; `re` gives them their intended
meaning directly (Unicode \\d, \\s and \\b on str patterns), so this script is the yardstick for the
PCRE2 build: the differential test and the throughput comparison both run it.

Modes (standard input to standard output, UTF-8):
  (default)     masks a .txt as the program does: lines split after LF, CR LF or a lone CR, each line
                with its line feed masked on its own, line feeds written as LF.
  --codepoints  one text per line, written as space-separated hexadecimal code points; the masked
                text is written back in the same form. Lets any code point cross the pipe safely.
  --table       prints the rule table, one "name<TAB>expression" line per rule, in order.
"""

import re
import sys

PATTERNS = [
    # E-mail addresses and card numbers are bounded by ASCII word boundaries, so that Chinese text
    # written right against them does not hide them.
    ("email",
     r"(?:(?<![A-Za-z0-9_])(?=[A-Za-z0-9_])|(?<=[A-Za-z0-9_])(?![A-Za-z0-9_]))"
     r"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}(?![A-Za-z0-9_])"),
    ("identity_card",
     r"[1-9]\d{5}(18|19|20)\d{2}(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01])\d{3}[\dXx]"),
    ("bank_card", r"(?<![A-Za-z0-9_])62[0-9]{14,17}(?![A-Za-z0-9_])"),
    ("phone", r"1[3-9]\d{9}"),
    ("passport", r"([Ee][a-zA-Z0-9]{8}|[DdSsPp][Ee][a-zA-Z0-9]{7}|[HMhm][a-zA-Z0-9]{8,10})"),
    ("court", r"[\u4e00-\u9fa5]{2,6}?(法院|检察院)"),
    ("case_id", r"\s*[(（]\d{4}[)）]\s*[\u4e00-\u9fa5]+\d*[\u4e00-\u9fa5]+\d+\s*号\s*"),
    ("mac_address", r"(?:[0-9A-Fa-f]{2}[-:]){5}[0-9A-Fa-f]{2}|[0-9A-Fa-f]{12}"),
    ("address",
     r"(?:中国|中华人民共和国)?(?:[\u4e00-\u9fa5]{2,7}(?:省|自治区|市|州))?[\u4e00-\u9fa5]{2,7}"
     r"(?:市|区|县|州)?[\u4e00-\u9fa5\d\-]{3,30}"
     r"(?:路|街|巷|弄|道|村|里|大厦|酒店|公司|馆|中心|矿区|花园|新村)?\d{1,5}(?:号|栋|幢|号楼)?"
     r"\d{1,3}(?:单元|号楼)?\d{1,5}(?:室|楼|层|房|队|组)?"),
    ("company_id", r"[1-9A-Y]{2}\d{6}[0-9A-HJ-NPQRTUWXY]{10}"),
]


def mask_email(s):
    domain = s.split("@", 1)[1]
    return s[0] + "***@" + domain.split(".", 1)[0] + "***"


def mask_phone(s):
    return s[:3] + "******" + s[-2:]


def mask_bank_card(s):
    return s[:6] + "*" * (len(s) - 6)


def mask_identity_card(s):
    return s[:2] + "*" * (len(s) - 2)


def mask_ends(s):
    return s[0] + "*" * (len(s) - 2) + s[-1]


def mask_even(s):
    return "*" * (len(s) // 2 * 2)


MASKS = {
    "email": mask_email,
    "phone": mask_phone,
    "bank_card": mask_bank_card,
    "identity_card": mask_identity_card,
    "passport": mask_ends,
    "court": mask_even,
    "case_id": mask_even,
    "mac_address": mask_even,
    "address": mask_even,
    "company_id": mask_ends,
}

# The line separators of the whitespace set. A mask never replaces one: the match is masked
# without its line breaks, the mask laid over the other characters in order, and each break stays
# where it was (the last run of characters takes what is left of the mask).
LINE_BREAKS = frozenset("\n\x0b\x0c\r\x1c\x1d\x1e\x85\u2028\u2029")


def keeping_breaks(mask):
    def substitute(match):
        s = match.group(0)
        if not any(c in LINE_BREAKS for c in s):
            return mask(s)
        masked = mask("".join(c for c in s if c not in LINE_BREAKS))
        runs = re.findall("[^" + "".join(LINE_BREAKS) + "]+|[" + "".join(LINE_BREAKS) + "]+", s)
        last = max(i for i, run in enumerate(runs) if run[0] not in LINE_BREAKS)
        out, used = [], 0
        for i, run in enumerate(runs):
            if run[0] in LINE_BREAKS:
                out.append(run)
            elif i == last:
                out.append(masked[used:])
            else:
                out.append(masked[used:used + len(run)])
                used += min(len(run), max(0, len(masked) - used))
        return "".join(out)

    return substitute


RULES = [(re.compile(expression), keeping_breaks(MASKS[name])) for name, expression in PATTERNS]


def apply(text):
    for regex, mask in RULES:
        text = regex.sub(mask, text)
    return text


def main(argv):
    mode = argv[1] if len(argv) > 1 else ""
    if mode == "--table":
        for name, expression in PATTERNS:
            sys.stdout.buffer.write((name + "\t" + expression + "\n").encode("utf-8"))
    elif mode == "--codepoints":
        for line in sys.stdin.buffer:
            text = "".join(chr(int(h, 16)) for h in line.split())
            sys.stdout.write(" ".join("%x" % ord(c) for c in apply(text)) + "\n")
    elif mode == "":
        source = open(sys.stdin.fileno(), "r", encoding="utf-8", errors="replace", newline=None,
                      closefd=False)
        sink = open(sys.stdout.fileno(), "w", encoding="utf-8", newline="\n", closefd=False)
        for line in source:
            sink.write(apply(line))
        sink.flush()
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
