#!/usr/bin/env python3
"""The batch command at the machine's limits: a row of 1,024 tiles under 256 open files, and how
soon SIGINT ends a large cut and SIGTERM one whose tiles are being encoded. Prints a Markdown section for bench/RESULTS.md.

    bench/limits.py SPLIT WORKDIR [--smoke]
"""
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import time

split, work = os.path.abspath(sys.argv[1]), sys.argv[2]
smoke = "--smoke" in sys.argv
runs = 1 if smoke else 3
os.makedirs(work, exist_ok=True)
os.chdir(work)


def timed(command, files=None):
    """Wall seconds and peak KiB of one run, under an open-file limit when given."""
    shutil.rmtree("out", ignore_errors=True)

    def limit():
        if files:
            resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))

    start = time.monotonic()
    child = subprocess.Popen(command, preexec_fn=limit, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    _, err = child.communicate()
    wall = time.monotonic() - start
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    if child.returncode != 0:
        return wall, peak, err.decode().strip().splitlines()[-1]
    return wall, peak, "done"


def convert(*arguments):
    im = "/usr/bin/convert-im6.q16" if os.path.exists("/usr/bin/convert-im6.q16") else "convert"
    subprocess.run([im, *arguments], check=True)


lines = ["## Limits of the machine", ""]

# One row of 1,024 tiles: every tile of the row at once would need 1,024 files (2,048 as GIF).
wide = "wide.png"
if not os.path.exists(wide):
    # ImageMagick's policy stops short of 16,384 pixels a side: a quarter, repeated by libvips.
    convert("-size", "8192x32", "gradient:navy-orange", "-depth", "8", "quarter.png")
    subprocess.run(["vips", "replicate", "quarter.png", wide, "4", "1"], check=True)
lines += ["A 32768 x 32 PNG cut into 1,024 tiles of 32 x 32, in one row, as GIF, WebP and JPEG XL, "
          f"with the open-file limit of the machine and at `ulimit -n 256` (median of {runs}):", "",
          "| Tiles | No limit: wall | At 256 files: wall | Ratio | Outcome at 256 |",
          "|---|---|---|---|---|"]
for extension in ("gif", "webp", "jxl"):
    command = [split, "size", "32x32", "--format", extension, "--output", "out", wide]
    free = [timed(command) for _ in range(runs)]
    limited = [timed(command, 256) for _ in range(runs)]
    a = statistics.median(r[0] for r in free)
    b = statistics.median(r[0] for r in limited)
    lines.append(f"| {extension} | {a:.2f} s | {b:.2f} s | {b / a:.2f} | {limited[-1][2]} |")

# SIGINT during a large cut: from the signal to the end of the process.
big = "big.jpg"
if not os.path.exists(big):
    convert("-seed", "7", "-size", "1500x1000", "plasma:fractal", "seed.png")
    subprocess.run(["vips", "resize", "seed.png", big + "[Q=90]", "2" if smoke else "20"],
                   check=True)
stops = []
for _ in range(runs):
    shutil.rmtree("out", ignore_errors=True)
    child = subprocess.Popen([split, "size", "256x256", "--output", "out", big],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(0.5 if smoke else 3)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    _, err = child.communicate()
    stops.append((time.monotonic() - sent, child.returncode, err.decode().strip()))
    left = os.listdir("out") if os.path.isdir("out") else []
    if left:
        stops[-1] = (stops[-1][0], stops[-1][1], f"{len(left)} files left")
lines += ["", f"SIGINT {'0.5' if smoke else '3'} s into cutting `{big}` "
          f"({'3000 x 2000' if smoke else '30000 x 20000, 600 MP'}) into 256 px tiles: "
          "from the signal to the end of the process.", "",
          "| Run | Signal to exit | Exit status | Files left in the folder |", "|---|---|---|---|"]
for i, (seconds, status, err) in enumerate(stops, 1):
    files = err if err.endswith("files left") else "0"
    lines.append(f"| {i} | {seconds * 1000:.0f} ms | {status} | {files} |")

# SIGTERM while the 2,000 tiles of a picture of one band are encoded: nothing is read between
# bands then, and the signal must still end the run and leave nothing.
row = "row.png"
if not os.path.exists(row):
    convert("-size", "2000x12", "xc:gray", "-seed", "3", "+noise", "Random", row)
terms = []
for _ in range(runs):
    shutil.rmtree("out", ignore_errors=True)
    child = subprocess.Popen([split, "size", "1x12", "--format", "webp", "--output", "out", row],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    sent = time.monotonic()
    child.send_signal(signal.SIGTERM)
    child.wait()
    left = len(os.listdir("out")) if os.path.isdir("out") else 0
    terms.append((time.monotonic() - sent, child.returncode, left))
lines += ["", "SIGTERM 0.5 s into cutting a 2000 x 12 PNG into 2,000 WebP tiles of 1 x 12 (one band, "
          "so the signal comes while the encoders work): from the signal to the end of the "
          "process; the goal is 200 ms.", "",
          "| Run | Signal to exit | Exit status | Files left in the folder |", "|---|---|---|---|"]
for i, (seconds, status, left) in enumerate(terms, 1):
    lines.append(f"| {i} | {seconds * 1000:.0f} ms | {status} | {left} |")
lines.append("")

print("\n".join(lines))
