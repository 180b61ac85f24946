#!/usr/bin/python3
"""Usage: bench/startup.py [--smoke] [LUMNEX_BINARY]

What a process costs that magnifies one small file, the way build systems and asset pipelines call
a tool: whole-process runs of the lumnex program, measured with the kernel's resource accounting
(wait4: CPU time as user + system, peak resident memory) and the wall clock around them.

  sprite   a 16x16 sprite cut from RocksHeroes (mirrormagic-data): lumnex against
           `vips resize ... 4 --kernel nearest` (libvips-tools)
  folder   the PNG files of lbreakout2-data (108 of them): one lumnex process per file against
           one batch (`lumnex -r -o DIR FOLDER`) over the same files

Each round runs every command once, the first one rotating from round to round, after one warm-up
run of each; the figures are medians over the rounds. LUMNEX_BINARY defaults to build/cli/lumnex
under the repository; LUMNEX_BEFORE names another lumnex program (a build of an earlier commit) to
run in the same rounds. ROUNDS (default 21) sets the rounds for the sprite, FOLDER_ROUNDS (default
5) for the folder. Missing packages (mirrormagic-data, lbreakout2-data, libvips-tools, time) are
installed with apt-get when run as root. Every output is checked first: the sprite's 64x64 from
each tool, and the same bytes from one process per file as from the batch. --smoke runs each
command once and checks it: what CI runs, so that the benchmark cannot break unseen; its figures
mean nothing.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHEET = "/usr/share/games/mirrormagic/graphics/gfx_classic/RocksHeroes.png"
FOLDER = "/usr/share/games/lbreakout2"
PACKAGES = ["mirrormagic-data", "lbreakout2-data", "libvips-tools", "time"]


def fail(message):
    print(f"startup.py: {message}", file=sys.stderr)
    sys.exit(2)


def install_missing():
    missing = []
    for package in PACKAGES:
        status = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", package],
                                capture_output=True, text=True).stdout
        if status != "installed":
            missing.append(package)
    if not missing:
        return
    if os.geteuid() != 0:
        fail(f"missing packages: {' '.join(missing)} (as root: apt-get install {' '.join(missing)})")
    print(f"startup.py: installing {' '.join(missing)}", file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *missing],
                   check=True, env=env, stdout=subprocess.DEVNULL)


def run(commands, work):
    """Runs the commands one after another; returns (wall s, CPU s, largest peak MiB).

    Each runs under GNU time, which reports its peak memory: a child forked from this Python
    process would count Python's own pages in its peak before it execs the command. The CPU time
    is wait4's for the time process, and so holds the command's and time's own (well under a
    millisecond)."""
    cpu = 0.0
    peak = 0
    report = os.path.join(work, "peak.txt")
    start = time.perf_counter()
    for command in commands:
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report, *command],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        errors = child.stderr.read().decode(errors="replace")
        child.stderr.close()
        if os.waitstatus_to_exitcode(status) != 0:
            fail(f"failed: {' '.join(command)}: {errors.strip()}")
        cpu += usage.ru_utime + usage.ru_stime
        with open(report) as f:
            peak = max(peak, int(f.read().split()[-1]))
    return time.perf_counter() - start, cpu, peak / 1024


def interleaved(variants, rounds, work, check, smoke=False):
    """variants: name -> function giving the list of commands of one run. Returns the medians.
    check() looks at the outputs of the warm-up runs (a smoke run's only runs) before the rounds."""
    names = list(variants)
    samples = {name: [] for name in names}
    for name in names:
        warm = run(variants[name](), work)
        if smoke:
            samples[name].append(warm)
    check()
    for r in range(0 if smoke else rounds):
        for k in range(len(names)):
            name = names[(k + r) % len(names)]
            samples[name].append(run(variants[name](), work))
    return {name: tuple(statistics.median(s[i] for s in samples[name]) for i in range(3))
            for name in names}


def table(title, results, against):
    print(f"\n{title}")
    print(f"| what | wall ms | CPU ms | peak MiB | CPU ÷ {against} | peak ÷ {against} |")
    print("|---|---|---|---|---|---|")
    base = results[against]
    for name, (wall, cpu, peak) in results.items():
        print(f"| {name} | {wall * 1e3:.1f} | {cpu * 1e3:.1f} | {peak:.1f} | "
              f"{cpu / base[1]:.3f} | {peak / base[2]:.3f} |")


def size_of(png):
    """A PNG's width and height, from its IHDR."""
    with open(png, "rb") as f:
        header = f.read(24)
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def main():
    arguments = sys.argv[1:]
    smoke = arguments[:1] == ["--smoke"]
    arguments = arguments[1:] if smoke else arguments
    lumnex = arguments[0] if arguments else os.path.join(ROOT, "build", "cli", "lumnex")
    if lumnex in ("-h", "--help"):
        print(__doc__)
        return
    programs = {"lumnex": lumnex}
    if os.environ.get("LUMNEX_BEFORE"):
        programs["before"] = os.environ["LUMNEX_BEFORE"]
    for name, program in programs.items():
        if not os.access(program, os.X_OK):
            fail(f"no {name} program at {program}")
    install_missing()
    rounds = int(os.environ.get("ROUNDS", "21"))
    folder_rounds = int(os.environ.get("FOLDER_ROUNDS", "5"))
    files = sorted(os.path.join(d, f) for d, _, names in os.walk(FOLDER) for f in names
                   if f.endswith(".png"))

    work = tempfile.mkdtemp(prefix="lumnex-startup.", dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
    try:
        sprite = os.path.join(work, "sprite.png")
        subprocess.run(["vips", "crop", SHEET, sprite, "0", "0", "16", "16"], check=True)
        for name, program in programs.items():
            version = subprocess.run([program, "--version"], capture_output=True, text=True).stdout.strip()
            print(f"{name}: {program} ({version})")
        print(f"{os.cpu_count()} cores; load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")

        variants = {"vips": lambda: [["vips", "resize", sprite, os.path.join(work, "v.png"), "4",
                                      "--kernel", "nearest"]]}
        for name, program in programs.items():
            variants[name] = (lambda p=program, n=name: [[p, "--overwrite", sprite, os.path.join(work, n + ".png")]])
            variants[name + " --version"] = lambda p=program: [[p, "--version"]]
        def check_sprite():
            for name in ["v", *programs]:
                if size_of(os.path.join(work, name + ".png")) != (64, 64):
                    fail(f"{name}.png: {size_of(os.path.join(work, name + '.png'))}, not the sprite 4 times")

        how = "smoke: one unwarmed run each, outputs checked; not a measurement" if smoke else f"{rounds} rounds"
        table(f"16x16 sprite, one process ({how})", interleaved(variants, rounds, work, check_sprite, smoke), "vips")

        def per_file(program, name):
            out = os.path.join(work, name + "-each")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            return [[program, "--overwrite", f, os.path.join(out, f"{i}.png")] for i, f in enumerate(files)]

        def batch(program, name):
            out = os.path.join(work, name + "-batch")
            shutil.rmtree(out, ignore_errors=True)
            return [[program, "-q", "-r", "-o", out, FOLDER]]

        variants = {}
        for name, program in programs.items():
            variants[f"{name}, one batch"] = lambda p=program, n=name: batch(p, n)
            variants[f"{name}, one process per file"] = lambda p=program, n=name: per_file(p, n)
        def check_folder():
            # The batch mirrors the folder's tree; each file's own process wrote i.png.
            for name in programs:
                for i, f in enumerate(files):
                    each = os.path.join(work, name + "-each", f"{i}.png")
                    batch = os.path.join(work, name + "-batch", os.path.relpath(f, FOLDER))
                    with open(each, "rb") as a, open(batch, "rb") as b:
                        if a.read() != b.read():
                            fail(f"{name}: {f} magnified alone and in the batch differ")

        results = interleaved(variants, folder_rounds, work, check_folder, smoke)
        how = "smoke: one unwarmed run each, outputs checked; not a measurement" if smoke else f"{folder_rounds} rounds"
        table(f"lbreakout2-data's {len(files)} PNG files ({how})", results, "lumnex, one batch")
        for name in programs:
            each, one = results[f"{name}, one process per file"], results[f"{name}, one batch"]
            print(f"{name}: one process per file against one batch: CPU {each[1] / one[1]:.2f}x, "
                  f"wall {each[0] / one[0]:.2f}x")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
