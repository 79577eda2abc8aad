#!/usr/bin/python3
"""Runs resize1000 and its peers on the benchmark inputs and writes the results.

Usage: measure.py --program PATH --inputs DIR --results DIR --inflate PATH --launcher PATH
                  [--runs N] [--warmup N] [--quick] [--only NAME,NAME...] [--build-note TEXT]

Every command is one whole process, started by a small launcher
(spawn_rusage.c) that forks, execs and reaps it with wait4, so that wall time,
CPU time (user + sys) and peak RSS are the process's own. Each (input, mode) is measured in rounds: one round runs every tool once,
in turn, so slow drift of the machine touches all tools alike. The first
`warmup` rounds are thrown away; the rest give the medians. Mode "all" runs on
every core, mode "2 cores" pins the processes to CPUs 0 and 1 (as taskset -c 0,1
does: the affinity mask is set on this script and inherited by each child).
Each run writes into a fresh temporary directory; its output is checked for a
width of 1000 pixels before it counts as a success.
"""
import argparse
import csv
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))

# name, file, label
INPUTS = [
    ("jpeg640", "jpeg640.jpg", "JPEG 640 × 480"),
    ("jpeg2mp", "jpeg2mp.jpg", "JPEG 2 MP"),
    ("jpeg12", "jpeg12.jpg", "JPEG 12 MP"),
    ("jpeg24", "jpeg24.jpg", "JPEG 24 MP"),
    ("jpeg24rst", "jpeg24rst.jpg", "JPEG 24 MP, restart every MCU row"),
    ("jpeg12prog", "jpeg12prog.jpg", "JPEG 12 MP progressive"),
    ("jpeg76prog", "jpeg76prog.jpg", "JPEG 76 MP progressive"),
    ("jpeg76prog444", "jpeg76prog444.jpg", "JPEG 76 MP progressive 4:4:4"),
    ("jpeg12grey", "jpeg12grey.jpg", "JPEG 12 MP grey"),
    ("png12rgb", "png12rgb.png", "PNG 12 MP RGB 8-bit"),
    ("png12rgba", "png12rgba.png", "PNG 12 MP RGBA 8-bit"),
    ("png12rgb16", "png12rgb16.png", "PNG 12 MP RGB 16-bit"),
    ("png8pal", "png8pal.png", "PNG 8 MP paletted"),
    ("png76rgb", "png76rgb.png", "PNG 76 MP RGB 8-bit"),
]
QUICK_INPUTS = ["jpeg640", "jpeg12", "png12rgb", "png8pal"]

OURS = "resize1000"
PEERS = ["vips", "ImageMagick", "GraphicsMagick", "Pillow"]
LIMIT = "limit"
TOOLS = [OURS] + PEERS + [LIMIT]
MODES = ["all", "2 cores"]
PINNED_CPUS = {0, 1}
TIMEOUT_S = 120

# Goals for resize1000 (ratios; lower is better).
GOAL_WALL_ALL = 0.25
GOAL_WALL_ALL_PROGRESSIVE = 0.5
GOAL_WALL_2 = 0.5
GOAL_LIMIT_JPEG = 1.5
GOAL_LIMIT_PNG = 1.6
GOAL_RSS = 0.75

COLOURS = {OURS: "#d62728", "vips": "#1f77b4", "ImageMagick": "#2ca02c",
           "GraphicsMagick": "#9467bd", "Pillow": "#ff7f0e", LIMIT: "#7f7f7f"}

IMAGEMAGICK = "/usr/bin/convert-im6.q16"
if not os.path.exists(IMAGEMAGICK):
    IMAGEMAGICK = "/usr/bin/convert"


def command(tool, path, kind, width, outdir, program, inflate):
    """The argv for one tool, and the file it must write (None: any one file in outdir)."""
    ext = "jpg" if kind == "jpeg" else "png"
    out = os.path.join(outdir, "out." + ext)
    if tool == OURS:
        return [program, path, outdir], None
    if tool == "vips":
        opts = "[Q=75]" if kind == "jpeg" else "[compression=6]"
        return ["/usr/bin/vips", "resize", path, out + opts, repr(1000 / width),
                "--kernel", "lanczos3", "--gap", "0"], out
    if tool == "ImageMagick":
        enc = (["-quality", "75", "-sampling-factor", "4:2:0"] if kind == "jpeg"
               else ["-define", "png:compression-level=6"])
        return [IMAGEMAGICK, path, "-filter", "Lanczos", "-resize", "1000x"] + enc + ["-strip", out], out
    if tool == "GraphicsMagick":
        # For PNG, GraphicsMagick's quality is zlib level × 10 + filter: 65 = level 6, adaptive.
        enc = ["-quality", "75", "-sampling-factor", "2x2"] if kind == "jpeg" else ["-quality", "65"]
        return (["/usr/bin/gm", "convert", path, "-filter", "Lanczos", "-resize", "1000x"] + enc
                + ["-strip", out]), out
    if tool == "Pillow":
        return ["/usr/bin/python3", os.path.join(HERE, "pillow_resize.py"), path, out], out
    if tool == LIMIT:
        if kind == "jpeg":
            return ["/usr/bin/djpeg", "-dct", "int", "-outfile", "/dev/null", path], ""
        return [inflate, path], ""
    raise ValueError(tool)


def spawn(argv, scratch, launcher, timeout=TIMEOUT_S):
    """Runs argv once under the launcher; returns (wall s, user s, sys s, max RSS KiB, exit text, stdout)."""
    result_path = os.path.join(scratch, "rusage")
    with open(os.path.join(scratch, "stdout"), "wb") as out, \
            open(os.path.join(scratch, "stderr"), "wb") as err:
        launched = subprocess.run([launcher, str(timeout), result_path] + argv,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    if launched.returncode != 0:
        return 0.0, 0.0, 0.0, 0, "launcher failed", b""
    with open(result_path) as f:
        wall, user, sys_, rss, status = f.read().split(" ", 4)
    status = status.strip()
    exit_text = "" if status == "0" else ("timeout" if status == "timeout"
                                          else status if status.startswith("signal")
                                          else f"exit {status}")
    with open(os.path.join(scratch, "stdout"), "rb") as f:
        stdout = f.read()
    return float(wall), float(user), float(sys_), int(rss), exit_text, stdout


def check_output(expected, outdir, input_kind, input_depth):
    """'ok' when the run wrote one image 1000 px wide in the input's format (and, for a 16-bit PNG,
    at 16 bits); otherwise what went wrong. Also the output's size."""
    if expected == "":
        return "ok", 0
    if expected is None:
        files = os.listdir(outdir)
        if not files:
            return "no output", 0
        if len(files) > 1:
            return "several outputs", 0
        expected = os.path.join(outdir, files[0])
    if not os.path.exists(expected):
        return "no output", 0
    size = os.path.getsize(expected)
    try:
        with Image.open(expected) as im:
            width, fmt = im.width, im.format
    except Exception:  # any unreadable output is a failure to report, not to crash on
        return "unreadable output", size
    if fmt != ("JPEG" if input_kind == "jpeg" else "PNG"):
        return f"wrote {fmt}", size
    if width != 1000:
        return f"width {width}", size
    if input_depth == 16 and png_bit_depth(expected) != 16:
        return "8-bit output", size  # not the same job: the 16-bit samples were thrown away
    return "ok", size


def png_bit_depth(path):
    """The bit depth in a PNG file's IHDR (0 for anything else)."""
    with open(path, "rb") as f:
        head = f.read(25)
    return head[24] if len(head) == 25 and head[:8] == b"\x89PNG\r\n\x1a\n" else 0


def run_once(tool, inp, args):
    if tool == OURS and not args.program:
        return dict(wall=0.0, user=0.0, sys=0.0, cpu=0.0, rss=0, status="not built", out_bytes=0)
    scratch = tempfile.mkdtemp(prefix="r1k-bench-")
    try:
        outdir = os.path.join(scratch, "out")
        os.mkdir(outdir)
        argv, expected = command(tool, inp["path"], inp["kind"], inp["width"], outdir,
                                 args.program, args.inflate)
        wall, user, sys_, rss, exit_text, stdout = spawn(argv, scratch, args.launcher)
        status, out_bytes = check_output(expected, outdir, inp["kind"], inp["depth"])
        if exit_text:
            status = exit_text if status == "ok" else f"{exit_text}, {status}"
        if tool == OURS and status == "ok":
            printed = stdout.decode(errors="replace").strip()
            if printed != os.path.join(outdir, os.listdir(outdir)[0]):
                status = "wrong path printed"
        return dict(wall=wall, user=user, sys=sys_, cpu=user + sys_, rss=rss,
                    status=status, out_bytes=out_bytes)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def describe_input(name, path):
    with Image.open(path) as im:
        width, height, mode = im.width, im.height, im.mode
        kind = "jpeg" if im.format == "JPEG" else "png"
    depth = png_bit_depth(path) if kind == "png" else 8
    return dict(name=name, path=path, width=width, height=height, mode=mode, kind=kind, depth=depth,
                bytes=os.path.getsize(path))


def measure(inputs, args, raw_rows):
    """Returns {(input, mode, tool): summary} and appends every run to raw_rows."""
    summaries = {}
    all_cpus = os.sched_getaffinity(0)
    for mode in MODES:
        cpus = all_cpus if mode == "all" else (PINNED_CPUS & all_cpus or all_cpus)
        os.sched_setaffinity(0, cpus)
        try:
            for inp in inputs:
                runs = {tool: [] for tool in TOOLS}
                for round_ in range(args.warmup + args.runs):
                    for tool in TOOLS:
                        r = run_once(tool, inp, args)
                        measured = round_ >= args.warmup
                        raw_rows.append(dict(input=inp["name"], mode=mode, tool=tool,
                                             run=round_ - args.warmup if measured else "warm-up",
                                             **r))
                        if measured:
                            runs[tool].append(r)
                for tool in TOOLS:
                    rs = runs[tool]
                    bad = [r["status"] for r in rs if r["status"] != "ok"]
                    summaries[(inp["name"], mode, tool)] = dict(
                        wall=statistics.median(r["wall"] for r in rs),
                        cpu=statistics.median(r["cpu"] for r in rs),
                        rss=statistics.median(r["rss"] for r in rs),
                        out_bytes=rs[-1]["out_bytes"],
                        status=bad[0] if bad else "ok")
                line = "  ".join(f"{t} {summaries[(inp['name'], mode, t)]['wall']:.3f}s"
                                 + ("" if summaries[(inp['name'], mode, t)]["status"] == "ok"
                                    else f" ({summaries[(inp['name'], mode, t)]['status']})")
                                 for t in TOOLS)
                print(f"[{mode}] {inp['name']}: {line}", file=sys.stderr, flush=True)
        finally:
            os.sched_setaffinity(0, all_cpus)
    return summaries


def best_peer(summaries, name, mode, key):
    ok = [(summaries[(name, mode, p)][key], p) for p in PEERS
          if summaries[(name, mode, p)]["status"] == "ok"]
    return min(ok) if ok else (None, None)


def ratio(a, b):
    return a / b if a is not None and b else None


def mark(value, goal):
    if value is None:
        return "—"
    return f"{value:.2f} {'✓' if value <= goal else '✗'}"


def fmt_s(v):
    return "—" if v is None else (f"{v:.3f}" if v < 10 else f"{v:.1f}")


def fmt_mb(kib):
    return "—" if kib is None else f"{kib / 1024:.0f}"


def package_version(pkg):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True, text=True)
    return r.stdout.strip() or "?"


def git_state():
    repo = os.path.dirname(HERE)
    head = subprocess.run(["git", "-C", repo, "rev-parse", "--short", "HEAD"],
                          capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", repo, "status", "--porcelain", "--untracked-files=no", "--",
                            "src", "CMakeLists.txt", "cmake"],
                           capture_output=True, text=True).stdout.strip()
    return head + (" with uncommitted changes in src/" if dirty else "")


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "?"


def goal_for_wall_all(name):
    return GOAL_WALL_ALL_PROGRESSIVE if "prog" in name else GOAL_WALL_ALL


def goal_for_limit(inp):
    if "prog" in inp["name"]:
        return None  # the decode-only bound is shown, but no goal is set against it
    return GOAL_LIMIT_JPEG if inp["kind"] == "jpeg" else GOAL_LIMIT_PNG


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return f.read().split()[0]
    except OSError:
        return "?"


def summary_lines(inputs, summaries):
    """The summary table: resize1000 against the fastest peer, the limit and the lowest RSS."""
    L = []
    L.append("Wall times in seconds; × is resize1000 divided by the fastest peer (wall) or the lowest "
             "peer (RSS), or by the decode-only limit. ✓ marks a goal met: wall ≤ "
             f"{GOAL_WALL_ALL} × on all cores ({GOAL_WALL_ALL_PROGRESSIVE} × progressive), "
             f"≤ {GOAL_WALL_2} × on 2 cores, ≤ {GOAL_LIMIT_JPEG} × the JPEG decode-only limit "
             f"(baseline), ≤ {GOAL_LIMIT_PNG} × the PNG inflate-only limit, RSS ≤ {GOAL_RSS} ×.")
    L.append("")
    L.append("| input | resize1000 | fastest peer | × | resize1000, 2 cores | fastest peer, 2 cores | × "
             "| limit | × limit | RSS MiB | lowest peer RSS | × |")
    L.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for inp in inputs:
        n = inp["name"]
        row = [inp["label"] if "×" in inp["label"] else f"{inp['label']} ({inp['width']}×{inp['height']})"]
        ours_ok = summaries[(n, "all", OURS)]["status"] == "ok"
        for mode, goal in (("all", goal_for_wall_all(n)), ("2 cores", GOAL_WALL_2)):
            ours = summaries[(n, mode, OURS)]
            peer_wall, peer = best_peer(summaries, n, mode, "wall")
            if ours["status"] == "ok":
                row.append(fmt_s(ours["wall"]))
                row.append(f"{fmt_s(peer_wall)} ({peer})" if peer else "—")
                row.append(mark(ratio(ours["wall"], peer_wall), goal))
            else:
                row += [f"✗ {ours['status']}", f"{fmt_s(peer_wall)} ({peer})" if peer else "—", "—"]
        lim = summaries[(n, "all", LIMIT)]
        limit_wall = lim["wall"] if lim["status"] == "ok" else None
        limit_name = "djpeg" if inp["kind"] == "jpeg" else "inflate"
        row.append(f"{fmt_s(limit_wall)} ({limit_name})")
        goal = goal_for_limit(inp)
        r = ratio(summaries[(n, "all", OURS)]["wall"], limit_wall) if ours_ok else None
        row.append(mark(r, goal) if goal else ("—" if r is None else f"{r:.2f}"))
        ours_rss = summaries[(n, "all", OURS)]["rss"]
        peer_rss, peer = best_peer(summaries, n, "all", "rss")
        row.append(fmt_mb(ours_rss) if ours_ok else "—")
        row.append(f"{fmt_mb(peer_rss)} ({peer})" if peer else "—")
        row.append(mark(ratio(ours_rss, peer_rss), GOAL_RSS) if ours_ok else "—")
        L.append("| " + " | ".join(row) + " |")
    return L


def run_header(args, started, load):
    return (f"Run {started:%Y-%m-%d %H:%M} UTC on {os.cpu_count()} × {cpu_model()}, "
            f"resize1000 built from {git_state()}"
            + (f" ({args.build_note})." if args.build_note else ".")
            + f" Load average (1 min) at the start {load[0]}, at the end {load[1]}"
            " (other work on the machine adds noise).")


def write_batch_markdown(path, batch, batch_summaries, args, started, load):
    import measure_batch
    L = ["# resize1000 batch benchmark", "",
         run_header(args, started, load) + f" {args.batch_runs} run(s) of each batch, medians.", ""]
    L += measure_batch.summary_lines(batch, batch_summaries) + [""]
    L += measure_batch.detail_lines(batch, batch_summaries)
    with open(path, "w") as f:
        f.write("\n".join(L))


def write_markdown(path, inputs, summaries, args, started, load, batch=None, batch_summaries=None):
    L = []
    L.append("# resize1000 benchmark")
    L.append("")
    L.append(f"Run {started:%Y-%m-%d %H:%M} UTC on {os.cpu_count()} × {cpu_model()}, "
             f"{args.warmup} warm-up + {args.runs} measured runs per tool, medians. "
             f"resize1000 built from {git_state()}"
             + (f" ({args.build_note})." if args.build_note else ".")
             + f" Load average (1 min) at the start {load[0]}, at the end {load[1]}"
             " (other work on the machine adds noise).")
    L.append("")
    L.append("Peers: " + ", ".join([
        f"vips {package_version('libvips-tools')}",
        f"ImageMagick {package_version('imagemagick-6.q16')}",
        f"GraphicsMagick {package_version('graphicsmagick')}",
        f"Pillow {package_version('python3-pil')}",
    ]) + f"; limits: djpeg {package_version('libjpeg-turbo-progs')}, "
         f"libdeflate {package_version('libdeflate-dev')}.")
    L.append("")
    L.append("## Summary")
    L.append("")
    L += summary_lines(inputs, summaries)
    L.append("")
    for mode in MODES:
        L.append(f"## Every tool, {'all cores' if mode == 'all' else 'pinned to CPUs 0 and 1'}")
        L.append("")
        L.append("| input | tool | wall s | × fastest peer | CPU s | peak RSS MiB | × lowest peer | "
                 "output KiB | status |")
        L.append("|---|---|---|---|---|---|---|---|---|")
        for inp in inputs:
            n = inp["name"]
            peer_wall, _ = best_peer(summaries, n, mode, "wall")
            peer_rss, _ = best_peer(summaries, n, mode, "rss")
            for tool in TOOLS:
                s = summaries[(n, mode, tool)]
                label = tool if tool != LIMIT else ("djpeg -dct int" if inp["kind"] == "jpeg"
                                                    else "libdeflate inflate")
                rw, rr = ratio(s["wall"], peer_wall), ratio(s["rss"], peer_rss)
                L.append("| " + " | ".join([
                    inp["label"], label, fmt_s(s["wall"]),
                    "—" if rw is None else f"{rw:.2f}",
                    fmt_s(s["cpu"]), fmt_mb(s["rss"]),
                    "—" if rr is None else f"{rr:.2f}",
                    f"{s['out_bytes'] / 1024:.0f}" if s["out_bytes"] else "—",
                    "ok" if s["status"] == "ok" else f"✗ {s['status']}",
                ]) + " |")
        L.append("")
    if batch_summaries:
        import measure_batch
        L.append(f"## Batch ({args.batch_runs} run(s) of each batch, medians)")
        L.append("")
        L += measure_batch.summary_lines(batch, batch_summaries) + [""]
        L += measure_batch.detail_lines(batch, batch_summaries)
    with open(path, "w") as f:
        f.write("\n".join(L))


README_START = "<!-- latest summary: written by bench/run -->"
README_END = "<!-- end of latest summary -->"


def update_readme(path, inputs, summaries, started, batch=None, batch_summaries=None):
    """Puts the summary table between the README's markers (appended when they are missing)."""
    with open(path) as f:
        text = f.read()
    lines = summary_lines(inputs, summaries)
    if batch_summaries:
        import measure_batch
        lines += [""] + measure_batch.summary_lines(batch, batch_summaries)
    block = "\n".join([README_START, "",
                       f"Latest full run, {started:%Y-%m-%d %H:%M} UTC (details in results/latest.md):", ""]
                      + lines + ["", README_END])
    if README_START in text and README_END in text:
        head, rest = text.split(README_START, 1)
        text = head + block + rest.split(README_END, 1)[1]
    else:
        text = text.rstrip("\n") + "\n\n" + block + "\n"
    with open(path, "w") as f:
        f.write(text)


def write_csv(path, raw_rows):
    fields = ["input", "mode", "tool", "run", "wall", "user", "sys", "cpu", "rss", "out_bytes", "status"]
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields)
        w.writeheader()
        for r in raw_rows:
            w.writerow({k: (f"{r[k]:.6f}" if isinstance(r[k], float) else r[k]) for k in fields})


def write_chart(path, inputs, summaries, started, batch_summaries=None):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    if batch_summaries:
        fig, all_axes = plt.subplots(3, 1, figsize=(14, 13), height_ratios=(1, 1, 0.8))
        axes = all_axes[:2]
        axes[0].sharex(axes[1])
        axes[0].tick_params(labelbottom=False)
        import measure_batch
        measure_batch.chart_panel(all_axes[2], batch_summaries)
    else:
        fig, axes = plt.subplots(2, 1, figsize=(14, 9), sharex=True)
    width = 0.8 / len(TOOLS)
    colours = COLOURS
    for ax, mode in zip(axes, MODES):
        for k, tool in enumerate(TOOLS):
            xs, ys, failed = [], [], []
            for i, inp in enumerate(inputs):
                s = summaries[(inp["name"], mode, tool)]
                xs.append(i + (k - (len(TOOLS) - 1) / 2) * width)
                ys.append(s["wall"])
                failed.append(s["status"] != "ok")
            bars = ax.bar(xs, ys, width, color=colours[tool])
            for bar, bad in zip(bars, failed):
                if bad:
                    bar.set_alpha(0.25)
                    bar.set_hatch("xx")
        ax.set_yscale("log")
        ax.set_ylabel("wall time, s (log)")
        ax.set_title("all cores" if mode == "all" else "pinned to 2 cores")
        ax.grid(axis="y", which="both", alpha=0.3)
    axes[-1].set_xticks(range(len(inputs)))
    axes[-1].set_xticklabels([inp["label"] for inp in inputs], rotation=25, ha="right")
    from matplotlib.patches import Patch
    handles = [Patch(color=colours[t], label="limit (djpeg / inflate)" if t == LIMIT else t) for t in TOOLS]
    handles.append(Patch(facecolor="white", edgecolor="black", hatch="xx", label="failed or not the same job"))
    fig.legend(handles=handles, ncol=len(handles), fontsize=9, loc="upper center",
               bbox_to_anchor=(0.5, 0.955), frameon=False)
    fig.suptitle(f"resize1000 and peers: input → 1000 px wide, median wall time "
                 f"({started:%Y-%m-%d %H:%M} UTC)")
    fig.tight_layout(rect=(0, 0, 1, 0.94))
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True, help="resize1000 binary; empty: not measured")
    ap.add_argument("--build-note", default="", help="what went wrong with the build, if anything")
    ap.add_argument("--inputs", required=True)
    ap.add_argument("--results", required=True)
    ap.add_argument("--inflate", required=True)
    ap.add_argument("--launcher", required=True, help="the spawn_rusage binary")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--only", default="")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--readme", default="", help="README whose summary table to replace")
    ap.add_argument("--batch", default="", help="the batch's directory (make_batch.py): measure it too")
    ap.add_argument("--batch-only", action="store_true", help="measure the batch alone")
    ap.add_argument("--batch-runs", type=int, default=1)
    args = ap.parse_args()
    if args.runs < 1 or args.warmup < 0:
        sys.exit("--runs must be at least 1 and --warmup at least 0")

    names = [n for n, _, _ in INPUTS]
    if args.only:
        wanted = args.only.split(",")
        unknown = [w for w in wanted if w not in names]
        if unknown:
            sys.exit(f"unknown input(s): {', '.join(unknown)}; known: {', '.join(names)}")
        names = [n for n in names if n in wanted]
    elif args.quick:
        names = QUICK_INPUTS
    inputs = []
    for n, file, label in INPUTS:
        if n in names and not args.batch_only:
            inp = describe_input(n, os.path.join(args.inputs, file))
            inp["label"] = label
            inputs.append(inp)

    started = datetime.datetime.now(datetime.timezone.utc)
    raw_rows = []
    load_at_start = load_average()
    summaries = {} if args.batch_only else measure(inputs, args, raw_rows)
    batch, batch_summaries = None, None
    if args.batch:
        import measure_batch
        batch = measure_batch.load_batch(args.batch)
        batch_summaries = measure_batch.measure_batch(batch, args, raw_rows)
    load = (load_at_start, load_average())
    os.makedirs(args.results, exist_ok=True)
    if args.batch_only:
        write_csv(os.path.join(args.results, "batch.csv"), raw_rows)
        write_batch_markdown(os.path.join(args.results, "batch.md"), batch, batch_summaries, args,
                             started, load)
        print(f"wrote {args.results}/batch.md, batch.csv", file=sys.stderr)
        return
    write_csv(os.path.join(args.results, "latest.csv"), raw_rows)
    write_markdown(os.path.join(args.results, "latest.md"), inputs, summaries, args, started, load,
                   batch, batch_summaries)
    write_chart(os.path.join(args.results, "chart.png"), inputs, summaries, started, batch_summaries)
    if args.readme:
        update_readme(args.readme, inputs, summaries, started, batch, batch_summaries)
    print(f"wrote {args.results}/latest.md, latest.csv, chart.png", file=sys.stderr)


if __name__ == "__main__":
    main()
