#!/usr/bin/env python3
"""The benchmark's table: medians of every job's runs, ours against the ffmpeg program.

    report.py RUNS_CSV RESULTS_CSV [COMPARE_TXT [BATCH_RUNS_CSV [SHORT_RUNS_CSV]]]

RUNS_CSV has one line per measured run (job, program, run, wall_s, user_s, sys_s, peak_kib,
exit_status, input_s, instructions). Prints the table and the scale row, and writes the same
figures to RESULTS_CSV. Targets: our CPU time at most 1.03 times the peer's (1.10 for the play
job, whose peer is ffplay), our peak memory
at most the peer's plus 10 MiB. Runs counted under callgrind (instructions filled in) give a
table of instruction counts instead: time and memory under callgrind say nothing.

BATCH_RUNS_CSV has one line per run of quorvex-cli --batch (variant, run, files, threads,
wall_s, user_s, sys_s, peak_kib, exit_status, and the process tree's sampled peaks
total_peak_kib, main_peak_kib, worker_peak_kib); its section gives the throughput with 1 and
2 tasks at a time, the peak memory for 2 and 8 files, the CPU cost of progress events, and
the cost of a conversion process per task against threads of one process.

SHORT_RUNS_CSV has one line per run of the short-files section (variant ours, parallel or
codec, run, files, wall_s, user_s, sys_s, peak_kib, exit_status): our batch against GNU
parallel with the ffmpeg program, and the codec work alone.
"""
import csv
import os
import statistics
import sys
from collections import defaultdict

CPU_RATIO_TARGET = 1.03
JOB_CPU_RATIO_TARGETS = {"play": 1.10}  # playing: our player against ffplay
# Jobs judged by wall time: both programs use every core (a batch task alone on the machine
# against ffmpeg's default threading).
JOB_WALL_RATIO_TARGETS = {"threads": 1.05}
PEAK_MARGIN_MIB = 10.0
SCALE_SOURCE = "video-dx50"  # the job whose input lengths make the scale row
LINEAR_TOLERANCE = 0.05      # each length's CPU figure may stray this far from the fitted line
FLAT_TOLERANCE_MIB = 10.0    # peak memory may vary this much and still be flat
BATCH_SPEEDUP_TARGET = 1.8   # throughput with 2 tasks at a time over 1, on 2 cores
BATCH_EVENTS_CPU_TARGET = 1.01  # CPU with progress events every 100 ms over none
CORES = os.cpu_count()
ISOLATION_CPU_TARGET = 1.02        # CPU of a process per task over threads of one process
ISOLATION_THROUGHPUT_TARGET = 0.98  # throughput of a process per task over threads of one process
SHORT_WALL_TARGET = 0.8     # many short files: our batch's wall time over GNU parallel with ffmpeg


def median_of(rows, figure):
    return statistics.median(figure(r) for r in rows) if rows else None


class Figures:
    """Medians of one program's successful runs of one job."""

    def __init__(self, rows):
        good = [r for r in rows if r["exit_status"] == "0"]
        self.runs = len(rows)
        self.failed = len(rows) - len(good)
        self.wall_s = median_of(good, lambda r: float(r["wall_s"]))
        self.cpu_s = median_of(good, lambda r: float(r["user_s"]) + float(r["sys_s"]))
        self.peak_mib = median_of(good, lambda r: int(r["peak_kib"]) / 1024)
        # Batch runs sampled as a process tree: the sum at one time, quorvex-cli's own
        # peak, the largest conversion process's.
        for name in ("total_peak", "main_peak", "worker_peak"):
            sampled = [r for r in good if r.get(name + "_kib")]
            setattr(self, name + "_mib", median_of(sampled, lambda r, n=name: int(r[n + "_kib"]) / 1024))
        counted = [r for r in good if r.get("instructions")]
        self.minstr = median_of(counted, lambda r: int(r["instructions"]) / 1e6)


def ratio(a, b):
    return a / b if a is not None and b else None


def text(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def read_runs(runs_csv):
    by_job = defaultdict(lambda: defaultdict(list))
    input_s = {}
    order = []
    with open(runs_csv, newline="") as f:
        for row in csv.DictReader(f):
            if row["job"] not in by_job:
                order.append(row["job"])
            by_job[row["job"]][row["program"]].append(row)
            input_s[row["job"]] = float(row["input_s"])
    return by_job, input_s, order


def paired_cpu_ratios(ours_rows, peer_rows):
    """Our CPU time over the peer's for each run number that both programs completed."""
    cpu = lambda r: float(r["user_s"]) + float(r["sys_s"])
    peer_by_run = {r["run"]: cpu(r) for r in peer_rows if r["exit_status"] == "0"}
    return [cpu(r) / peer_by_run[r["run"]] for r in ours_rows
            if r["exit_status"] == "0" and peer_by_run.get(r["run"])]


def verdict(failed, value_ok):
    return "failed" if failed else ("ok" if value_ok else "MISS")


def time_table(rows):
    header = (f"{'job':<14} {'input':>6} {'runs':>4} | {'wall s ours':>11} {'ffmpeg':>7} {'ratio':>5} | "
              f"{'CPU s ours':>10} {'ffmpeg':>7} {'ratio':>5} | {'peak MiB ours':>13} {'ffmpeg':>7} {'ratio':>5} | "
              f"{'CPU<=1.03x':>10} {'mem<=+10MiB':>11} | {'CPU ratio of pairs':>17}")
    print(header)
    print("-" * len(header))
    for r in rows:
        print(f"{r['job']:<14} {r['input_s']:>5.0f}s {r['runs']:>4} | {text(r['ours_wall_s']):>11} "
              f"{text(r['peer_wall_s']):>7} {text(r['wall_ratio']):>5} | {text(r['ours_cpu_s']):>10} "
              f"{text(r['peer_cpu_s']):>7} {text(r['cpu_ratio']):>5} | {text(r['ours_peak_mib'], 1):>13} "
              f"{text(r['peer_peak_mib'], 1):>7} {text(r['peak_ratio']):>5} | {r['cpu_target']:>10} "
              f"{r['memory_target']:>11} | {text(r['pair_cpu_ratio_min']):>8}-{text(r['pair_cpu_ratio_max']):<8}")


def instruction_table(rows):
    header = (f"{'job':<14} {'input':>6} | {'instructions (millions) ours':>29} {'ffmpeg':>9} {'ratio':>6} | "
              f"{'<=1.03x':>7}")
    print(header)
    print("-" * len(header))
    for r in rows:
        print(f"{r['job']:<14} {r['input_s']:>5.0f}s | {text(r['ours_minstr'], 1):>29} {text(r['peer_minstr'], 1):>9} "
              f"{text(r['minstr_ratio'], 3):>6} | {r['cpu_target']:>7}")


def scale_section(results, counting):
    """The scale row: the DX50 video job on inputs of three lengths."""
    scale = [r for r in results if r["job"].startswith("scale-") or r["job"] == SCALE_SOURCE]
    scale.sort(key=lambda r: r["input_s"])
    if len(scale) < 2:
        return []
    key, unit, digits = ("minstr", "Minstr", 1) if counting else ("cpu_s", "CPU s", 2)
    print()
    print(f"scale: the {SCALE_SOURCE} job on inputs of " + ", ".join(f"{r['input_s']:.0f}" for r in scale) + " s")
    print(f"{'input':>6} | {unit + ' ours':>12} {'per input s':>11} {'peak MiB':>8} | "
          f"{unit + ' ffmpeg':>12} {'per input s':>11} {'peak MiB':>8} | {'ratio':>6}")
    for r in scale:
        per = {who: (r[f"{who}_{key}"] / r["input_s"] if r[f"{who}_{key}"] is not None else None)
               for who in ("ours", "peer")}
        print(f"{r['input_s']:>5.0f}s | {text(r[f'ours_{key}'], digits):>12} {text(per['ours'], 3):>11} "
              f"{'-' if counting else text(r['ours_peak_mib'], 1):>8} | {text(r[f'peer_{key}'], digits):>12} "
              f"{text(per['peer'], 3):>11} {'-' if counting else text(r['peer_peak_mib'], 1):>8} | "
              f"{text(ratio(r[f'ours_{key}'], r[f'peer_{key}']), 3):>6}")
    for who, name in (("ours", "ours"), ("peer", "ffmpeg")):
        if any(r[f"{who}_{key}"] is None for r in scale):
            print(f"  {name}: failed runs, no verdict")
            continue
        lengths = [r["input_s"] for r in scale]
        figures = [r[f"{who}_{key}"] for r in scale]
        slope, intercept = statistics.linear_regression(lengths, figures)
        worst = max(abs(c - (intercept + slope * x)) / c for x, c in zip(lengths, figures))
        line = (f"  {name}: {unit} = {intercept:.{digits}f} + {slope:.3f} per input second, every length within "
                f"{worst * 100:.1f} % of that line ({'linear' if worst <= LINEAR_TOLERANCE else 'NOT linear'})")
        if not counting:
            peaks = [r[f"{who}_peak_mib"] for r in scale]
            spread = max(peaks) - min(peaks)
            line += (f"; peak memory varies by {spread:.1f} MiB "
                     f"({'flat' if spread <= FLAT_TOLERANCE_MIB else 'NOT flat'})")
        print(line)
    return [dict(r, job=f"scale-{r['input_s']:.0f}s") for r in scale]


def batch_section(batch_csv):
    """Prints the batch table; returns its rows for the results file."""
    by_variant = defaultdict(list)
    with open(batch_csv, newline="") as f:
        for row in csv.DictReader(f):
            by_variant[row["variant"]].append(row)
    if not by_variant:
        return []
    if any(r.get("instructions") for rows in by_variant.values() for r in rows):
        return batch_instructions(by_variant)
    figures = {v: Figures(rows) for v, rows in by_variant.items()}
    files = {v: int(rows[0]["files"]) for v, rows in by_variant.items()}

    def throughput(v):
        f = figures.get(v)
        return files[v] * 60.0 / f.wall_s if f and f.wall_s else None

    failed = sum(f.failed for f in figures.values())
    j1, j2 = throughput("j1"), throughput("j2")
    speedup = ratio(j2, j1)
    peak2 = figures["j2-2files"].peak_mib if "j2-2files" in figures else None
    peak8 = figures["j2"].peak_mib if "j2" in figures else None
    growth = peak8 - peak2 if peak8 is not None and peak2 is not None else None
    events = figures["events"].cpu_s if "events" in figures else None
    quiet = figures["quiet"].cpu_s if "quiet" in figures else None
    events_ratio = ratio(events, quiet)
    isolated, inprocess = figures.get("j2"), figures.get("j2-inprocess")
    j2_inprocess = throughput("j2-inprocess")
    isolation_cpu = ratio(isolated.cpu_s if isolated else None, inprocess.cpu_s if inprocess else None)
    isolation_throughput = ratio(j2, j2_inprocess)
    worker_peak = isolated.worker_peak_mib if isolated and isolated.worker_peak_mib else None
    main_peak = isolated.main_peak_mib if isolated else None
    total_peak = isolated.total_peak_mib if isolated else None
    inprocess_peak = inprocess.total_peak_mib if inprocess else None
    runs = min(f.runs for f in figures.values())
    print()
    print(f"batch: quorvex-cli --batch, {files.get('j2', 8)} inputs of 720p H.264 + AAC -> MPEG-4 part 2 + MP3 in AVI"
          f" (medians of {runs} run(s); {failed} failed)")
    print(f"  {'figure':<44}{'value':>12}  {'target':<16}{'met'}")
    rows = [
        ("throughput -j 1 (files/min)", text(j1), "", ""),
        ("throughput -j 2 (files/min)", text(j2), "", ""),
        ("throughput ratio -j 2 / -j 1", text(speedup), f">= {BATCH_SPEEDUP_TARGET}",
         verdict(failed, speedup is not None and speedup >= BATCH_SPEEDUP_TARGET)),
        ("peak memory -j 2, 2 files (MiB)", text(peak2, 1), "", ""),
        ("peak memory -j 2, 8 files (MiB)", text(peak8, 1), "", ""),
        ("peak memory growth 2 -> 8 files (MiB)", text(growth, 1), f"<= {FLAT_TOLERANCE_MIB:.0f}",
         verdict(failed, growth is not None and growth <= FLAT_TOLERANCE_MIB)),
        ("CPU, progress every 100 ms on main thread (s)", text(events), "", ""),
        ("CPU, no progress handler (s)", text(quiet), "", ""),
        ("CPU ratio events / none", text(events_ratio, 3), f"<= {BATCH_EVENTS_CPU_TARGET}",
         verdict(failed, events_ratio is not None and events_ratio <= BATCH_EVENTS_CPU_TARGET)),
        ("throughput -j 2, tasks in one process", text(j2_inprocess), "", ""),
        ("throughput process per task / one process", text(isolation_throughput, 3),
         f">= {ISOLATION_THROUGHPUT_TARGET}",
         verdict(failed, isolation_throughput is not None and isolation_throughput >= ISOLATION_THROUGHPUT_TARGET)),
        ("CPU -j 2, process per task (s)", text(isolated.cpu_s if isolated else None), "", ""),
        ("CPU -j 2, tasks in one process (s)", text(inprocess.cpu_s if inprocess else None), "", ""),
        ("CPU ratio process per task / one process", text(isolation_cpu, 3), f"<= {ISOLATION_CPU_TARGET}",
         verdict(failed, isolation_cpu is not None and isolation_cpu <= ISOLATION_CPU_TARGET)),
        ("peak memory per task: quorvex-cli (MiB)", text(main_peak, 1), "", ""),
        ("peak memory per task: one conversion (MiB)", text(worker_peak, 1), "", ""),
        ("peak memory per task: total (MiB)", text(total_peak, 1), "", ""),
        ("peak memory in one process: total (MiB)", text(inprocess_peak, 1), "", ""),
    ]
    for name, value, target, met in rows:
        print(f"  {name:<44}{value:>12}  {target:<16}{met}")
    # The machine's other load moves the throughput: each run's ratio beside the load
    # average when its two variants started (they run one after the other in every round).
    pairs = []
    for j1_row in by_variant.get("j1", []):
        j2_row = next((r for r in by_variant.get("j2", []) if r["run"] == j1_row["run"]), None)
        if j2_row and j1_row["exit_status"] == "0" and j2_row["exit_status"] == "0" and j1_row.get("load_1min"):
            load = (float(j1_row["load_1min"]) + float(j2_row["load_1min"])) / 2
            pairs.append(f"{float(j1_row['wall_s']) / float(j2_row['wall_s']):.2f} (load {load:.1f})")
    if pairs:
        print(f"  throughput ratio -j 2 / -j 1 of each run (load average, {CORES} cores): " + ", ".join(pairs))
    return [{"job": "batch:" + name, "runs": runs, "failed_runs": failed, "value": value, "target": target,
             "met": met} for name, value, target, met in rows]


def batch_instructions(by_variant):
    """The events' cost counted in instructions (INSTRUCTIONS=1): events every 100 ms
    against none, all processes of the batch counted."""
    def one(variant):
        rows = [r for r in by_variant.get(variant, []) if r.get("instructions") and r["exit_status"] == "0"]
        return (int(rows[0]["instructions"]), int(rows[0]["events"] or 0)) if rows else (None, 0)
    (events, count), (quiet, _) = one("events"), one("quiet")
    inprocess, _ = one("quiet-inprocess")
    per_event = (events - quiet) / count if events and quiet and count else None
    instructions_ratio = ratio(events, quiet)
    isolation_ratio = ratio(quiet, inprocess)
    print()
    print("batch: instructions executed under callgrind, 2 inputs, quorvex-cli and its conversion processes")
    rows = [
        ("instructions, progress every 100 ms (M)", text(events / 1e6 if events else None, 1), "", ""),
        ("instructions, no progress handler (M)", text(quiet / 1e6 if quiet else None, 1), "", ""),
        ("progress events under callgrind", str(count), "", ""),
        ("instructions per event (k)", text(per_event / 1e3 if per_event else None, 1), "", ""),
        ("instructions ratio events / none", text(instructions_ratio, 4), f"<= {BATCH_EVENTS_CPU_TARGET}",
         verdict(0, instructions_ratio is not None and instructions_ratio <= BATCH_EVENTS_CPU_TARGET)),
        ("instructions, tasks in one process (M)", text(inprocess / 1e6 if inprocess else None, 1), "", ""),
        ("instructions ratio process per task / one", text(isolation_ratio, 4), f"<= {ISOLATION_CPU_TARGET}",
         verdict(0, isolation_ratio is not None and isolation_ratio <= ISOLATION_CPU_TARGET)),
    ]
    for name, value, target, met in rows:
        print(f"  {name:<44}{value:>12}  {target:<16}{met}")
    print("  (callgrind slows the work, not the clock: a run gets more events than at full speed, so the")
    print("   ratio is an upper bound of the real one)")
    return [{"job": "batch:" + name, "runs": 1, "failed_runs": 0, "value": value, "target": target, "met": met}
            for name, value, target, met in rows]


def short_section(short_csv):
    """Prints the short-files table; returns its rows for the results file."""
    by_variant = defaultdict(list)
    with open(short_csv, newline="") as f:
        for row in csv.DictReader(f):
            by_variant[row["variant"]].append(row)
    if "ours" not in by_variant or "parallel" not in by_variant:
        return []
    figures = {v: Figures(rows) for v, rows in by_variant.items()}
    files = int(by_variant["ours"][0]["files"])
    failed = sum(f.failed for f in figures.values())
    ours, peer, codec = figures["ours"], figures["parallel"], figures.get("codec")
    # The codec run converts its number of files' worth of sound in one file.
    codec_files = int(by_variant["codec"][0]["files"]) if codec else 0
    codec_per_file = codec.cpu_s / codec_files if codec and codec.cpu_s is not None else None

    def per_file_ms(total_s):
        return total_s * 1000 / files if total_s is not None else None

    def overhead_ms(f):
        return (f.cpu_s / files - codec_per_file) * 1000 if f.cpu_s is not None and codec_per_file else None

    wall_ratio = ratio(ours.wall_s, peer.wall_s)
    runs = min(f.runs for f in figures.values())
    print()
    print(f"short: {files} WAV files of 3 s -> MP3 128 kbit/s, 2 at a time: quorvex-cli --batch -j 2 against"
          f" GNU parallel -j 2 running ffmpeg per file (medians of {runs} run(s); {failed} failed)")
    print(f"  {'figure':<44}{'ours':>10}{'parallel':>10}  {'target':<26}{'met'}")
    rows = [
        ("wall time (s)", text(ours.wall_s), text(peer.wall_s), f"ours <= {SHORT_WALL_TARGET} x parallel",
         verdict(failed, wall_ratio is not None and wall_ratio <= SHORT_WALL_TARGET)),
        ("wall ratio ours / parallel", text(wall_ratio, 3), "", "", ""),
        ("CPU time (s)", text(ours.cpu_s), text(peer.cpu_s), "", ""),
        ("wall per file (ms)", text(per_file_ms(ours.wall_s), 1), text(per_file_ms(peer.wall_s), 1), "", ""),
        ("CPU per file (ms)", text(per_file_ms(ours.cpu_s), 1), text(per_file_ms(peer.cpu_s), 1), "", ""),
        ("CPU per file beyond the codec work (ms)", text(overhead_ms(ours), 1), text(overhead_ms(peer), 1), "", ""),
        ("codec work per file, one long file (ms)", text(codec_per_file * 1000 if codec_per_file else None, 1), "",
         "", ""),
    ]
    for name, a, b, target, met in rows:
        print(f"  {name:<44}{a:>10}{b:>10}  {target:<26}{met}")
    return [{"job": "short:" + name, "runs": runs, "failed_runs": failed, "ours": a, "parallel": b,
             "target": target, "met": met} for name, a, b, target, met in rows]


def main():
    runs_csv, results_csv = sys.argv[1], sys.argv[2]
    compare_txt = sys.argv[3] if len(sys.argv) > 3 else None
    batch_csv = sys.argv[4] if len(sys.argv) > 4 else None
    short_csv = sys.argv[5] if len(sys.argv) > 5 else None
    by_job, input_s, order = read_runs(runs_csv)

    results = []
    for job in order:
        ours, peer = Figures(by_job[job]["ours"]), Figures(by_job[job]["peer"])
        failed = ours.failed + peer.failed
        r = {
            "job": job, "input_s": input_s[job], "runs": min(ours.runs, peer.runs), "failed_runs": failed,
            "ours_wall_s": ours.wall_s, "peer_wall_s": peer.wall_s, "wall_ratio": ratio(ours.wall_s, peer.wall_s),
            "ours_cpu_s": ours.cpu_s, "peer_cpu_s": peer.cpu_s, "cpu_ratio": ratio(ours.cpu_s, peer.cpu_s),
            "ours_peak_mib": ours.peak_mib, "peer_peak_mib": peer.peak_mib,
            "peak_ratio": ratio(ours.peak_mib, peer.peak_mib),
            "ours_minstr": ours.minstr, "peer_minstr": peer.minstr, "minstr_ratio": ratio(ours.minstr, peer.minstr),
        }
        pairs = paired_cpu_ratios(by_job[job]["ours"], by_job[job]["peer"])
        r["pair_cpu_ratio_min"] = min(pairs) if pairs else None
        r["pair_cpu_ratio_max"] = max(pairs) if pairs else None
        results.append(r)
    counting = any(r["ours_minstr"] is not None for r in results)
    for r in results:
        measure = r["minstr_ratio"] if counting else r["cpu_ratio"]
        target = JOB_CPU_RATIO_TARGETS.get(r["job"], CPU_RATIO_TARGET)
        if r["job"] in JOB_WALL_RATIO_TARGETS and not counting:
            measure, target = r["wall_ratio"], JOB_WALL_RATIO_TARGETS[r["job"]]
        r["cpu_target"] = verdict(r["failed_runs"], measure is not None and measure <= target)
        r["memory_target"] = "-" if counting else verdict(
            r["failed_runs"],
            r["ours_peak_mib"] is not None and r["ours_peak_mib"] <= r["peer_peak_mib"] + PEAK_MARGIN_MIB)

    main_rows = [r for r in results if not r["job"].startswith("scale-")]
    print()
    if counting:
        print("instructions executed under callgrind (one run each; time and memory under callgrind mean nothing)")
        instruction_table(main_rows)
    else:
        time_table(main_rows)
        for job, target in JOB_WALL_RATIO_TARGETS.items():
            if any(r["job"] == job for r in main_rows):
                print(f"({job}: judged by wall time, at most {target}x ffmpeg's, in the CPU column's verdict)")
        print("(CPU ratio of pairs: the lowest and highest ratio of two runs made one after the other;"
              " a wide range means the machine's other load moved the figures)")
    scale_rows = scale_section(results, counting)

    if compare_txt:
        with open(compare_txt) as f:
            lines = [line.rstrip("\n") for line in f if line.strip()]
        if lines:
            print()
            print("outputs of the last run compared:")
            for line in lines:
                print("  " + line)

    if counting:
        fields = ["job", "input_s", "runs", "failed_runs", "ours_minstr", "peer_minstr", "minstr_ratio", "cpu_target"]
    else:
        fields = ["job", "input_s", "runs", "failed_runs", "ours_wall_s", "peer_wall_s", "wall_ratio", "ours_cpu_s",
                  "peer_cpu_s", "cpu_ratio", "ours_peak_mib", "peer_peak_mib", "peak_ratio", "cpu_target",
                  "memory_target", "pair_cpu_ratio_min", "pair_cpu_ratio_max"]
    with open(results_csv, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=fields)
        writer.writeheader()
        for r in main_rows + scale_rows:
            writer.writerow({k: (f"{v:.4f}" if isinstance(v, float) else v) for k, v in r.items() if k in fields})
    # Each section's figures go to a results file of its own beside RESULTS_CSV.
    for section, name, section_csv in ((batch_section, "batch", batch_csv), (short_section, "short", short_csv)):
        section_rows = section(section_csv) if section_csv else []
        if section_rows:
            section_results = results_csv.replace("results", name + "-results")
            with open(section_results, "w", newline="") as f:
                writer = csv.DictWriter(f, fieldnames=list(section_rows[0].keys()))
                writer.writeheader()
                writer.writerows(section_rows)
            print(f"written: {section_results} (every run: {section_csv})")
    print()
    print(f"written: {results_csv} (every run: {runs_csv})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
