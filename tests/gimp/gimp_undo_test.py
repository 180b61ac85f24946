"""The GIMP plug-in's undo step and dialog, in GIMP's own window on a virtual display.

Usage: gimp_undo_test.py LUMNEX PLUGIN

GIMP 2.10's PDB has no undo, so this starts GIMP with its interface on Xvfb, magnifies a
two-layer image made from real PNGs (lbreakout2-data, mirrormagic-data) through the PDB, presses
Ctrl+Z once in the image's window with xdotool and checks, through Script-Fu's server, that the
canvas, every layer's pixels and offsets are the original's. Then it runs the procedure
interactively and presses OK in its dialog, which must come up with the settings of the run
before (wrap, plain), and checks the result against the program's for those. Exits 77 (skipped,
one line saying why) where GIMP, the plug-in, Xvfb, xdotool or the game data is missing."""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from PIL import Image

GFX = Path("/usr/share/games/lbreakout2/gfx")
ICONS = Path("/usr/share/games/mirrormagic/graphics")
BASE, SPRITE = GFX / "Moiree/back3.png", ICONS / "gfx_classic/icons/icon.png"
SPRITE_AT = (7, 11)
# Generous: a loaded 2-core machine starts GIMP's interface in tens of seconds.
PATIENCE = 180


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


IDS = {}


def script_fu(port, command):
    """Runs one command on Script-Fu's server, img, l0 and l1 standing for the test's image and
    layers; returns its printed result."""
    for name, number in IDS.items():
        command = command.replace(f" {name} ", f" {number} ").replace(f" {name})", f" {number})")
    body = command.encode()
    with socket.create_connection(("127.0.0.1", port), timeout=PATIENCE) as s:
        s.sendall(b"G" + struct.pack(">H", len(body)) + body)
        head = b""
        while len(head) < 4:
            head += s.recv(4 - len(head))
        size = struct.unpack(">H", head[2:4])[0]
        data = b""
        while len(data) < size:
            data += s.recv(size - len(data))
    if head[1] != 0:
        raise RuntimeError(f"Script-Fu: {command}: {data.decode()}")
    return data.decode()


def wait_for(what, check):
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.5)
    raise RuntimeError(f"gave up waiting for {what}")


def reachable(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


def state(port, work, tag):
    """The canvas, and each layer's offsets and exported pixels."""
    canvas = script_fu(port, "(list (car (gimp-image-width img)) (car (gimp-image-height img)))")
    layers = []
    for i, layer in enumerate(("l0", "l1")):
        png = work / f"{tag}-{i}.png"
        script_fu(port, f'(file-png-save2 RUN-NONINTERACTIVE img {layer} "{png}" "out" 0 1 0 0 0 0 0 0 1)')
        image = Image.open(png)
        layers.append((script_fu(port, f"(gimp-drawable-offsets {layer})"), image.size, image.convert("RGBA").tobytes()))
    return canvas, layers


def start_xvfb():
    """Xvfb on a display number of its own choosing; tried again if it ends before saying which."""
    for _ in range(5):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten",
                                 "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as answer:
            number = answer.readline().strip()
        if number:
            return xvfb, ":" + number
        xvfb.wait(30)
    raise SystemExit("FAIL Xvfb did not start")


def main():
    program, plugin = Path(sys.argv[1]), Path(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else None
    gimp = shutil.which("gimp")
    for tool, package in ((gimp, "gimp"), (shutil.which("Xvfb"), "xvfb"), (shutil.which("xdotool"), "xdotool")):
        if tool is None:
            print(f"skipped: needs Debian's {package}")
            return 77
    if plugin is None or not plugin.is_file():
        print("skipped: the GIMP plug-in was not built (needs libgimp2.0-dev; LUMNEX_BUILD_GIMP)")
        return 77
    if not (BASE.is_file() and SPRITE.is_file()):
        print("skipped: the real PNGs of lbreakout2-data and mirrormagic-data are missing")
        return 77

    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        xvfb, display = start_xvfb()
        env = {"DISPLAY": display, "GIMP2_DIRECTORY": str(work / "gimp"), "HOME": str(work), "PATH": "/usr/bin:/bin",
               "LANG": "C.UTF-8"}
        port = free_port()
        rc = work / "gimprc"
        rc.write_text(f'(plug-in-path "{plugin.parent.parent}:${{gimp_plug_in_dir}}/plug-ins")\n')
        # The server is another interpreter: the image's and layers' numbers go through a file.
        ids_file = work / "ids.txt"
        script = f"""
(define img (car (gimp-file-load RUN-NONINTERACTIVE "{BASE}" "in")))
(define l0 (aref (cadr (gimp-image-get-layers img)) 0))
(define l1 (car (gimp-file-load-layer RUN-NONINTERACTIVE img "{SPRITE}")))
(gimp-image-insert-layer img l1 0 -1)
(gimp-layer-set-offsets l1 {SPRITE_AT[0]} {SPRITE_AT[1]})
(gimp-image-clean-all img)
(gimp-display-new img)
(let ((port (open-output-file "{ids_file}"))) (display (list img l0 l1) port) (close-output-port port))
(plug-in-script-fu-server RUN-NONINTERACTIVE "127.0.0.1" {port} "{work / 'server.log'}")
"""
        log = open(work / "gimp.log", "w")
        gui = subprocess.Popen([gimp, "-n", "-d", "-f", "-s", "--gimprc", str(rc), "-b", "-"], stdin=subprocess.PIPE,
                               stdout=log, stderr=subprocess.STDOUT, env=env, text=True, start_new_session=True)
        gui.stdin.write(script)
        gui.stdin.close()
        failures = []
        try:
            wait_for("Script-Fu's server", lambda: reachable(port))
            IDS.update(zip(("img", "l0", "l1"), ids_file.read_text().strip("()\n").split()))
            original = state(port, work, "original")

            script_fu(port, "(plug-in-lumnex-image RUN-NONINTERACTIVE img l1 1 0 4 0 0)")
            magnified = state(port, work, "magnified")
            width, height = map(int, original[0].strip("()").split())
            if magnified[0] != f"({width * 4} {height * 4})":
                failures.append(f"the canvas is {magnified[0]} after the procedure, not 4 times {original[0]}")
            window = wait_for("the image window", lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", "back3"], env=env, capture_output=True, text=True).stdout.split())
            subprocess.run(["xdotool", "windowfocus", "--sync", window[0], "key", "ctrl+z"], env=env,
                           capture_output=True)
            # Whatever the first undo step brings back must be the whole original.
            undone = wait_for("an undo", lambda: (lambda now: now if now != magnified else None)(
                state(port, work, "undone")))
            if undone[0] != original[0]:
                failures.append(f"the canvas is {undone[0]} after one undo, not {original[0]}")
            for i, (got, want) in enumerate(zip(undone[1], original[1])):
                if got != want:
                    failures.append(f"layer {i} after one undo: offsets {got[0]}, size {got[1]}, "
                                    f"not offsets {want[0]}, size {want[1]}" if got[:2] != want[:2] else
                                    f"layer {i} after one undo: other pixels than before")

            # The dialog, with the last run's settings; OK, and the result is the program's.
            result = {}
            call = threading.Thread(target=lambda: result.setdefault(
                "reply", script_fu(port, "(plug-in-lumnex-image RUN-INTERACTIVE img l1 0 1 4 0 0)")))
            call.start()
            dialog = wait_for("the dialog", lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", "Magnify the image"], env=env, capture_output=True,
                text=True).stdout.split())
            # A key pressed before the dialog takes input is lost: pressed again until it closes.
            deadline = time.monotonic() + PATIENCE
            while call.is_alive() and time.monotonic() < deadline:
                subprocess.run(["xdotool", "windowfocus", "--sync", dialog[0], "key", "alt+o"], env=env,
                               capture_output=True)
                call.join(2)
            if call.is_alive():
                raise RuntimeError("the dialog did not close on OK")
            after_dialog = state(port, work, "dialog")
            for i, (source, at) in enumerate(((BASE, (0, 0)), (SPRITE, SPRITE_AT))):
                expected = work / f"program-{i}.png"
                subprocess.run([str(program), "-q", "--edge", "wrap", "--alpha", "plain", str(source), str(expected)],
                               check=True)
                want = Image.open(expected)
                got = after_dialog[1][i]
                if got[0] != f"({at[0] * 4} {at[1] * 4})" or got[2] != want.convert("RGBA").tobytes():
                    failures.append(f"layer {i} after the dialog's OK: not the program's --edge wrap --alpha plain "
                                    f"(the last run's settings) at offsets {at[0] * 4}, {at[1] * 4}")
        except RuntimeError as error:
            log.flush()
            failures.append(f"{error}; GIMP {'ended' if gui.poll() is not None else 'runs'}, its output:\n"
                            + (work / "gimp.log").read_text()[-3000:])
        finally:
            if gui.poll() is None:
                os.killpg(gui.pid, signal.SIGTERM)
            gui.wait(30)
            xvfb.terminate()
            xvfb.wait(30)
    for failure in failures:
        print("FAIL", failure)
    if not failures:
        print("one undo restored the canvas and both layers; the dialog came up with the last run's settings")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
