"""The Python module against tessarine-cli and against the direct sum a
physicist writes in NumPy, side by side in one run (bench/python.sh runs it).

1. Call overhead: one scene of more than a second on one thread (the
   reference engine on the example's letter), through the module and through
   the CLI, alternately. The module's wall time minus its engine's seconds is
   the overhead of the call (the mask, the array, the threads around the run);
   the engine's seconds of both should agree within a few per cent.
2. Against NumPy: the example's letter (512 x 512 samples, 111 points) summed
   over a broadcast grid, one point at a time, with np.sin of k * d, against
   the module's fast engine on one thread and on all cores: samples x points
   per second, per core.

    bench/python.sh [rounds, default 7]
"""

import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

import numpy as np

import tessarine

CLI = os.environ["TESSARINE_CLI"]
EXAMPLES = pathlib.Path(os.environ["TESSARINE_SOURCE_DIR"]) / "examples"
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 7
setup = tessarine.Setup.from_file(EXAMPLES / "letter.toml")
picture = str(EXAMPLES / "letter.bmp")


def cli_seconds(engine, threads):
    output = os.path.join(os.environ.get("TMPDIR", "/tmp"), "tessarine-bench.png")
    args = [CLI, "--setup", str(EXAMPLES / "letter.toml"), "--engine", engine, "--output", output, "--json"]
    if threads:
        args += ["--threads", str(threads)]
    run = subprocess.run(args, cwd=EXAMPLES, capture_output=True, text=True, check=True)
    return json.loads(run.stdout)["seconds"]


def module_run(engine, threads):
    started = time.perf_counter()
    _, info = tessarine.hologram(picture, setup, engine=engine, threads=threads, summary=True)
    return time.perf_counter() - started, info["seconds"]


print(f"CPU: {open('/proc/cpuinfo').read().split('model name')[1].split(':')[1].splitlines()[0].strip()}, "
      f"{os.cpu_count()} threads; {ROUNDS} alternating rounds, medians")

# 1. The call's overhead, on a run of more than a second.
walls, module_engine, cli_engine = [], [], []
for _ in range(ROUNDS):
    wall, seconds = module_run("reference", 1)
    walls.append(wall)
    module_engine.append(seconds)
    cli_engine.append(cli_seconds("reference", 0))
overheads = [w - s for w, s in zip(walls, module_engine)]
m_engine, c_engine = statistics.median(module_engine), statistics.median(cli_engine)
print(f"reference engine, one thread: module {m_engine:.3f} s, CLI {c_engine:.3f} s "
      f"(module / CLI {m_engine / c_engine:.3f}); call overhead {statistics.median(overheads) * 1e3:.3f} ms "
      f"(largest {max(overheads) * 1e3:.3f} ms)")


# 2. The direct sum in NumPy, as a physicist writes it: the grid as the
# program forms it (repeated addition), a broadcast over it, a loop over the
# object points.
def numpy_hologram(setup, mask):
    xs, x = [], setup.xmin
    while x < setup.xmax:
        xs.append(x)
        x = x + setup.delta
    ys, y = [], setup.ymin
    while y < setup.ymax:
        ys.append(y)
        y = y + setup.delta
    X, Y = np.meshgrid(np.array(xs), np.array(ys))  # [r, c]
    k = 2 * 3.1415 / setup.length_wave
    field = np.zeros(X.shape)
    for j, i in zip(*np.nonzero(mask)):
        xo, yo = i / setup.size_pixels, j / setup.size_pixels
        d = np.sqrt((xo - X) ** 2 + (yo - Y) ** 2 + setup.focus ** 2)
        field += np.sin(k * d)
    return field > 0


def against_numpy(name, mask, setup):
    numpy_times, fast_one, fast_all = [], [], []
    for _ in range(ROUNDS):
        started = time.perf_counter()
        direct = numpy_hologram(setup, mask)
        numpy_times.append(time.perf_counter() - started)
        for runs, threads in ((fast_one, 1), (fast_all, None)):
            started = time.perf_counter()
            tessarine.hologram(mask, setup, threads=threads)
            runs.append(time.perf_counter() - started)
    h = tessarine.hologram(mask, setup)
    terms = h.size * int(mask.sum())
    agree = float(np.mean(direct == h))
    n, one, every = statistics.median(numpy_times), statistics.median(fast_one), statistics.median(fast_all)
    cores = os.cpu_count()
    print(f"{name}, {terms:.3g} terms: NumPy {n:.3f} s ({terms / n / 1e6:.0f} M terms/s on one core); module, "
          f"fast engine, one thread {one * 1e3:.1f} ms ({n / one:.0f}x per core), all {cores} threads "
          f"{every * 1e3:.1f} ms ({n / every:.0f}x in all); NumPy's signs agree with the program's on "
          f"{agree * 100:.3f}% of the samples")


against_numpy("the example's letter (111 points, 512 x 512 samples)", tessarine.object_points(picture), setup)
# Points spread over 50 mm, too wide for the separable product: the tile
# product and the exact phase do the work.
rng = np.random.default_rng(20261220)
scattered = np.zeros((200, 200), dtype=bool)
scattered.flat[rng.choice(scattered.size, 400, replace=False)] = True
against_numpy("400 points scattered over 50 x 50 mm (512 x 512 samples)", scattered, setup)
