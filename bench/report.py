"""Writes docs/performance.md and docs/walk-per-key.svg from what scripts/benchmark measured.

Usage: report.py MEASUREMENTS-FOLDER DOCS-FOLDER
"""
import collections
import json
import os
import platform
import sys

GUARDS = {
    "floor": 2.0,        # a whole host run on 10 and 100 MB over the file work alone (bench/io_floor)
    "memory": 2.0,       # peak memory over the file's size, at 10 and 100 MB
    "twin": 1.2,         # a run on an export's order over one on its sorted twin
    "twin_memory": 1.05, # the same, of peak memory
    "siblings": 2.0,     # sibling keys read reversed or shuffled, over in order
    "exe": 6144,         # bytes
}


def machine():
    model = "unknown processor"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as meminfo:
        memory = int(meminfo.readline().split()[1]) // (1024 * 1024)
    return f"{os.cpu_count()} cores of {model}, {memory} GiB, Linux {platform.release()}"


# One line of bench/whole-runs; peak in bytes, times in seconds.
Whole = collections.namedtuple("Whole", "kind mb size peak run durable copy over_durable over_copy sed over_sed "
                                        "floor floor_over_durable over_floor fastest_over_floor")


# The lines of bench/whole-runs, # starting a comment: KIND MB bytes peak-KB
# run durable cp run/durable run/cp, then sed run/sed where the sed switch
# was measured, floor floor/durable where the file work alone was, and
# run/floor where the median of the pairs' ratios to it was taken. Lines
# from before there were kinds start with MB, and are of the generated kind.
def read_whole(path):
    rows = []
    if not os.path.exists(path):
        return rows
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                fields = line.split()
                kind = "generated" if fields[0].isdigit() else fields.pop(0)
                mb, size, peak_kb = int(fields[0]), int(fields[1]), int(fields[2])
                times = [float(field) for field in fields[3:]]
                run, durable, copy, over_durable, over_copy = times[:5]
                sed, over_sed = times[5:7] if len(times) >= 7 else (None, None)
                floor, floor_over_durable = times[7:9] if len(times) >= 9 else (None, None)
                over_floor = times[9] if len(times) >= 10 else None
                fastest_over_floor = times[10] if len(times) >= 11 else None
                rows.append(Whole(kind, mb, size, peak_kb * 1024, run, durable, copy, over_durable, over_copy, sed,
                                  over_sed, floor, floor_over_durable, over_floor, fastest_over_floor))
    return rows


def benchmarks(folder):
    with open(os.path.join(folder, "bench.json")) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            runs[b["run_name"].replace("/real_time", "")] = b
    return runs


def walk_series(runs, name):
    series = []
    for n in (n for n in (1000, 10000, 100000, 1000000) if f"{name}/{n}" in runs):
        b = runs[f"{name}/{n}"]
        ms = b["real_time"] if b["time_unit"] == "ms" else b["real_time"] / 1e6
        series.append((n, ms * 1e6 / n))  # ns per key
    return series


def svg(series_by_label, path):
    width, height, left, bottom, top, right = 640, 360, 70, 50, 30, 170
    xs = [n for series in series_by_label.values() for n, _ in series]
    ys = [t for series in series_by_label.values() for _, t in series]
    ymax = max(ys) * 1.2
    import math
    def x(n):
        lo, hi = math.log10(min(xs)), math.log10(max(xs))
        return left + (math.log10(n) - lo) / (hi - lo) * (width - left - right)
    def y(t):
        return height - bottom - t / ymax * (height - bottom - top)
    colours = ["#1f77b4", "#d62728"]
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" font-size="12">',
             f'<rect width="{width}" height="{height}" fill="white"/>',
             f'<text x="{left}" y="18" font-size="14">Registry walk: time per key against N</text>',
             f'<line x1="{left}" y1="{height - bottom}" x2="{width - right}" y2="{height - bottom}" stroke="black"/>',
             f'<line x1="{left}" y1="{top}" x2="{left}" y2="{height - bottom}" stroke="black"/>']
    for n in sorted(set(xs)):
        parts.append(f'<text x="{x(n):.0f}" y="{height - bottom + 18}" text-anchor="middle">{n:,}</text>')
    for i in range(5):
        t = ymax * i / 4
        parts.append(f'<text x="{left - 6}" y="{y(t) + 4:.0f}" text-anchor="end">{t:.0f}</text>')
        parts.append(f'<line x1="{left}" y1="{y(t):.0f}" x2="{width - right}" y2="{y(t):.0f}" stroke="#ddd"/>')
    parts.append(f'<text x="{(left + width - right) / 2:.0f}" y="{height - 12}" text-anchor="middle">N (keys, log scale)</text>')
    parts.append(f'<text x="16" y="{(top + height - bottom) / 2:.0f}" transform="rotate(-90 16 {(top + height - bottom) / 2:.0f})" text-anchor="middle">ns per key</text>')
    for (label, series), colour in zip(series_by_label.items(), colours):
        points = " ".join(f"{x(n):.1f},{y(t):.1f}" for n, t in series)
        parts.append(f'<polyline points="{points}" fill="none" stroke="{colour}" stroke-width="2"/>')
        for n, t in series:
            parts.append(f'<circle cx="{x(n):.1f}" cy="{y(t):.1f}" r="3" fill="{colour}"/>')
    for i, ((label, _), colour) in enumerate(zip(series_by_label.items(), colours)):
        parts.append(f'<rect x="{width - right + 12}" y="{top + 10 + i * 20}" width="12" height="3" fill="{colour}"/>')
        parts.append(f'<text x="{width - right + 30}" y="{top + 15 + i * 20}">{label}</text>')
    parts.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(parts) + "\n")


def verdict(ok):
    return "holds" if ok else "**broken**"


def main():
    folder, docs = sys.argv[1], sys.argv[2]
    runs = benchmarks(folder)
    instances = walk_series(runs, "BM_WalkInstances")
    devices = walk_series(runs, "BM_WalkDeviceKeys")
    svg({"instances of the drive": instances, "device keys before it": devices},
        os.path.join(docs, "walk-per-key.svg"))

    whole = read_whole(os.path.join(folder, "whole.txt"))
    with open(os.path.join(folder, "wine.txt")) as f:
        exe_time, reg_time, exe_size, exe_build = f.read().split()
    exe_time, reg_time, exe_size = float(exe_time), float(reg_time), int(exe_size)
    exe_what = ("the i386 build itself" if exe_build == "i386"
                else "the x86-64 build; this kernel runs no 32-bit code")

    load = {mb: runs[f"BM_LoadRegFile/{mb}"]["bytes_per_second"] / 1e6 for mb in (1, 10, 100)}
    save = {mb: runs[f"BM_SaveRegFile/{mb}"]["bytes_per_second"] / 1e6 for mb in (1, 10, 100)}
    # Each of the three registries at 10 and 100 MB, and the export beside its twin.
    measured = [w for w in whole if w.mb in (10, 100)]
    memory_ratio = max(w.peak / w.size for w in measured)
    exports = {w.mb: w for w in whole if w.kind == "export"}
    twins = [(exports[w.mb], w) for w in whole if w.kind == "sorted" and w.mb in exports]

    def median_ms(name):
        b = runs[name]
        return b["real_time"] if b["time_unit"] == "ms" else b["real_time"] / 1e6

    fresh_small, fresh_huge, held = median_ms("BM_FreshMemory/0"), median_ms("BM_FreshMemory/1"), median_ms("BM_HeldMemory")
    sibling = {n: median_ms(f"BM_ReadSiblingKeys/{n}") for n in range(3)}
    apart = {n: median_ms(f"BM_KeysApart/{n}") for n in range(3)}
    lines = [
        "# Performance",
        "",
        f"Measured by `scripts/benchmark` on {machine()}.",
        "Every figure is the median of repeated runs (three for the benchmarks, eleven pairs for whole processes).",
        "",
        "## Guards",
        "",
        "The yardstick for a whole run is the file work that a run which holds the file must do, "
        "`bench/io_floor` (below), measured in the same pairs: the ratio is the median of the pairs' ratios.",
        "",
        "| guard | measured | |",
        "|---|---|---|",
        "| a whole run on each registry at 10 and 100 MB at most 2 times the file work alone | "
        + ", ".join(f"{w.over_floor:.2f} ({w.kind}, {w.mb} MB)" for w in measured)
        + f" | {verdict(all(w.over_floor <= GUARDS['floor'] for w in measured))} |",
        "| peak memory at most 2 times the file's size, each registry at 10 and 100 MB | "
        + ", ".join(f"{w.peak / w.size:.2f} ({w.kind}, {w.mb} MB)" for w in measured)
        + f" (smaller files: see below; a few MB of the program itself weigh on them) | {verdict(memory_ratio <= GUARDS['memory'])} |",
        "| a run on an export's order at most 1.2 times as long as on its sorted twin, its peak at most 1.05 times | "
        + ", ".join(f"{e.run / t.run:.2f} and {e.peak / t.peak:.2f} at {e.mb} MB" for e, t in twins)
        + f" | {verdict(all(e.run / t.run <= GUARDS['twin'] and e.peak / t.peak <= GUARDS['twin_memory'] for e, t in twins))} |",
        "| 200,000 sibling keys read reversed or shuffled at most 2 times as long as in order | "
        + f"{sibling[1] / sibling[0]:.2f} reversed, {sibling[2] / sibling[0]:.2f} shuffled"
        + f" | {verdict(max(sibling[1], sibling[2]) / sibling[0] <= GUARDS['siblings'])} |",
        f"| the executable 6,144 bytes or less, with its version resource | {exe_size:,} bytes | {verdict(exe_size <= GUARDS['exe'])} |",
        "",
        "## The machine",
        "",
        "Measured against a durable copy (`cp`, then `sync`) or the textual switch (`sed -i`), a run measures this "
        "machine more than the program: `sed` streams the file through a small buffer, while a run reads the whole "
        "file into memory it has never touched. Here the first pass over fresh memory in 4 KiB pages takes "
        f"{fresh_small / held:.0f} times a pass over the same memory once held, and {fresh_small / fresh_huge:.0f} "
        "times one over fresh memory in 2 MiB pages. One pass over 100 MB:",
        "",
        "| | time |",
        "|---|---|",
        f"| fresh memory in 4 KiB pages, as the program's | {fresh_small:.0f} ms |",
        f"| fresh memory in 2 MiB pages, which the program does not use | {fresh_huge:.1f} ms |",
        f"| the same memory once held | {held:.1f} ms |",
        "",
        "Any design that holds the file pays that first touch; the program takes no huge pages (it turns them off "
        "for itself, so that what it holds is what it touched), threads, late reads of the file or kernel copies "
        "to hide it.",
        "",
        "## The registry walk",
        "",
        "The program run as `Pellikor ON` over a registry in memory: the drive with N instance keys, "
        "and a branch of N device keys before the drive. The text is read into the key tree before the clock "
        "starts; a key lists its values when they are first asked for.",
        "",
        "![time per key](walk-per-key.svg)",
        "",
        "| N | instances: ns per key | device keys: ns per key |",
        "|---|---|---|",
    ]
    by_n = dict(devices)
    for n, a in instances:
        lines.append(f"| {n:,} | {a:.0f} | {by_n[n]:.0f} |")
    lines += [
        "",
        "Over many keys, a walk's time depends on where the keys lie in memory as much as on the walk: where "
        "they lie a fixed distance apart, this machine's processor fetches the next ones ahead; where the "
        "distance varies, as between the keys of an export, it waits for each. "
        "Here each device key is made just before its instance, which puts the device keys 208 and 240 bytes "
        "apart by turns. Reading the names of 100,000 keys byte by byte through a list of the keys "
        f"(`BM_KeysApart`) takes {apart[1]:.1f} ms laid out so, {apart[0]:.1f} ms with the keys 208 bytes "
        f"apart throughout, and {apart[2]:.1f} ms with 208 bytes and up to 128 more at random between them. So "
        "the device keys' figures from 100,000 up measure the processor's fetching ahead more than the walk.",
        "",
        "## A key of many values",
        "",
        "The program run as `Pellikor ON` over one instance key of N values, every one of them read and "
        "enumerated before `DMACurrentlyUsed`, which comes last.",
        "",
        "| N | time | ns per value |",
        "|---|---|---|",
    ]
    for n in (1000, 10000, 100000):
        ms = runs[f"BM_ManyValues/{n}"]["real_time"]
        lines.append(f"| {n:,} | {ms:.1f} ms | {ms * 1e6 / n:.0f} |")
    lines += [
        "",
        "## Keys in any order",
        "",
        "200,000 sibling keys, each with a value, read from text into the key tree, with the drive's key after "
        "them. Each section's key is found or made as the section is read, in the text's order; each key's "
        "subkeys are put in order by name once the text is read.",
        "",
        "| siblings | time | over in order |",
        "|---|---|---|",
    ]
    for n, order in enumerate(("in order", "reversed", "shuffled")):
        lines.append(f"| {order} | {sibling[n]:.0f} ms | {sibling[n] / sibling[0]:.2f} |")
    lines += [
        "",
        "## Loading and saving",
        "",
        "Loading opens and locks the file, reads the whole of it and checks every line; saving writes the text "
        "with the program's change to a temporary file beside it, flushes it, checks that the file still holds "
        "what was read and renames the temporary file over it.",
        "",
        "| size | load | save |",
        "|---|---|---|",
    ]
    for mb in (1, 10, 100):
        lines.append(f"| {mb} MB | {load[mb]:.0f} MB/s | {save[mb]:.0f} MB/s |")
    lines += [
        "",
        "## Whole processes",
        "",
        "`pellikor ON` on three registries of each size: *generated*, device keys under `Enum\\SCSI` with twelve "
        "values each, sorted by path, the drive's key last; *export*, in the order a depth-first export of a "
        "machine's registry gives, a `Software` branch of nested keys (about four fifths of the text), then "
        "`Enum\\SCSI` with its device keys and their instances, every list of siblings shuffled, the drive near "
        "the end of `Enum\\SCSI`, three values a key (about one key every 230 bytes); and *sorted*, the export's "
        "sections sorted by path, a file of the same size. Each run beside a durable copy of the "
        "same file (`cp`, then `sync` of the copy, as the run flushes its save), a plain `cp`, and the switch a "
        "user could script instead, "
        "`sed -i 's/\"DMACurrentlyUsed\"=hex:00/\"DMACurrentlyUsed\"=hex:01/' FILE && sync FILE`, on a copy of "
        "its own (it sets the value in every key that holds it, not only the drive's); the ratios are the medians "
        "of each pair's. Peak memory is the run's resident set.",
        "",
    ]
    def table(rows):
        lines.extend([
            "| registry | file | pellikor ON | cp + sync | cp | sed + sync | over cp + sync | over cp "
            "| over sed + sync | peak memory | over file size |",
            "|---|---|---|---|---|---|---|---|---|---|---|",
        ])
        for w in rows:
            sed_time = "–" if w.sed is None else f"{w.sed:.3f} s"
            sed_ratio = "–" if w.over_sed is None else f"{w.over_sed:.2f}"
            lines.append(f"| {w.kind} | {w.size / 1e6:.0f} MB | {w.run:.3f} s | {w.durable:.3f} s | {w.copy:.3f} s | "
                         f"{sed_time} | {w.over_durable:.2f} | {w.over_copy:.2f} | {sed_ratio} | "
                         f"{w.peak / 1e6:.0f} MB | {w.peak / w.size:.2f} |")

    table(whole)
    if twins:
        lines += [
            "",
            "### In an export's order",
            "",
            "The export against its sorted twin, the same sections in another order: the ratio of the medians.",
            "",
            "| file | export | sorted | export over sorted | peak memory, export | peak memory, sorted |",
            "|---|---|---|---|---|---|",
        ]
        for export, twin in twins:
            lines.append(f"| {export.size / 1e6:.0f} MB | {export.run:.3f} s | {twin.run:.3f} s | "
                         f"{export.run / twin.run:.2f} | {export.peak / 1e6:.0f} MB | {twin.peak / 1e6:.0f} MB |")
    if all(w.floor is not None for w in whole):
        lines += [
            "",
            "### The file work alone",
            "",
            "`bench/io_floor` does the core of a run's file work, and nothing else: it reads the file whole under "
            "a lock, finds its lines, writes it to a temporary file beside it with the file's mode, flushes that, "
            "checks that the file still holds what was read, renames the copy over it and flushes the folder. "
            "A run does a few system calls more (it keeps owner, group, access control list, extended attributes "
            "and flags, and compares size and times); beyond that, what it adds is the checking of every line, "
            "the key tree, the walk and the change. Measured in the same pairs, the run and it taking turns to go "
            "first, each after a sync, so that the second does not wait for the disk to finish the first's "
            "writing; the ratio is the median of the pairs' ratios, and beside it the quickest run over the quickest "
            "file work.",
            "",
            "| registry | file | file work alone | over cp + sync | pellikor ON over it | quickest over quickest |",
            "|---|---|---|---|---|---|",
        ]
        for w in whole:
            fastest = f"{w.fastest_over_floor:.2f}" if w.fastest_over_floor is not None else "-"
            lines.append(f"| {w.kind} | {w.size / 1e6:.0f} MB | {w.floor:.3f} s | {w.floor_over_durable:.2f} | "
                         f"{w.over_floor:.2f} | {fastest} |")
    before = read_whole(os.path.join(os.path.dirname(__file__), "whole-before.txt"))
    if before:
        lines += [
            "",
            "### Before",
            "",
            "The previous design (3ff0216, before the registry file was read and saved as one snapshot), "
            "measured the same way with eleven pairs (`bench/whole-before.txt` says when and where):",
            "",
        ]
        table(before)
    lines += [
        "",
        "On Wine, one write of `DMACurrentlyUsed`:",
        "",
        "| | time |",
        "|---|---|",
        f"| `Pellikor.exe ON` ({exe_what}) | {exe_time:.3f} s |",
        f"| `wine reg add ... /v DMACurrentlyUsed` | {reg_time:.3f} s |",
        f"| ratio | {exe_time / reg_time:.2f} |",
        "",
        f"`Pellikor.exe` weighs {exe_size:,} bytes.",
        "",
    ]
    with open(os.path.join(docs, "performance.md"), "w") as f:
        f.write("\n".join(lines))


main()
