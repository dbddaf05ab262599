#!/usr/bin/env python3
"""A job of many small pictures run whole, against the same job killed (SIGKILL) half way and
run again with --existing skip. Prints a Markdown section: both wall times and their ratio, and
whether the resumed folder holds every tile once with a manifest line each.

    resume_bench.py SPLIT WORK PICTURES ROUNDS [IMAGEMAGICK]
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

split, work = os.path.abspath(sys.argv[1]), sys.argv[2]
pictures, rounds = int(sys.argv[3]), int(sys.argv[4])
magick = sys.argv[5] if len(sys.argv) > 5 else "convert"
GRID = (3, 3)
TILES = pictures * GRID[0] * GRID[1]

os.makedirs(work, exist_ok=True)
os.chdir(work)
source = "resume-source.jpg"
stamp = f"800x600-{pictures}"
if not os.path.exists("resume.stamp") or open("resume.stamp").read() != stamp:
    shutil.rmtree("resume-list", ignore_errors=True)
    subprocess.run([magick, "-seed", "11", "-size", "200x150", "plasma:fractal", "-blur", "0x1",
                    "-resize", "800x600!", "-attenuate", "0.3", "+noise", "Gaussian",
                    "-quality", "90", source], check=True)
    os.makedirs("resume-list")
    for i in range(pictures):
        shutil.copyfile(source, f"resume-list/{i:03d}.jpg")
    open("resume.stamp", "w").write(stamp)
sources = sorted(f"resume-list/{name}" for name in os.listdir("resume-list"))


def command(out):
    return [split, "grid", f"{GRID[0]}x{GRID[1]}", "--existing", "skip",
            "--manifest", out + ".csv", "--output", out, *sources]


def fresh(out):
    shutil.rmtree(out, ignore_errors=True)
    if os.path.exists(out + ".csv"):
        os.remove(out + ".csv")


def whole(out):
    fresh(out)
    start = time.monotonic()
    subprocess.run(command(out), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def interrupted(out):
    """Seconds until the kill, seconds of the second run."""
    fresh(out)
    start = time.monotonic()
    child = subprocess.Popen(command(out), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    for _ in range(TILES // 2):
        if not child.stdout.readline():
            break
    child.send_signal(signal.SIGKILL)
    child.wait()
    killed = time.monotonic() - start
    child.stdout.close()
    if child.returncode != -signal.SIGKILL:
        raise SystemExit("the run ended before it was killed")
    start = time.monotonic()
    subprocess.run(command(out), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return killed, time.monotonic() - start


def check(out):
    """Tiles, names that are not the planned ones, manifest lines, distinct tiles listed."""
    names = os.listdir(out)
    odd = [n for n in names if " (" in n or n.startswith(".")]
    lines = open(out + ".csv", "rb").read().split(b"\n")
    whole_end = lines[-1] == b""
    rows = lines[1:-1] if whole_end else lines[1:]
    listed = {row.split(b",")[1] for row in rows}
    return len(names), odd, len(rows), len(listed), whole_end


wholes, totals, firsts, seconds, checks = [], [], [], [], []
whole("warm")
for _ in range(rounds):
    wholes.append(whole("whole"))
    killed, again = interrupted("resumed")
    firsts.append(killed)
    seconds.append(again)
    totals.append(killed + again)
    checks.append(check("resumed"))
for out in ("warm", "whole", "resumed"):
    fresh(out)

median = statistics.median
ratio = median(totals) / median(wholes)
ok = all(c[0] == TILES and not c[1] and c[2] == TILES and c[3] == TILES and c[4] for c in checks)
lines = [
    "", "## A job killed half way and run again", "",
    f"{pictures} JPEGs of 800x600 cut 3x3 ({TILES} tiles) with `--existing skip --manifest`: "
    f"run whole, against the same command killed (SIGKILL) once {TILES // 2} tile paths were "
    "printed and then run again to the end (bench/resume_bench.py, from bench/run). Medians of "
    f"{rounds} alternating rounds, wall time of the whole process; load average at the end: "
    f"{os.getloadavg()[0]:.1f}.", "",
    "| run | median s |", "|---|---|",
    f"| uninterrupted | {median(wholes):.3f} |",
    f"| killed at 50 % | {median(firsts):.3f} |",
    f"| run again with `--existing skip` | {median(seconds):.3f} |",
    f"| killed + run again | {median(totals):.3f} |", "",
    "| measure | value | goal | met |", "|---|---|---|---|",
    f"| killed + run again / uninterrupted | {ratio:.2f} | ≤ 1.1 | {'yes' if ratio <= 1.1 else 'no'} |",
    f"| every tile once, no \" (k)\" name, manifest lines = tiles, ends whole | "
    f"{'yes' if ok else 'no: ' + repr(checks)} | yes | {'yes' if ok else 'no'} |", "",
]
print("\n".join(lines))
if not ok:
    sys.exit(1)
