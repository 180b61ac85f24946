#!/usr/bin/python3
"""The layers' dependency rule, read from every #include line of the sources.

Usage: include_rule.py ROOT            check the tree at ROOT; one line per broken pair, exit 1
       include_rule.py ROOT --probe    add a forbidden include of each kind to the tree, in memory,
                                       and exit 0 only when the check reports every one

The rule (docs/architecture.md):
- src/ is the library. It includes only its own headers, and no libpng, zlib or giflib header.
- imageio/ is the file engine: it includes its own headers and the library's public ones.
- Neither src/ nor imageio/ includes a header for arguments, folders or signals (<getopt.h>,
  <filesystem>, <dirent.h>, <csignal>, ...): that policy is the program's.
- cli/ is the program: its own headers, the engine's and the library's public ones; no libpng,
  zlib or giflib header (the engine owns the formats).
- extras/ are developer programs: their own headers, the engine's, the library's public ones.
- The program and extras name the engine's headers by their folder, "imageio/NAME.h", so that the
  layer shows in the include.
- bindings/, web/ and bench/ include the library's public headers (<lumnex/NAME.h>) and their own.
- tests/kernels/ is the one place outside src/ that sees the library's private headers.
- The other tests, fuzz/ and selfcheck/ may include anything.
- Intrinsics (their headers, and the _mm/__m vector names) appear only in src/x86/.

A quoted include is looked up beside the including file, then in the folders on the include path
of the project's targets, then as the one project file of that name; an angled <lumnex/NAME.h> is
the public header src/NAME.h. Comments are not read.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
SKIPPED_FOLDERS = {".git", "node_modules"}

# Folders whose headers are found by a quoted include from elsewhere (targets' include paths).
INCLUDE_ROOTS = [".", "src", "tests", "tests/model", "bench", "fuzz"]

# Path prefix -> layer; the longest prefix wins.
LAYER_OF_PREFIX = {
    "src/x86/": "library",
    "src/": "library",
    "imageio/": "engine",
    "cli/": "program",
    "extras/": "extras",
    "bindings/": "front end",
    "plugins/": "front end",
    "web/": "front end",
    "bench/": "front end",
    "tests/kernels/": "kernel tests",
    "tests/": "tests",
    "fuzz/": "tests",
    "selfcheck/": "tests",
}

# What a layer may include beside its own folder's files: "public" is the library's public headers.
MAY_INCLUDE = {
    "library": {"library"},
    "engine": {"public", "engine"},
    "program": {"public", "engine", "program"},
    "extras": {"public", "engine", "extras"},
    "front end": {"public"},
    "kernel tests": {"public", "library", "tests"},
    "tests": None,  # anything
}

PUBLIC_HEADERS = {"src/common.h", "src/hq4x.h", "src/lumnex.h"}
FORMAT_LIBRARY_HEADERS = {"png.h", "pngconf.h", "pnglibconf.h", "zlib.h", "zconf.h", "gif_lib.h"}
NO_FORMAT_LIBRARIES = {"library", "program"}
# Reading an open file (unistd.h, fcntl.h, sys/stat.h for its size) is the engine's; choosing
# which files, from arguments or folders, and reacting to signals are not.
POLICY_HEADERS = {"getopt.h", "filesystem", "dirent.h", "ftw.h", "glob.h", "fnmatch.h", "csignal", "signal.h"}
NO_POLICY = {"library", "engine"}
INTRINSIC_HEADER = re.compile(
    r"^(?:[a-z0-9]*intrin\.h|[a-z]mmintrin\.h|wasm_simd128\.h|arm_neon\.h|arm_sve\.h|cpuid\.h)$")
INTRINSIC_NAME = re.compile(r"\b(?:_mm\d*_\w+|__m(?:64|128|256|512)\w*)\b")
INTRINSICS_HOME = "src/x86/"
# Layers that must name the engine's headers with their folder.
ENGINE_BY_FOLDER = {"program", "extras"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.DOTALL)

# Breaks of the rule that other work in progress removes; each entry says why, and goes when that
# work lands (an entry that no longer excuses anything fails the check, so that it is deleted).
ALLOWED = set()


def layer_of(path):
    best = None
    for prefix, layer in LAYER_OF_PREFIX.items():
        if path.startswith(prefix) and (best is None or len(prefix) > len(best)):
            best = prefix
    return LAYER_OF_PREFIX[best] if best else None


def read_tree(root):
    files = {}
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = [s for s in subfolders if s not in SKIPPED_FOLDERS and not s.startswith("build")]
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                if layer_of(path):
                    with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                        files[path] = f.read()
    return files


def resolve(files, including, kind, name):
    """The project file an include names, or None for a system or third-party header."""
    if kind == "<":
        if name.startswith("lumnex/"):
            return "src/" + name[len("lumnex/"):]
        return None
    here = os.path.dirname(including)
    for folder in [here] + INCLUDE_ROOTS:
        candidate = os.path.normpath(os.path.join(folder, name)).replace(os.sep, "/")
        if candidate in files:
            return candidate
    # Not on any include path: still a project header when one file has that name, so that a
    # forbidden pair is named even before someone widens a target's include path to build it.
    named = [p for p in files if p.endswith("/" + name)]
    return named[0] if len(named) == 1 else None


def target_kind(path):
    if path in PUBLIC_HEADERS:
        return "public"
    return layer_of(path)


def violations(files):
    found = []
    for path, text in sorted(files.items()):
        layer = layer_of(path)
        allowed = MAY_INCLUDE[layer]
        code = COMMENT.sub("", text)
        for match in INCLUDE.finditer(code):
            kind, name = match.group(1), match.group(2).strip()
            base = name.rsplit("/", 1)[-1]
            if INTRINSIC_HEADER.match(base) and not path.startswith(INTRINSICS_HOME):
                found.append((path, "intrinsics", "includes <%s>: intrinsics live in src/x86/ only" % name))
                continue
            if layer in NO_FORMAT_LIBRARIES and base in FORMAT_LIBRARY_HEADERS:
                found.append((path, name, "includes <%s>: only the engine (imageio/) uses the format libraries" % name))
                continue
            if layer in NO_POLICY and kind == "<" and name in POLICY_HEADERS:
                found.append((path, name, "includes <%s>: arguments, folders and signals are the program's (cli/)" % name))
                continue
            target = resolve(files, path, kind, name)
            if target is None or allowed is None:
                continue
            if layer in ENGINE_BY_FOLDER and target_kind(target) == "engine" and name != target:
                found.append((path, target, 'includes "%s": name the engine\'s header as "%s"' % (name, target)))
                continue
            same_folder = os.path.dirname(target) == os.path.dirname(path)
            if same_folder or target_kind(target) in allowed or (
                    target_kind(target) == "public" and "library" in allowed):
                continue
            found.append((path, target, "includes %s: the %s may not see the %s" % (
                target, layer, "library's private headers" if target.startswith("src/") else target_kind(target))))
        if not path.startswith(INTRINSICS_HOME):
            name = INTRINSIC_NAME.search(code)
            if name:
                found.append((path, "intrinsics", "uses %s: intrinsics live in src/x86/ only" % name.group(0)))
    return found


def unexcused(found):
    return [v for v in found if (v[0], v[1]) not in ALLOWED]


# One forbidden include of each kind the rule names, and the file it is added to.
PROBES = [
    ("src/probe.cpp", '#include "magnify_file.h"\n'),       # the library sees the engine
    ("src/probe_png.cpp", "#include <png.h>\n"),            # a format library in the library
    ("imageio/probe.cpp", '#include "run_jobs.h"\n'),       # the engine sees the program (cli/)
    ("imageio/probe_private.cpp", '#include "simd_path.h"\n'),  # the engine sees the library's insides
    ("cli/probe.cpp", "#include <zlib.h>\n"),                # a format library in the program
    ("cli/probe_bare.cpp", '#include "file_formats.h"\n'),  # the engine's header by its bare name
    ("imageio/probe_policy.cpp", "#include <filesystem>\n"),  # file-system policy in the engine
    ("bench/probe.cpp", '#include "scan_path.h"\n'),        # a front end sees a private header
    ("bindings/python/src/probe.cpp", '#include "png_decoder.h"\n'),  # a binding sees the engine
    ("web/probe.cpp", "#include <immintrin.h>\n"),          # intrinsics outside src/x86/
    ("imageio/probe_simd.cpp", "static __m128i zero;\n"),   # intrinsics used without their header
]


def probe(files):
    baseline = set((v[0], v[1]) for v in unexcused(violations(files)))
    missed = []
    for path, line in PROBES:
        changed = dict(files)
        changed[path] = line
        caught = [v for v in unexcused(violations(changed)) if v[0] == path and (v[0], v[1]) not in baseline]
        print("%s %s: %s" % ("caught" if caught else "MISSED", path, line.strip()))
        if not caught:
            missed.append(path)
    return 1 if missed else 0


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] != "--probe"):
        sys.exit(__doc__)
    files = read_tree(sys.argv[1])
    if len(sys.argv) == 3:
        return probe(files)
    found = violations(files)
    broken = unexcused(found)
    for path, _, why in broken:
        print("%s: %s" % (path, why))
    stale = sorted(ALLOWED - set((v[0], v[1]) for v in found))
    for path, what in stale:
        print("%s: no longer includes %s: delete its entry from ALLOWED in %s" % (path, what, __file__))
    return 1 if broken or stale else 0


if __name__ == "__main__":
    sys.exit(main())
