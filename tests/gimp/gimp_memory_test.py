"""The GIMP plug-in's memory: bounded whatever the factor, and a run it cannot afford refused
before anything changes.

Usage: gimp_memory_test.py LUMNEX PLUGIN

GIMP starts the plug-in through a small wrapper in a plug-in folder of the test's own, which
runs the real plug-in as its child and records the child's peak resident memory (the kernel's
ru_maxrss) for every run, under an optional RLIMIT_DATA. In headless `gimp -i` (GIMP's default
tile cache stands at 4G here, whatever the machine's memory):

- bounded: a 512x512 RGBA image at factor 16, whose 8192x8192 result alone is 256 MiB, and a
  1600x1600 one at factor 3, whose 88 MiB result is written in several bands that do not end on
  GIMP's tile rows: each run's peak stays under PEAK_BOUND, and the factor-3 result equals the
  program's output for the exported source;
- refused: under a data limit the 512 MiB source of an 8192x8192 16-bit image does not fit in, and at
  a factor that would make the image larger than GIMP's 524288 pixels a side: the call fails with
  its one-line reason, and the canvas, the layer and the image's undo (GIMP's dirty flag, clean
  before the call) are as they were.

The whole GIMP runs under an address-space limit, so that a plug-in that holds its result
again cannot take the machine's memory. Exits 77 (skipped, one line saying why) where GIMP or
the plug-in is missing, or the plug-in is built with a sanitizer."""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image

MiB = 1 << 20
# The source, one 32 MiB band of the result, GEGL's 64 MiB of tiles and the plug-in itself, for
# any factor; the 256 MiB result of the factor-16 case does not fit in it.
PEAK_BOUND = 192 * MiB
# What the refused case's plug-in may allocate: enough to start (babl's set-up in gegl_init takes
# up to 384 MiB for a moment), not the 512 MiB source of an 8192x8192 16-bit image.
DATA_LIMIT = 512 * MiB
# For all of GIMP: the core holds the results (about 2.6 GiB of address space at most here).
GIMP_ADDRESS_SPACE = 6 << 30

WRAPPER = '''#!/usr/bin/python3
# The lumnex plug-in as this process's child, its peak memory appended to a report.
import os, resource, sys
real, report, limit = {real!r}, {report!r}, {limit!r}
child = os.fork()
if child == 0:
    if limit and "-run" in sys.argv:
        resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))
    os.execv(real, [real] + sys.argv[1:])
_, status, usage = os.wait4(child, 0)
with open(report, "a") as out:
    out.write(" ".join(sys.argv[4:5]) + " " + str(usage.ru_maxrss * 1024) + "\\n")
sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)
'''

# (call-or-message THUNK): #t, or #f with the error's message in last-error.
PRELUDE = """
(define last-error "")
(define (call-or-message thunk)
  (let ((hook *error-hook*))
    (set! *error-hook* (lambda (message . rest) (set! last-error message) (set! *error-hook* hook) (throw)))
    (let ((result (catch #f (begin (thunk) #t))))
      (set! *error-hook* hook)
      result)))
(define (new-image width height precision)
  (let* ((img (car (gimp-image-new-with-precision width height RGB precision)))
         (layer (car (gimp-layer-new img width height RGBA-IMAGE "sprite" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer img layer 0 -1)
    img))
"""


def quoted(path):
    return '"' + str(path).replace("\\", "\\\\").replace('"', '\\"') + '"'


def bounded_case(name, size, factor, work, export):
    """Script-Fu for a plasma image at factor, its source and result exported when asked."""
    source, result = work / f"{name}-source.png", work / f"{name}-result.png"
    save = "(file-png-save2 RUN-NONINTERACTIVE img layer {} \"png\" 0 1 0 0 0 0 0 0 1)"
    return f"""
(let* ((img (new-image {size} {size} PRECISION-U8-GAMMA))
       (layer (aref (cadr (gimp-image-get-layers img)) 0))
       (port (open-output-file {quoted(work / (name + '.txt'))})))
  (plug-in-plasma RUN-NONINTERACTIVE img layer 7 4.0)
  {save.format(quoted(source)) if export else ""}
  (display (call-or-message (lambda () (plug-in-lumnex-image RUN-NONINTERACTIVE img layer 0 1 {factor} 0 0))) port)
  (newline port)
  (display last-error port) (newline port)
  (display (list (car (gimp-image-width img)) (car (gimp-image-height img)))  port) (newline port)
  {save.format(quoted(result)) if export else ""}
  (close-output-port port)
  (gimp-image-delete img))
"""


def refused_case(name, width, height, precision, factor, work):
    """Script-Fu that runs the plug-in on a clean image and reports the call, its message, the
    canvas, the layer's size and offsets, and whether the image is dirty."""
    return f"""
(let* ((img (new-image {width} {height} {precision}))
       (layer (aref (cadr (gimp-image-get-layers img)) 0))
       (port (open-output-file {quoted(work / (name + '.txt'))})))
  (gimp-drawable-fill layer FILL-FOREGROUND)
  (gimp-image-clean-all img)
  (display (call-or-message (lambda () (plug-in-lumnex-image RUN-NONINTERACTIVE img layer 0 1 {factor} 0 0))) port)
  (newline port)
  (display last-error port) (newline port)
  (display (list (car (gimp-image-width img)) (car (gimp-image-height img))
                 (car (gimp-drawable-width layer)) (car (gimp-drawable-height layer))
                 (gimp-drawable-offsets layer) (car (gimp-image-is-dirty img))) port)
  (newline port)
  (close-output-port port)
  (gimp-image-delete img))
"""


def run_gimp(gimp, plugin, work, tag, script, data_limit):
    """Runs the script in a headless GIMP whose lumnex plug-in goes through the wrapper; returns
    GIMP's output and the peak memory of each run of the plug-in, in bytes."""
    folder = work / f"plug-ins-{tag}" / "lumnex"
    folder.mkdir(parents=True)
    report = work / f"peaks-{tag}.txt"
    wrapper = folder / "lumnex"
    wrapper.write_text(WRAPPER.format(real=str(plugin), report=str(report), limit=data_limit))
    wrapper.chmod(0o755)
    rc = work / f"gimprc-{tag}"
    rc.write_text(f'(plug-in-path "{folder.parent}:${{gimp_plug_in_dir}}/plug-ins")\n(tile-cache-size 4G)\n(num-processors 1)\n')
    env = {"GIMP2_DIRECTORY": str(work / f"gimp-{tag}"), "HOME": str(work), "PATH": "/usr/bin:/bin",
           "LANG": "C.UTF-8"}

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (GIMP_ADDRESS_SPACE, GIMP_ADDRESS_SPACE))

    run = subprocess.run([gimp, "-i", "-n", "-d", "-f", "--gimprc", str(rc), "-b", "-"],
                         input=PRELUDE + script + "\n(gimp-quit 0)\n", text=True, capture_output=True, env=env,
                         timeout=600, preexec_fn=limit)
    lines = report.read_text().splitlines() if report.is_file() else []
    peaks = [int(line.split()[1]) for line in lines if line.startswith("-run ")]
    return run.stdout + run.stderr, peaks


def report_of(work, name):
    path = work / f"{name}.txt"
    return path.read_text().splitlines() if path.is_file() else None


def main():
    program, plugin = Path(sys.argv[1]), Path(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else None
    gimp = shutil.which("gimp-console-2.10") or shutil.which("gimp")
    if gimp is None:
        print("skipped: GIMP is not installed (Debian package gimp)")
        return 77
    if plugin is None or not plugin.is_file():
        print("skipped: the GIMP plug-in was not built (needs libgimp2.0-dev; LUMNEX_BUILD_GIMP)")
        return 77
    binary = plugin.read_bytes()
    if b"__asan_init" in binary or b"__tsan_init" in binary:
        print("skipped: the plug-in is built with a sanitizer, whose shadow memory is all its peak would measure")
        return 77

    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)

        bounded = [("sixteen", 512, 16, False), ("bands", 1600, 3, True)]
        script = "".join(bounded_case(name, size, factor, work, export) for name, size, factor, export in bounded)
        output, peaks = run_gimp(gimp, plugin, work, "bounded", script, None)
        outputs = output
        for (name, size, factor, export), peak in zip(bounded, peaks + [None] * len(bounded)):
            report = report_of(work, name)
            if report is None or peak is None:
                failures.append(f"{name}: the script did not finish\n{output[-3000:]}")
                continue
            result_bytes = (size * factor) ** 2 * 4
            print(f"{name}: {size}x{size} at factor {factor}, a {result_bytes // MiB} MiB result: "
                  f"the plug-in's peak {peak / MiB:.0f} MiB")
            if report[0] != "#t":
                failures.append(f"{name}: the call failed: {report[1]}")
            elif report[2] != f"({size * factor} {size * factor})":
                failures.append(f"{name}: canvas {report[2]}, not {size * factor} a side")
            if peak >= PEAK_BOUND:
                failures.append(f"{name}: the plug-in's peak was {peak / MiB:.0f} MiB, not under "
                                f"{PEAK_BOUND // MiB} MiB")
            if export and report[0] == "#t":
                expected = work / f"{name}-program.png"
                subprocess.run([str(program), "-q", "--scale", str(factor), "--alpha", "aware",
                                str(work / f"{name}-source.png"), str(expected)], check=True)
                got, want = Image.open(work / f"{name}-result.png"), Image.open(expected)
                if got.size != want.size or got.convert("RGBA").tobytes() != want.convert("RGBA").tobytes():
                    failures.append(f"{name}: the result is not the program's for the exported source")

        # Refused: what is reported must be the image as it was before the call, and clean.
        refused = [("memory", 8192, 8192, "PRECISION-U16-GAMMA", 2, "not enough memory to magnify"),
                   ("too-large", 32769, 2, "PRECISION-U8-GAMMA", 16, "larger than GIMP's 524288 pixels a side")]
        script = "".join(refused_case(name, width, height, precision, factor, work)
                         for name, width, height, precision, factor, _ in refused)
        output, _ = run_gimp(gimp, plugin, work, "refused", script, DATA_LIMIT)
        outputs += output
        for name, width, height, _, factor, reason in refused:
            report = report_of(work, name)
            if report is None:
                failures.append(f"{name}: the script did not finish\n{output[-3000:]}")
                continue
            print(f"{name}: {report[1]}")
            if report[0] != "#f":
                failures.append(f"{name}: the call at factor {factor} was not refused")
            elif reason not in report[1]:
                failures.append(f"{name}: refused with '{report[1]}', not '{reason}'")
            before = f"({width} {height} {width} {height} (0 0) 0)"
            if report[2] != before:
                failures.append(f"{name}: after the refusal, canvas, layer, offsets and dirty flag are "
                                f"{report[2]}, not {before}")
        if "inconsistent state" in outputs:
            failures.append("GIMP found the image's undo in an inconsistent state")
    for failure in failures:
        print("FAIL", failure)
    if not failures:
        print("the plug-in's memory stayed bounded, and the refused runs changed nothing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
