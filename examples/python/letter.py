"""The shipped example from Python: the hologram of examples/letter.bmp with
the set-up of examples/letter.toml, its reconstruction at the focus, and a
figure of the three side by side.

    PYTHONPATH=build/test/python /usr/bin/python3 examples/python/letter.py [figure.png]

The hologram is the command line's, bit for bit: write_hologram below writes
the file tessarine-cli --setup letter.toml writes.
"""

import pathlib
import sys

import matplotlib

matplotlib.use("Agg")  # a file, no window
import matplotlib.pyplot as plt
import numpy as np

import tessarine

examples = pathlib.Path(__file__).resolve().parent.parent
figure_name = sys.argv[1] if len(sys.argv) > 1 else "letter-figure.png"

setup = tessarine.Setup.from_file(examples / "letter.toml")
picture = examples / setup.input
h = tessarine.hologram(picture, setup)  # the file's model
tessarine.write_hologram("letter-hologram.png", h, setup)  # the file's size
image = tessarine.reconstruct(h, setup)

# Every panel the same way: row 0 is the smallest y, drawn at the bottom
# (origin="lower"), the axes in mm. The picture's row j, from its top, is the
# object point at y = j / size_pixels, so with y up the letter stands on its
# head in all three, as it lies in the object plane.
fig, axes = plt.subplots(1, 3, figsize=(13, 4.6), constrained_layout=True)
mask = tessarine.object_points(picture)
cell = 1 / setup.size_pixels  # mm per picture pixel
axes[0].imshow(~mask, cmap="gray", origin="lower", interpolation="nearest",
               extent=(-cell / 2, (mask.shape[1] - 0.5) * cell, -cell / 2, (mask.shape[0] - 0.5) * cell))
axes[0].set_title(f"object: {picture.name}, {mask.sum()} points")
axes[1].imshow(h, cmap="gray", origin="lower", interpolation="nearest", extent=tessarine.extent(h, setup))
axes[1].set_title(f"hologram: {h.shape[1]} x {h.shape[0]} samples")
# The letter's corner of the window, as amplitude (the square root).
axes[2].imshow(np.sqrt(image.intensity), cmap="gray", origin="lower", interpolation="nearest",
               extent=tessarine.extent(image))
axes[2].set_xlim(-1, 7)
axes[2].set_ylim(-1, 7)
axes[2].set_title(f"reconstruction at z = {image.distance:g} mm (amplitude)")
for ax in axes:
    ax.set_xlabel("x, mm")
    ax.set_ylabel("y, mm")
fig.savefig(figure_name, dpi=80)
print(f"wrote letter-hologram.png and {figure_name}")
