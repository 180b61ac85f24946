#!/usr/bin/python3
"""A viewer's check: Chromium decodes the program's animated output as it decodes the input.

Usage: chromium_viewer_test.py LUMNEX FIXTURE_WRITER

Skipped (exit status 77) when no chromium program is found: CI does not install it. Headless
Chromium decodes each input and its output with WebCodecs' ImageDecoder, which composites every
frame as the browser shows it. Then, for each frame, the output frame must equal the program's
output for Chromium's input frame saved as a still: exactly where Chromium's pixels are opaque
or fully transparent, and where they are partly transparent within 3 levels a channel plus what
premultiplied alpha loses (255 / alpha), since Chromium keeps pixels premultiplied and blends
with its own rounding. The frame counts, the durations and the repetition counts must be equal:
the last checks that a GIF's loop count becomes the plays a browser gives it.
"""
import base64
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

from PIL import Image

LUMNEX = None
FIXTURE_WRITER = None
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")

FIXTURES = [
    "apng_every_op.png",
    "apng_hidden_default.png",
    "apng_translucent_over.png",
    "gif_every_disposal.gif",
    "gif_opaque_once.gif",
    "gif_small_screen.gif",
]

PAGE = """<html><body><script>
const names = %s;
function base64(array) {
  let text = '';
  for (let i = 0; i < array.length; i += 0x8000) text += String.fromCharCode.apply(null, array.subarray(i, i + 0x8000));
  return btoa(text);
}
(async () => {
  const result = {};
  try {
    for (const name of names) {
      const data = new Uint8Array(await (await fetch('/file/' + name)).arrayBuffer());
      const decoder = new ImageDecoder({data: data, type: name.endsWith('.gif') ? 'image/gif' : 'image/png',
                                        premultiplyAlpha: 'none', colorSpaceConversion: 'none'});
      await decoder.tracks.ready;
      const track = decoder.tracks.selectedTrack;
      const frames = [];
      for (let i = 0; i < track.frameCount; i++) {
        const image = (await decoder.decode({frameIndex: i})).image;
        const pixels = new Uint8Array(image.allocationSize({format: 'RGBA'}));
        await image.copyTo(pixels, {format: 'RGBA'});
        frames.push({width: image.codedWidth, height: image.codedHeight, duration: image.duration,
                     pixels: base64(pixels)});
        image.close();
      }
      result[name] = {repetition: String(track.repetitionCount), frames: frames};
    }
  } catch (error) {
    result.error = String(error);
  }
  await fetch('/result', {method: 'POST', body: JSON.stringify(result)});
})();
</script></body></html>
"""


def run_lumnex(args):
    result = subprocess.run([LUMNEX, "-q"] + args, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("lumnex %s: exit %d: %s" % (" ".join(args), result.returncode, result.stderr))


def decoded_by_chromium(folder, paths):
    """Serves a page and the files on 127.0.0.1 (a secure context, as WebCodecs needs) and waits
    for headless Chromium to post back what it decoded."""
    names = [os.path.basename(path) for path in paths]
    received, done = {}, threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path == "/page.html":
                body, kind = (PAGE % json.dumps(names)).encode(), "text/html"
            elif self.path.startswith("/file/") and self.path[6:] in names:
                with open(os.path.join(folder, self.path[6:]), "rb") as f:
                    body, kind = f.read(), "application/octet-stream"
            else:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            received.update(json.loads(self.rfile.read(int(self.headers["Content-Length"]))))
            self.send_response(204)
            self.end_headers()
            done.set()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = os.path.join(folder, "profile")
    browser = subprocess.Popen([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--user-data-dir=" + profile, "--remote-debugging-port=0",
                                "http://127.0.0.1:%d/page.html" % server.server_address[1]],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        finished = done.wait(timeout=300)
    finally:
        browser.terminate()
        browser.wait()
        server.shutdown()
        server.server_close()
    if not finished:
        raise AssertionError("Chromium did not post its results")
    if "error" in received:
        raise AssertionError("Chromium: " + received["error"])
    return received


def frame_image(frame):
    return Image.frombytes("RGBA", (frame["width"], frame["height"]), base64.b64decode(frame["pixels"]))


def first_difference(want, got):
    """The first pixel where got is not want: exact unless want is partly transparent."""
    for i, (a, b) in enumerate(zip(want.getdata(), got.getdata())):
        if a[3] == 0 and b[3] == 0:
            continue
        exact = a[3] == 255 or a[3] == 0
        tolerance = 0 if exact else 3 + 255 // a[3]
        if max(abs(x - y) for x, y in zip(a, b)) > tolerance:
            return "pixel %d: want %s, got %s" % (i, a, b)
    return None


@unittest.skipIf(CHROMIUM is None, "no chromium program")
class ChromiumShowsWhatTheProgramMeant(unittest.TestCase):
    def test_each_output_frame_is_the_magnified_input_frame_as_chromium_shows_them(self):
        with tempfile.TemporaryDirectory(prefix="lumnex-chromium-") as folder:
            subprocess.run([FIXTURE_WRITER, folder], check=True)
            outputs = []
            for fixture in FIXTURES:
                output = os.path.join(folder, "out-" + os.path.splitext(fixture)[0] + ".png")
                run_lumnex([os.path.join(folder, fixture), output])
                outputs.append(output)
            decoded = decoded_by_chromium(folder, [os.path.join(folder, f) for f in FIXTURES] + outputs)
            for fixture, output in zip(FIXTURES, outputs):
                with self.subTest(fixture=fixture):
                    source, result = decoded[fixture], decoded[os.path.basename(output)]
                    self.assertEqual(source["repetition"], result["repetition"], "repetitions")
                    self.assertEqual(len(source["frames"]), len(result["frames"]), "frames")
                    for i, (frame, magnified) in enumerate(zip(source["frames"], result["frames"])):
                        self.assertEqual(frame["duration"], magnified["duration"], "frame %d duration" % i)
                        still, still_magnified = os.path.join(folder, "still.png"), os.path.join(folder, "still-4x.png")
                        frame_image(frame).save(still)
                        run_lumnex(["--overwrite", still, still_magnified])
                        with Image.open(still_magnified) as want:
                            difference = first_difference(want.convert("RGBA"), frame_image(magnified))
                        self.assertIsNone(difference, "frame %d" % i)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    LUMNEX, FIXTURE_WRITER = sys.argv[1], sys.argv[2]
    if CHROMIUM is None:
        print("chromium_viewer_test: no chromium program; skipped")
        sys.exit(77)  # CTest's SKIP_RETURN_CODE
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
