#!/usr/bin/python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Throughput and peak memory of .txt processing on a large generated file.

Generates a deterministic legal-document-like UTF-8 text file (1 GiB by default) under bench/data/
(git-ignored), runs `velmora-cli -o DIR FILE` on it under /usr/bin/time -v, and prints the
throughput in MB/s and the peak resident set size. Memory must stay flat: the file is streamed.

  bench/txt_bench.py [--size-mb 1024] [--cli build/app/cli/velmora-cli] [--keep]
"""
import argparse
import os
import random
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "bench", "data")

SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗"
GIVEN = "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂"
CITIES = ["北京市朝阳区", "上海市浦东新区", "广州市天河区", "深圳市南山区", "杭州市西湖区"]
FILLER = ("本院认为，当事人对自己提出的诉讼请求所依据的事实或者反驳对方诉讼请求所依据的事实，"
          "应当提供证据加以证明。没有证据或者证据不足以证明当事人的事实主张的，由负有举证证明"
          "责任的当事人承担不利的后果。")


def make_line(rng):
    name = rng.choice(SURNAMES) + rng.choice(GIVEN) + rng.choice(GIVEN)
    kind = rng.randrange(8)
    if kind == 0:
        return f"原告：{name}，男，身份证号：{rng.randrange(10**16, 10**17)}{rng.choice('0123456789X')}。"
    if kind == 1:
        return f"联系电话：13{rng.randrange(10**8, 10**9)}，邮箱 user{rng.randrange(10**5)}@mail.example.com。"
    if kind == 2:
        return (f"住址：{rng.choice(CITIES)}建国路{rng.randrange(1, 300)}号"
                f"{rng.randrange(1, 9)}单元{rng.randrange(101, 2999)}室。")
    if kind == 3:
        return f"案号：（20{rng.randrange(10, 25)}）京0105民初{rng.randrange(1000, 99999)}号"
    if kind == 4:
        return f"开户行账号：6222{rng.randrange(10**14, 10**15)}，委托代理人{name}。"
    return FILLER[: rng.randrange(20, len(FILLER))]


def generate(path, size_mb):
    target = size_mb * 1024 * 1024
    rng = random.Random(20231105)
    block = "\n".join(make_line(rng) for _ in range(20000)).encode("utf-8") + b"\n"
    written = 0
    with open(path, "wb") as f:
        while written < target:
            chunk = block[: target - written]
            f.write(chunk)
            written += len(chunk)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=int, default=1024)
    parser.add_argument("--cli", default=os.path.join(ROOT, "build", "app", "cli", "velmora-cli"))
    parser.add_argument("--keep", action="store_true", help="keep the generated input and output")
    args = parser.parse_args()

    os.makedirs(DATA, exist_ok=True)
    src = os.path.join(DATA, f"txt_bench_{args.size_mb}mb.txt")
    out_dir = os.path.join(DATA, "txt_bench_out")
    if not os.path.exists(src) or os.path.getsize(src) != args.size_mb * 1024 * 1024:
        print(f"generating {src} ...", file=sys.stderr)
        generate(src, args.size_mb)
    size = os.path.getsize(src)

    cmd = ["/usr/bin/time", "-v", args.cli, "-o", out_dir, src]
    start = time.monotonic()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    elapsed = time.monotonic() - start
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr)
        return proc.returncode
    rss_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", proc.stderr).group(1))
    output = proc.stdout.strip().splitlines()[-1]
    out_size = os.path.getsize(output)

    print(f"command: {' '.join(cmd)}")
    print(f"input: {size / 1e6:.0f} MB, output: {out_size / 1e6:.0f} MB")
    print(f"time: {elapsed:.2f} s, throughput: {size / 1e6 / elapsed:.1f} MB/s")
    print(f"peak RSS: {rss_kb / 1024:.1f} MiB (goal: below 64 MiB)")
    if not args.keep:
        os.remove(src)
        os.remove(output)
    return 0 if rss_kb < 64 * 1024 else 1


if __name__ == "__main__":
    sys.exit(main())
