"""The GIMP plug-in in headless GIMP against the lumnex program.

Usage: gimp_plugin_test.py LUMNEX PLUGIN

Builds multi-layer images in one `gimp -i` run from real PNGs of Debian's lbreakout2-data and
mirrormagic-data (RGB, RGBA with many levels of alpha, grey, and a palette with tRNS), runs the plug-in's procedures on them through
Script-Fu, exports every layer, and compares each with the program's output for its source
file and the same options: pixels, alpha or not, size and offset. Exits 77 (skipped, one line
saying why) where GIMP, the plug-in or the game data is missing."""

import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image

GFX = Path("/usr/share/games/lbreakout2/gfx")
ICONS = Path("/usr/share/games/mirrormagic/graphics")
RGB, SPRITE, ICON = GFX / "Moiree/back3.png", GFX / "ammo.png", GFX / "win_icon.png"
RGBA = ICONS / "gfx_classic/icons/icon.png"  # 220 levels of alpha
GREY, GREY_STRIP = GFX / "back0.png", GFX / "shine.png"
PALETTE_TRNS = ICONS / "gfx_mirrormagic/icons/icon.png"
EDGES, ALPHAS = ["clamp", "wrap"], ["plain", "aware"]


class Layer:
    """A layer of a case: its source file, where it goes, and what the plug-in should do to it."""

    def __init__(self, source, x=0, y=0, in_group=False, copy_of=None):
        self.source, self.x, self.y, self.in_group, self.copy_of = source, x, y, in_group, copy_of


class Case:
    def __init__(self, name, layers, edge="clamp", alpha="aware", cells=(0, 0), procedure="image", active=0,
                 refused=False, mask_on=None, selection=False, precision=None, scale=4):
        self.name, self.layers, self.edge, self.alpha, self.precision = name, layers, edge, alpha, precision
        self.scale = scale
        self.cells, self.procedure, self.active, self.refused = cells, procedure, active, refused
        # A layer mask (a grey copy of the layer) and an antialiased elliptic selection: they
        # grow as the program magnifies an opaque grey image of their values.
        self.mask_on, self.selection = mask_on, selection
        self.masks = [] if mask_on is None else [f"(car (gimp-layer-get-mask l{mask_on}))"]
        if selection:
            self.masks.append("(car (gimp-image-get-selection img))")


CASES = [
    # An RGB base, an RGBA sprite at an odd offset, and one inside a layer group.
    Case("rgb", [Layer(RGB), Layer(RGBA, 7, 11), Layer(ICON, 50, 3, in_group=True)]),
    Case("grey", [Layer(GREY), Layer(GREY_STRIP, 5, 40)], edge="wrap", alpha="plain"),
    # A 16-bit image (made from 8-bit layers, exactly): read as the program reads 16-bit PNGs.
    Case("wide", [Layer(RGBA), Layer(RGB, 3, 4)], precision="PRECISION-U16-GAMMA"),
    # A mask and a selection grow with the image; the selection limits no layer's pixels.
    Case("masked", [Layer(SPRITE)], edge="wrap", mask_on=0, selection=True),
    # A palette with tRNS: converted to RGB with alpha, as the program expands it.
    Case("indexed", [Layer(PALETTE_TRNS), Layer(PALETTE_TRNS, 13, 17, copy_of=0)]),
    # The Layer procedure on a sprite sheet of 16x16 cells: the other layer and the canvas stay.
    Case("sheet", [Layer(ICON), Layer(SPRITE, 3, 5)], edge="wrap", cells=(16, 16), procedure="layer", selection=True),
    # Other factors: 3 (the 4x result averaged) on the whole image, 16 (4x twice) on a layer.
    Case("third", [Layer(RGB), Layer(RGBA, 7, 11)], scale=3),
    Case("sixteen", [Layer(ICON), Layer(SPRITE, 3, 5)], procedure="layer", active=1, scale=16),
    # Cells that do not divide the layers: refused, and nothing changes.
    Case("refused", [Layer(ICON), Layer(SPRITE, 3, 5)], cells=(7, 7), refused=True),
]


def scheme_string(path):
    return '"' + str(path).replace("\\", "\\\\").replace('"', '\\"') + '"'


# (export-raw IMG DRAWABLE FILE): a mask or the selection as a PNG of the values it holds.
# Exporting a mask or reading its pixels turns its linear values into gamma-encoded ones, but an
# image pasted from it keeps them; the selection is set aside so that the copy is whole.
EXPORT_RAW = """
(define (export-raw img d file)
  (let* ((saved (car (gimp-selection-save img)))
         (source (if (= d (car (gimp-image-get-selection img))) saved d)))
    (gimp-selection-none img)
    (gimp-edit-copy source)
    (let ((copy (car (gimp-edit-paste-as-new-image))))
      (file-png-save2 RUN-NONINTERACTIVE copy (car (gimp-image-get-active-drawable copy)) file "raw" 0 1 0 0 0 0 0 0 1)
      (gimp-image-delete copy))
    (gimp-image-select-item img CHANNEL-OP-REPLACE saved)
    (gimp-image-remove-channel img saved)))
"""


def case_script(case, out):
    """Script-Fu that builds the case's image, runs the procedure and reports every layer."""
    lines = [f"(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE {scheme_string(case.layers[0].source)} \"in\")))",
             "       (l0 (aref (cadr (gimp-image-get-layers img)) 0))"]
    if any(layer.in_group for layer in case.layers):
        lines.append("       (group (car (gimp-layer-group-new img)))")
    for i, layer in enumerate(case.layers[1:], 1):
        if layer.copy_of is not None:
            lines.append(f"       (l{i} (car (gimp-layer-copy l{layer.copy_of} TRUE)))")
        else:
            lines.append(f"       (l{i} (car (gimp-file-load-layer RUN-NONINTERACTIVE img "
                         f"{scheme_string(layer.source)})))")
    lines.append(f"       (port (open-output-file {scheme_string(out / (case.name + '.txt'))})))")
    if any(layer.in_group for layer in case.layers):
        lines.append("  (gimp-image-insert-layer img group 0 -1)")
    for i, layer in enumerate(case.layers[1:], 1):
        parent = "group" if layer.in_group else "0"
        lines.append(f"  (gimp-image-insert-layer img l{i} {parent} -1)")
        lines.append(f"  (gimp-layer-set-offsets l{i} {layer.x} {layer.y})")
    if case.precision is not None:
        lines.append(f"  (gimp-image-convert-precision img {case.precision})")
    if case.mask_on is not None:
        lines.append(f"  (gimp-layer-add-mask l{case.mask_on} (car (gimp-layer-create-mask l{case.mask_on} ADD-MASK-COPY)))")
    if case.selection:
        lines.append("  (gimp-context-set-antialias TRUE)")
        lines.append("  (gimp-image-select-ellipse img CHANNEL-OP-REPLACE 2 3 9 7)")
    for k, mask in enumerate(case.masks):
        lines.append(f"  (export-raw img {mask} {scheme_string(out / f'{case.name}-m{k}-before.png')})")
    call = (f"(plug-in-lumnex-{case.procedure} RUN-NONINTERACTIVE img l{case.active} {EDGES.index(case.edge)} "
            f"{ALPHAS.index(case.alpha)} {case.scale} {case.cells[0]} {case.cells[1]})")
    # catch gives #t back when the call fails.
    lines.append(f"  (display (if (eq? #t (catch #t {call} #f)) \"refused\" \"done\") port) (newline port)")
    lines.append("  (display (list (car (gimp-image-width img)) (car (gimp-image-height img))) port) (newline port)")
    for i in range(len(case.layers)):
        png = out / f"{case.name}-{i}.png"
        lines.append(f"  (display (gimp-drawable-offsets l{i}) port) (newline port)")
        lines.append(f"  (file-png-save2 RUN-NONINTERACTIVE img l{i} {scheme_string(png)} \"out\" 0 1 0 0 0 0 0 0 1)")
    for k, mask in enumerate(case.masks):
        lines.append(f"  (export-raw img {mask} {scheme_string(out / f'{case.name}-m{k}.png')})")
    lines.append("  (close-output-port port)")
    lines.append("  (gimp-image-delete img))")
    return "\n".join(lines)


def magnified_by_program(program, source, case, work, alpha=None):
    alpha = alpha or case.alpha
    out = work / f"program-{case.name}-{source.stem}-{case.edge}-{alpha}.png"
    args = [str(program), "-q", "--overwrite", "--edge", case.edge, "--alpha", alpha, "--scale", str(case.scale)]
    if case.cells != (0, 0):
        args += ["--grid", f"{case.cells[0]}x{case.cells[1]}"]
    subprocess.run(args + [str(source), str(out)], check=True)
    return out


def pixels(path):
    """The RGBA pixels of a decoded PNG (grey spread to R = G = B), and whether it has alpha."""
    image = Image.open(path)
    return image.convert("RGBA").tobytes(), image.size, image.mode in ("RGBA", "LA", "PA")


def main():
    program, plugin = Path(sys.argv[1]), Path(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else None
    gimp = shutil.which("gimp-console-2.10") or shutil.which("gimp")
    sources = {layer.source for case in CASES for layer in case.layers}
    if gimp is None:
        print("skipped: GIMP is not installed (Debian package gimp)")
        return 77
    if plugin is None or not plugin.is_file():
        print("skipped: the GIMP plug-in was not built (needs libgimp2.0-dev; LUMNEX_BUILD_GIMP)")
        return 77
    if not all(source.is_file() for source in sources):
        print(f"skipped: the real PNGs of lbreakout2-data and mirrormagic-data are missing under {GFX}, {ICONS}")
        return 77

    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        # GIMP finds PLUGIN_DIR/lumnex/lumnex; its own user folder is made afresh under work.
        rc = work / "gimprc"
        rc.write_text(f'(plug-in-path "{plugin.parent.parent}:${{gimp_plug_in_dir}}/plug-ins")\n')
        script = EXPORT_RAW + "\n".join(case_script(case, work) for case in CASES) + "\n(gimp-quit 0)\n"
        env = {"GIMP2_DIRECTORY": str(work / "gimp"), "HOME": str(work), "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        start = time.monotonic()
        run = subprocess.run([gimp, "-i", "-n", "-d", "-f", "--gimprc", str(rc), "-b", "-"], input=script, text=True,
                             capture_output=True, env=env, timeout=600)
        print(f"gimp: {time.monotonic() - start:.1f} s for {len(CASES)} images")
        for case in CASES:
            report = work / f"{case.name}.txt"
            if not report.is_file():
                failures.append(f"{case.name}: the script did not finish\n{run.stdout}\n{run.stderr}")
                continue
            failures += check_case(case, report.read_text().splitlines(), work, program)
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(CASES) - len({f.split(':')[0] for f in failures})} of {len(CASES)} images as the program makes them")
    return 1 if failures else 0


def check_case(case, report, work, program):
    outcome, canvas, offsets = report[0], report[1], report[2:]
    problems = []
    grows = not case.refused
    width, height = Image.open(case.layers[0].source).size
    factor = case.scale if grows and case.procedure == "image" else 1
    if outcome != ("refused" if case.refused else "done"):
        problems.append(f"the call was {outcome}")
    if canvas != f"({width * factor} {height * factor})":
        problems.append(f"canvas {canvas}, not {width * factor}x{height * factor}")
    for i, layer in enumerate(case.layers):
        magnified = grows and (case.procedure == "image" or i == case.active)
        if magnified:
            expected_png = magnified_by_program(program, layer.source, case, work)
            where = (layer.x * case.scale, layer.y * case.scale) if case.procedure == "image" else (layer.x, layer.y)
        else:
            expected_png, where = layer.source, (layer.x, layer.y)
        expected = pixels(expected_png)
        got = pixels(work / f"{case.name}-{i}.png")
        if got[1] != expected[1] or got[2] != expected[2]:
            problems.append(f"layer {i}: size {got[1]} alpha {got[2]}, not {expected[1]} alpha {expected[2]}")
        elif got[0] != expected[0]:
            differ = sum(a != b for a, b in zip(got[0], expected[0]))
            problems.append(f"layer {i} ({layer.source.name}): {differ} bytes differ from {expected_png.name}")
        if offsets[i] != f"({where[0]} {where[1]})":
            problems.append(f"layer {i}: offsets {offsets[i]}, not {where}")
    for k, mask in enumerate(case.masks):
        before = work / f"{case.name}-m{k}-before.png"
        mask_grows = grows and (case.procedure == "image" or "get-mask" in mask)
        expected_png = magnified_by_program(program, before, case, work, alpha="plain") if mask_grows else before
        after = work / f"{case.name}-m{k}.png"
        if pixels(after) != pixels(expected_png):
            problems.append(f"{'mask' if 'get-mask' in mask else 'selection'}: not as the program makes it")
    return [f"{case.name}: {p}" for p in problems]


if __name__ == "__main__":
    sys.exit(main())
