#!/usr/bin/python3
"""The batch benchmark: every tool over a folder of real-world pictures, one
process per file, as users run it (xargs -P), on all cores and one at a time.

Used by measure.py (a default run measures it too) and by `bench/run --batch`.
Each tool's whole batch is one command, `xargs -0 -n K -P N TOOL ...`, started
by the launcher (spawn_rusage.c), so that its wall time and its CPU time (user
and system, of xargs and every process it reaped) cover the whole batch. Every
file is written into a directory of its own; a batch counts only if every
file gave one image 1000 px wide.
"""
import os
import shutil
import statistics
import sys
import tempfile

from PIL import Image

import measure

KINDS = [("jpeg", "JPEG"), ("png", "PNG")]


def modes():
    """(label, processes at once): all cores, then one file at a time."""
    n = len(os.sched_getaffinity(0))
    return [(f"-P {n}", n), ("-P 1", 1)]


def load_batch(directory):
    """{kind: [input]} from the manifest that make_batch.py wrote."""
    batch = {kind: [] for kind, _ in KINDS}
    with open(os.path.join(directory, "manifest.tsv")) as f:
        next(f)
        for line in f:
            path, fmt, size, mode, coding = line.rstrip("\n").split("\t")[:5]
            width, height = (int(v) for v in size.split("x"))
            batch[fmt.lower()].append(dict(path=path, width=width, height=height, mode=mode,
                                           coding=coding))
    return batch


def write_arguments(tool, files, root, args):
    """The NUL-separated argument file for xargs, the program and the arguments per file."""
    program, per_file, lines = None, None, []
    for i, inp in enumerate(files):
        outdir = os.path.join(root, str(i))
        os.mkdir(outdir)
        argv, _ = measure.command(tool, inp["path"], inp["kind"], inp["width"], outdir,
                                  args.program, args.inflate)
        if program is None:
            program, per_file = argv[0], len(argv) - 1
        assert argv[0] == program and len(argv) - 1 == per_file
        lines += argv[1:]
    path = os.path.join(root, "arguments")
    with open(path, "wb") as f:
        f.write(b"".join(a.encode() + b"\0" for a in lines))
    return path, program, per_file


def check_outputs(files, root):
    """What went wrong with the files that did not give one image 1000 px wide in their own
    directory; empty when every file did."""
    missing, other_width = 0, 0
    for i, _ in enumerate(files):
        outdir = os.path.join(root, str(i))
        written = os.listdir(outdir)
        try:
            width = Image.open(os.path.join(outdir, written[0])).width if len(written) == 1 else None
        except OSError:
            width = None
        missing += width is None
        other_width += width is not None and width != 1000
    problems = []
    if missing:
        problems.append(f"{missing} of {len(files)} without output")
    if other_width:
        problems.append(f"{other_width} of {len(files)} not 1000 px wide")
    return ", ".join(problems)


def run_batch(tool, files, processes, args):
    if tool == measure.OURS and not args.program:
        return dict(wall=0.0, user=0.0, sys=0.0, status="not built")
    root = tempfile.mkdtemp(prefix="r1k-batch-")
    try:
        arguments, program, per_file = write_arguments(tool, files, root, args)
        argv = ["/usr/bin/xargs", "-0", "-a", arguments, "-n", str(per_file), "-P", str(processes),
                program]
        wall, user, sys_, _, exit_text, _ = measure.spawn(argv, root, args.launcher,
                                                          timeout=30 * 60)
        status = check_outputs(files, root) or "ok"
        if exit_text and exit_text != "exit 123":  # 123: some command failed, counted above
            status = exit_text if status == "ok" else f"{exit_text}, {status}"
        return dict(wall=wall, user=user, sys=sys_, status=status)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def measure_batch(batch, args, raw_rows):
    """{(kind, mode label, tool): summary}; every run appended to raw_rows."""
    summaries = {}
    tools = [measure.OURS] + measure.PEERS
    for kind, _ in KINDS:
        files = batch[kind]
        for f in files:
            f["kind"] = kind
        for label, processes in modes():
            runs = {tool: [] for tool in tools}
            for round_ in range(args.batch_runs):
                for tool in tools:
                    r = run_batch(tool, files, processes, args)
                    runs[tool].append(r)
                    raw_rows.append(dict(input=f"batch {kind}", mode=label, tool=tool, run=round_,
                                         wall=r["wall"], user=r["user"], sys=r["sys"],
                                         cpu=r["user"] + r["sys"], rss=0, out_bytes=0,
                                         status=r["status"]))
            for tool in tools:
                rs = runs[tool]
                bad = [r["status"] for r in rs if r["status"] != "ok"]
                summaries[(kind, label, tool)] = dict(
                    wall=statistics.median(r["wall"] for r in rs),
                    user=statistics.median(r["user"] for r in rs),
                    sys=statistics.median(r["sys"] for r in rs),
                    files=len(files), status=bad[0] if bad else "ok")
            line = "  ".join(f"{t} {summaries[(kind, label, t)]['wall']:.2f}s"
                             + ("" if summaries[(kind, label, t)]["status"] == "ok"
                                else f" ({summaries[(kind, label, t)]['status']})") for t in tools)
            print(f"[batch {kind} {label}] {line}", file=sys.stderr, flush=True)
    # Both batches together, as one folder of both kinds would take.
    for label, _ in modes():
        for tool in tools:
            parts = [summaries[(kind, label, tool)] for kind, _ in KINDS]
            bad = [p["status"] for p in parts if p["status"] != "ok"]
            summaries[("all", label, tool)] = dict(
                wall=sum(p["wall"] for p in parts), user=sum(p["user"] for p in parts),
                sys=sum(p["sys"] for p in parts), files=sum(p["files"] for p in parts),
                status=bad[0] if bad else "ok")
    return summaries


def fastest_peer(summaries, kind, label):
    ok = [(summaries[(kind, label, p)]["wall"], p) for p in measure.PEERS
          if summaries[(kind, label, p)]["status"] == "ok"]
    return min(ok) if ok else (None, None)


def batch_rows():
    return [(kind, label) for kind, label in KINDS] + [("all", "all")]


def summary_lines(batch, summaries):
    """The batch table: resize1000 against the fastest peer, all cores and one file at a time."""
    (many, _), (one, _) = modes()
    L = ["Whole batch, one process per file (`xargs " + many + "` and `xargs -P 1`): wall seconds; "
         "CPU = user + system seconds of all its processes; × is resize1000's wall divided by the "
         f"fastest peer's; ✓ marks the goals: ≤ {GOAL_BATCH_WALL} × the fastest peer on all cores, "
         f"system time ≤ {GOAL_SYSTEM_SHARE:.0%} of resize1000's CPU.", "",
         f"| batch | resize1000, {many} | CPU (user + sys) | sys share | fastest peer, {many} | × "
         f"| resize1000, {one} | CPU (user + sys) | fastest peer, {one} | × |",
         "|---|---|---|---|---|---|---|---|---|---|"]
    for kind, name in batch_rows():
        files = summaries[(kind, many, measure.OURS)]["files"]
        row = [f"{files} {name}s" if kind != "all" else f"all {files} files"]
        for label in (many, one):
            ours = summaries[(kind, label, measure.OURS)]
            peer_wall, peer = fastest_peer(summaries, kind, label)
            cpu = ours["user"] + ours["sys"]
            if ours["status"] == "ok":
                row.append(measure.fmt_s(ours["wall"]))
                row.append(f"{cpu:.2f} ({ours['user']:.2f} + {ours['sys']:.2f})")
                if label == many:
                    share = ours["sys"] / cpu if cpu else None
                    row.append("—" if share is None else
                               f"{share:.0%} {'✓' if share <= GOAL_SYSTEM_SHARE else '✗'}")
            else:
                row += [f"✗ {ours['status']}", "—"] + (["—"] if label == many else [])
            row.append(f"{measure.fmt_s(peer_wall)} ({peer})" if peer else "—")
            r = measure.ratio(ours["wall"], peer_wall) if ours["status"] == "ok" else None
            row.append(measure.mark(r, GOAL_BATCH_WALL) if label == many else
                       ("—" if r is None else f"{r:.2f}"))
        L.append("| " + " | ".join(row) + " |")
    return L


def detail_lines(batch, summaries):
    L = []
    for label, _ in modes():
        L.append(f"## Batch, every tool, `xargs {label}`")
        L.append("")
        L.append("| batch | tool | wall s | × fastest peer | user s | sys s | CPU s | status |")
        L.append("|---|---|---|---|---|---|---|---|")
        for kind, name in batch_rows():
            peer_wall, _ = fastest_peer(summaries, kind, label)
            for tool in [measure.OURS] + measure.PEERS:
                s = summaries[(kind, label, tool)]
                r = measure.ratio(s["wall"], peer_wall)
                L.append("| " + " | ".join([
                    name if kind != "all" else "all", tool, measure.fmt_s(s["wall"]),
                    "—" if r is None else f"{r:.2f}", f"{s['user']:.2f}", f"{s['sys']:.2f}",
                    f"{s['user'] + s['sys']:.2f}", "ok" if s["status"] == "ok" else f"✗ {s['status']}",
                ]) + " |")
        L.append("")
    L.append("The batch: " + ", ".join(
        f"{len(batch[kind])} {name}s ({sum(f['coding'] == 'progressive' for f in batch[kind])} "
        f"progressive)" if kind == "jpeg" else f"{len(batch[kind])} {name}s"
        for kind, name in KINDS) + ", the wallpapers and backgrounds of Debian's desktop packages "
        "as shipped (`make_batch.py`; the list is in `inputs/batch/manifest.tsv`).")
    L.append("")
    return L


def chart_panel(ax, summaries):
    """Bars of each tool's batch wall time, per batch and mode."""
    tools = [measure.OURS] + measure.PEERS
    groups = [(kind, label) for kind, _ in KINDS for label, _ in modes()]
    width = 0.8 / len(tools)
    for k, tool in enumerate(tools):
        xs = [i + (k - (len(tools) - 1) / 2) * width for i in range(len(groups))]
        ys = [summaries[(kind, label, tool)]["wall"] for kind, label in groups]
        bars = ax.bar(xs, ys, width, color=measure.COLOURS[tool])
        for bar, (kind, label) in zip(bars, groups):
            if summaries[(kind, label, tool)]["status"] != "ok":
                bar.set_alpha(0.25)
                bar.set_hatch("xx")
    ax.set_yscale("log")
    ax.set_ylabel("batch wall time, s (log)")
    ax.set_title("batch of real-world pictures, one process per file")
    ax.grid(axis="y", which="both", alpha=0.3)
    names = dict(KINDS)
    ax.set_xticks(range(len(groups)))
    ax.set_xticklabels([f"{summaries[(kind, label, measure.OURS)]['files']} {names[kind]}s, "
                        f"xargs {label}" for kind, label in groups])


GOAL_BATCH_WALL = 0.25
GOAL_SYSTEM_SHARE = 0.10
