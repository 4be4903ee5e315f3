"""tessarine: binary phase computer-generated holograms, from Python.

This is the program's own engine, not a re-implementation: the same texts
give the same bits as the command line ``tessarine-cli`` and the dialog.

Every pure black pixel of a picture (or every nonzero element of a mask
array) is an object point. The hologram plane is sampled on a grid; at each
sample the complex field of all object points is summed (point sources, the
"pixels" model, or small square apertures, the "rectangle" model), and the
sample is white where the phase of the sum is positive.

    >>> import tessarine
    >>> setup = tessarine.Setup.from_file("examples/letter.toml")
    >>> h = tessarine.hologram("examples/letter.bmp", setup)
    >>> h.shape                      # (rows, columns) of the grid
    (512, 512)
    >>> tessarine.write_hologram("letter.png", h, setup, size="512x512")
    >>> image = tessarine.reconstruct(h, setup)

Arrays: a hologram is a NumPy array of booleans (True = white), element
[r, c] the sample at (x_c, y_r), so that row 0 is y = ymin, the bottom row
of the BMP or PNG file; ``imshow(h, origin="lower", extent=extent(h,
setup))`` draws it with y up, as ``imshow(image.intensity, origin="lower",
extent=image.extent)`` draws a reconstruction. A mask (2-D bool, or integers
0 and 1) and a picture (``picture=``, or an H x W x 3 or x 4 uint8 array as
PIL and imageio give) are read as NumPy reads images: element [j, i] is
picture row j from the top and column i.

A set-up read from a file brings its model, template and size, which a call
that names none takes; an argument given wins.

Errors are raised with the command line's messages: ValueError for values
and files that hold the wrong thing, OSError for files that cannot be opened
or written, KeyboardInterrupt when Ctrl-C stops a run or a save (nothing is
written), MemoryError when the system has not the memory a run needs. What
the command line warns of (a set-up that makes the hologram all black, fewer
threads than asked for) is raised as a TessarineWarning.

File names are taken as open() takes them: str, bytes (the name's own
bytes) or os.PathLike; a name with a NUL in it is refused (ValueError).
"""

from __future__ import annotations

import dataclasses
import json
import numbers
import os
import sys
import warnings
from typing import Callable, Dict, Optional, Tuple, Union

import numpy as np

from . import _tessarine

__version__ = _tessarine.version
__all__ = [
    "TessarineWarning",
    "Setup",
    "Reconstruction",
    "hologram",
    "field",
    "to_image",
    "extent",
    "write_hologram",
    "read_picture",
    "object_points",
    "reconstruct",
    "read_setup",
    "plan",
]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# The set-up's numbers cross to the compiled core by name, as a
# SynthesisParameters; its fields are the field table's, in the table's order,
# and a test holds Setup's to them.
_FIELDS = _tessarine.SynthesisParameters.fields
_BUILT_IN = _tessarine.SynthesisParameters()


class TessarineWarning(UserWarning):
    """What the command line prints as a warning: the run goes ahead, but its result is likely not what was meant.

    For example, ``length_wave=0`` makes every term of a model NaN, so the
    hologram is all black. The same texts are in the ``warnings`` of a run's
    summary and of a ``Reconstruction``.
    """


def _warn(messages) -> None:
    for message in messages:
        warnings.warn(message, TessarineWarning, stacklevel=3)


def _number(name: str, value) -> float:
    """A number of the set-up as the double it is; texts go through Setup.from_texts."""
    if isinstance(value, (str, bytes)):
        text = value.decode(errors="replace") if isinstance(value, bytes) else str(value)
        raise TypeError(f"{name} = {value!r} is a text, and Setup takes numbers (int or float); give texts to "
                        f"Setup.from_texts({name}={text!r}), which reads them as the command line does")
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} = {value!r} ({type(value).__name__}) is not a number: give an int or a float")
    try:
        return float(value)
    except OverflowError:
        digits = str(value)
        raise ValueError(f"{name} = {digits[:20]}... ({len(digits)} digits): too large for a double") from None


@dataclasses.dataclass
class Setup:
    """The nine numbers of a run; the defaults are the program's built-in set-up.

    Every length is in millimetres:

    - ``focus``: the distance from the object plane to the hologram plane.
    - ``length_wave``: the wavelength.
    - ``beta``: the divisor of the rectangle kernel's amplitude (3 is recommended).
    - ``xmin``, ``xmax``, ``ymin``, ``ymax``: the grid runs from xmin by
      repeated addition of ``delta`` while below xmax (never xmin + n delta),
      and likewise in y.
    - ``delta``: the sampling step.
    - ``size_pixels``: pixels model, picture elements per mm; rectangle model,
      the side of each square.

    Keyword arguments are numbers (int, float, NumPy scalars; not bool or
    str), taken as the exact doubles they are. A run of the
    command line reads its numbers as texts, with the program's own decimal
    reader, which does not always give the nearest double: ``--length-wave
    0.00066`` is one unit in the last place below the float ``0.00066``. To
    get the command line's bits, give the same texts to ``Setup.from_texts``
    (or read a set-up file with ``Setup.from_file``).

    A set-up read from texts or a file keeps the texts in ``texts`` (a PNG
    hologram records them); one read from a file also keeps its ``input``,
    ``model``, ``template``, ``size``, ``threshold``, ``object``,
    ``random_phase``, ``levels`` and ``gray_map`` (the gray map file's name),
    or None where the file has none.
    """

    focus: float = _BUILT_IN.focus
    length_wave: float = _BUILT_IN.length_wave
    beta: float = _BUILT_IN.beta
    xmin: float = _BUILT_IN.xmin
    xmax: float = _BUILT_IN.xmax
    ymin: float = _BUILT_IN.ymin
    ymax: float = _BUILT_IN.ymax
    delta: float = _BUILT_IN.delta
    size_pixels: float = _BUILT_IN.size_pixels
    texts: Dict[str, str] = dataclasses.field(default_factory=dict, compare=False, repr=False)
    input: Optional[str] = dataclasses.field(default=None, compare=False)
    model: Optional[str] = dataclasses.field(default=None, compare=False)
    template: Optional[str] = dataclasses.field(default=None, compare=False)
    size: Optional[str] = dataclasses.field(default=None, compare=False)
    threshold: Optional[int] = dataclasses.field(default=None, compare=False)
    object: Optional[str] = dataclasses.field(default=None, compare=False)
    random_phase: Optional[int] = dataclasses.field(default=None, compare=False)
    levels: Optional[int] = dataclasses.field(default=None, compare=False)
    gray_map: Optional[str] = dataclasses.field(default=None, compare=False)

    def __setattr__(self, name, value):
        # Every assignment, the constructor's too, so that a number is never a text.
        if name in _FIELDS:
            value = _number(name, value)
        object.__setattr__(self, name, value)

    @classmethod
    def from_texts(cls, **texts: str) -> "Setup":
        """The set-up these texts make, read exactly as the dialog reads its fields.

        Keys are the Python names (``focus="2500"``, ``length_wave="0.00066"``);
        numbers not given keep their built-in values. A text that is not
        ``[-]digits[.digits]`` (``"1e3"``, ``"0,5"``), an empty one and one
        longer than 19 characters raise ValueError with the command line's
        message. ``Setup.from_texts(length_wave="0.00066").length_wave`` is one
        unit in the last place below ``0.00066``, as the command line reads it.
        """
        for key, text in texts.items():
            if not isinstance(text, str):
                raise TypeError(f"{key}: give the number as a text, e.g. {key}=\"{text}\"")
        return cls._of(_tessarine.read_texts(texts))

    @classmethod
    def from_file(cls, path: PathLike) -> "Setup":
        """The set-up of a TOML set-up file, as ``tessarine-cli --setup`` reads it.

        Its ``input`` and ``template`` are read from the set-up file's folder
        and kept as the resolved names (``work/s.toml`` naming ``pic.bmp``:
        ``work/pic.bmp``); an absolute name stays as it is.
        """
        return cls._of(_tessarine.read_setup_file(path))

    @classmethod
    def _of(cls, read) -> "Setup":
        return cls(**read.parameters.as_dict(), texts=dict(read.texts), input=read.input, model=read.model,
                   template=read.template, size=read.size, threshold=read.threshold, object=read.object,
                   random_phase=read.random_phase, levels=read.levels, gray_map=read.gray_map)

    def _parameters(self):
        """The nine numbers, by name, as the compiled core takes them."""
        return _tessarine.SynthesisParameters(**{name: getattr(self, name) for name in _FIELDS})


def _setup(setup: Optional[Setup]) -> Setup:
    if setup is None:
        return Setup()
    if not isinstance(setup, Setup):
        raise TypeError("setup must be a tessarine.Setup")
    return setup


def _model(model: Optional[str], chosen: Setup) -> str:
    """The model the call names, else the set-up's (a file's ``model``), else point sources."""
    if model is not None:
        return model
    return chosen.model if chosen.model is not None else "pixels"


def _is_file_name(value) -> bool:
    return isinstance(value, (str, bytes)) or hasattr(value, "__fspath__")


_BOTH_WAYS = ("say which it is: picture=image reads it as a picture (pure black, every colour 0, is an object "
              "point), and mask=(image == 0) or a bool array is a mask (True: an object point)")


def _describe(array: np.ndarray) -> str:
    return f"a {' x '.join(map(str, array.shape))} array of {array.dtype}"


def _given_threshold(threshold, chosen: Setup):
    """The call's threshold, else the set-up's (a set-up file's ``threshold``), else 0."""
    if threshold is not None:
        return threshold
    return chosen.threshold if chosen.threshold is not None else 0


def _given_object(object_kind, chosen: Setup) -> str:
    """The call's object, else the set-up's (a set-up file's ``object``), else "binary"."""
    given = object_kind if object_kind is not None else chosen.object
    given = given if given is not None else "binary"
    if given not in ("binary", "gray"):
        raise ValueError(f"object = {given!r}: give \"binary\" or \"gray\"")
    return given


def _given_random_phase(random_phase, chosen: Setup) -> Optional[int]:
    """The call's random-phase seed, else the set-up's, else None (phase 0); a whole number 0 to 2**64 - 1."""
    seed = random_phase if random_phase is not None else chosen.random_phase
    if seed is None:
        return None
    if isinstance(seed, bool) or not isinstance(seed, numbers.Integral):
        raise TypeError(f"random_phase = {seed!r}: give a seed, a whole number 0 to {2**64 - 1}, or None")
    if not 0 <= int(seed) < 2**64:
        raise ValueError(f"random_phase = {seed!r}: give a seed, a whole number 0 to {2**64 - 1}, or None")
    return int(seed)


def _object_threshold(object_kind: str, threshold: int) -> None:
    if object_kind == "gray" and threshold != 0:
        raise ValueError(f"threshold = {threshold} does not go with object=\"gray\": a grey object takes every "
                         "pixel that is not white, with its luminance as its amplitude, so no threshold picks its "
                         "points")


def _given_levels(levels, gray_map, chosen: Setup):
    """The call's levels and gray map, else the set-up's (a set-up file's ``levels`` and ``gray-map``), each alone."""
    return (levels if levels is not None else chosen.levels, gray_map if gray_map is not None else chosen.gray_map)


def _threshold(threshold) -> int:
    if isinstance(threshold, bool) or not isinstance(threshold, int):
        raise TypeError(f"threshold = {threshold!r}: give a whole number 0 to 255")
    if not 0 <= threshold <= 255:
        raise ValueError(f"threshold = {threshold!r}: give a whole number 0 to 255")
    return threshold


def _colours(picture) -> np.ndarray:
    """A picture given as an array, as rows x columns x colours (gray, or red, green and blue), alpha dropped."""
    array = np.asarray(picture)
    if array.dtype.kind not in "biuf":
        raise TypeError(f"picture: {_describe(array)}; a picture holds numbers (gray, RGB or RGBA)")
    if array.ndim == 2:  # gray, or PIL's mode "1" (False: black)
        return array[:, :, np.newaxis]
    if array.ndim == 3 and array.shape[2] in (1, 2):  # gray, gray and alpha
        return array[:, :, :1]
    if array.ndim == 3 and array.shape[2] in (3, 4):  # RGB, RGBA
        return array[:, :, :3]
    raise ValueError(f"picture: {_describe(array)}; a picture is rows x columns, gray, or rows x columns x 3 (RGB) "
                     f"or x 4 (RGBA)")


def _picture_points(picture, threshold: int = 0, counts: Optional[list] = None) -> np.ndarray:
    """The object points of a picture given as an array, as a run finds them in the same picture read from a file.

    [j, i] is row j from the top, as NumPy, PIL and imageio give pictures. A
    pixel is an object point when every colour of it is at most ``threshold``
    (0: pure black); alpha is ignored, as the picture reader ignores it.
    ``counts``, when given, receives the object points and the dark pixels
    (every colour at most 127) left out, which a run warns of.
    """
    colours = _colours(picture)
    points = np.all(colours == 0, axis=2) if threshold == 0 else np.all((colours >= 0) & (colours <= threshold), axis=2)
    if counts is not None:
        dark = np.all((colours >= 0) & (colours <= _tessarine.dark_level), axis=2)
        counts[:] = [int(np.count_nonzero(points)), int(np.count_nonzero(dark & ~points))]
    return points


def _picture_amplitudes(picture) -> np.ndarray:
    """A grey object's amplitudes of a picture given as an array, as a run finds them in the same picture's file.

    a = 1 - Y / 255 with Y = (299 R + 587 G + 114 B) / 1000, the numerator an
    integer and the rest in float64 exactly as the compiled core forms it, so
    white is 0 (no object point) and pure black 1. A gray picture is its own
    red, green and blue; True of a bool picture (PIL's mode "1") is white.
    """
    colours = _colours(picture)
    if colours.dtype == np.bool_:
        colours = np.where(colours, 255, 0)
    if colours.dtype.kind not in "iu" or colours.size and (colours.min() < 0 or colours.max() > 255):
        raise ValueError(f"picture: {_describe(np.asarray(picture))}; a grey object's picture holds whole numbers "
                         f"0 to 255 (uint8)")
    colours = colours.astype(np.int64)
    if colours.shape[2] == 1:
        colours = np.repeat(colours, 3, axis=2)
    weighted = 299 * colours[:, :, 0] + 587 * colours[:, :, 1] + 114 * colours[:, :, 2]
    return 1.0 - (weighted / 1000.0) / 255.0


def _amplitude_map(array: np.ndarray) -> np.ndarray:
    """A float mask: the amplitude of each pixel's object point, in [0, 1] (0: none)."""
    if array.ndim != 2:
        raise ValueError(f"mask: {_describe(array)}; an amplitude map is 2-D (rows, columns)")
    if np.isnan(array).any():
        raise ValueError("mask: the amplitude map holds NaN; it holds amplitudes 0 to 1 (0: no object point)")
    if array.size and (array.min() < 0 or array.max() > 1):
        raise ValueError(f"mask: the amplitude map holds values from {array.min()} to {array.max()}; it holds "
                         "amplitudes 0 to 1 (0: no object point); a picture of floats is no amplitude map: "
                         "picture=image.astype(np.uint8) reads it as a picture, and mask=(image == 0) as a mask")
    return array


def _object_source(mask, picture, threshold: int = 0, counts: Optional[list] = None, object_kind: str = "binary"):
    """What the compiled core scans for object points: a file name, a mask array (nonzero: an object point), or
    an amplitude map (floats 0 to 1: a grey object)."""
    if picture is not None:
        if mask is not None:
            raise TypeError("give a mask or a picture, not both")
        if _is_file_name(picture):
            return picture
        return _picture_amplitudes(picture) if object_kind == "gray" else _picture_points(picture, threshold, counts)
    if mask is None:
        raise TypeError("give a mask (a picture file, or a bool array: True for an object point) or picture=")
    if _is_file_name(mask):
        return mask
    array = np.asarray(mask)
    if array.dtype.kind == "f":
        return _amplitude_map(array)
    if array.ndim == 2 and array.dtype == np.bool_:
        return array
    # Integers that are only 0 and 1 say what they are; 0 and 255 could be a gray picture as well as a mask.
    if array.ndim == 2 and array.dtype.kind in "iu" and np.all((array == 0) | (array == 1)):
        return array
    if array.ndim == 3 and array.dtype == np.uint8 and array.shape[2] in (3, 4):  # as PIL and imageio give a picture
        return _picture_amplitudes(array) if object_kind == "gray" else _picture_points(array, threshold, counts)
    raise TypeError(f"mask: {_describe(array)} could be a picture or a mask; {_BOTH_WAYS}")


class _TextBar:
    """A one-line bar on stderr, for progress=True where tqdm is not installed."""

    def __init__(self, total: int):
        self.total = total
        self.done = 0
        self.shown = -1

    def update(self, n: int = 1) -> None:
        self.done += n
        filled = 40 * self.done // max(self.total, 1)
        if filled != self.shown or self.done == self.total:
            self.shown = filled
            sys.stderr.write(f"\r|{'#' * filled}{' ' * (40 - filled)}| {self.done}/{self.total}")
            sys.stderr.flush()

    def close(self) -> None:
        if self.shown >= 0:
            sys.stderr.write("\n")
            sys.stderr.flush()


class _ProgressBar:
    """progress=True: a tqdm bar when tqdm can be imported, else a plain one; made at the first tick."""

    def __init__(self):
        self.bar = None

    def __call__(self, done: int, total: int) -> None:
        if self.bar is None:
            try:
                from tqdm import tqdm
            except ImportError:
                self.bar = _TextBar(total)
            else:
                self.bar = tqdm(total=total, desc="hologram", unit="tick")
        self.bar.update(1)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def _threads(threads: Optional[int]) -> int:
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 1:
        raise ValueError(f"threads = {threads!r}: give a whole number from 1, or None for one per CPU the process may run on")
    return threads


def hologram(mask=None, setup: Optional[Setup] = None, model: Optional[str] = None, engine: str = "fast",
             threads: Optional[int] = None, progress: Union[bool, Callable[[int, int], None], None] = None,
             summary: bool = False, picture=None, threshold: Optional[int] = None, object: Optional[str] = None,
             random_phase: Optional[int] = None, levels: Optional[int] = None, gray_map=None):
    """The hologram of a picture: a NumPy array of booleans, True for white.

    ``mask`` is a picture's file name (BMP or PNG: its pure black pixels are
    the object points) or a mask array: 2-D booleans, or 2-D integers that
    are only 0 and 1, True (1) for an object point, element [j, i] picture row
    j from the top and column i, at most 1000 x 1000; any layout (slices,
    transposes) is read in place. An H x W x 3 or x 4 array of uint8, as PIL
    and imageio give a picture (``np.asarray(Image.open(f))``), is read as
    that picture. Any other array (a gray picture of 0 to 255, floats) could
    be either and is refused with TypeError: give it as ``picture=image``
    (a picture: pure black, every colour 0, is an object point, alpha is
    ignored, as in a file) or as ``mask=(image == 0)``.

    The result has the grid's shape (rows, columns); element [r, c] is the
    sample at (x_c, y_r), so row 0 is y = ymin, the bottom row of a hologram
    file. ``model`` is "pixels" (point sources) or "rectangle" (square
    apertures); None takes the set-up's (a set-up file's ``model``), and
    "pixels" when it has none. ``engine`` "fast" or "reference" (both give the
    same bits); ``threads`` the fast engine's threads (None: one per CPU the
    process may run on, its affinity mask: under ``taskset`` or a cpuset,
    fewer than the machine has).

    ``progress(done, total)`` is called on the calling thread once per
    progress tick, the ticks the command line's bar counts; ``progress=True``
    shows a tqdm bar (a plain one on stderr where tqdm is not installed). The computation
    runs without the GIL; Ctrl-C stops it between columns and raises
    KeyboardInterrupt. With ``summary=True`` the result is ``(array, dict)``,
    the dict holding the run's summary as the command line's ``--json`` does.
    The command line's warnings for the run are raised as TessarineWarning
    and listed in the summary's ``warnings``.

    ``threshold`` (0 to 255, as ``--threshold``): a picture's pixels whose
    red, green and blue are all at most it are object points; None takes the
    set-up's (a set-up file's ``threshold``), and 0, only pure black, when it
    has none. A picture with dark pixels (every colour at most 127) that are
    not object points is warned of, with the counts.

    ``object`` (as ``--object``): "binary", the rule above, or "gray": every
    pixel of a picture (file or array) that is not white is an object point of
    amplitude 1 - Y/255, Y = (299 R + 587 G + 114 B) / 1000 its luminance
    (no ``threshold`` then); None takes the set-up's, else "binary". A 2-D
    float array as ``mask`` is an amplitude map whatever ``object`` says:
    element [j, i] is that pixel's amplitude, 0 to 1 (0: no point); NaN or a
    value outside [0, 1] raises ValueError. A black-and-white picture gives
    the same hologram either way.

    ``random_phase`` (as ``--random-phase``): a seed, 0 to 2**64 - 1, from
    which every object point gets a random phase offset in the points' order;
    the same seed gives the same hologram as the command line, on any engine
    and thread count. None takes the set-up's, else phase 0.

    ``levels`` (2 to 256, as ``--levels``) quantises each sample's phase into
    that many levels; ``gray_map`` (a gray map file's name or a sequence of
    grays 0 to 255, one per level, as ``--gray-map``) says how they would be
    written. With more than two levels or a gray map the result is an array
    of uint8, each sample its level m (0 to levels - 1, the phases (2 pi (m -
    1) / N, 2 pi m / N]); ``reconstruct(h, setup, levels=N)`` reads it back.
    None takes the set-up's (a set-up file's ``levels`` and ``gray-map``).
    Every engine gives the reference's levels.
    """
    chosen = _setup(setup)
    threshold = _threshold(_given_threshold(threshold, chosen))
    object_kind = _given_object(object, chosen)
    _object_threshold(object_kind, threshold)
    seed = _given_random_phase(random_phase, chosen)
    counts: list = []
    source = _object_source(mask, picture, threshold, counts, object_kind)
    bar = _ProgressBar() if progress is True else None
    try:
        samples, run = _tessarine.hologram(source, chosen._parameters(), _model(model, chosen), engine,
                                           _threads(threads), bar if bar is not None else progress, threshold,
                                           tuple(counts) if counts else None, object_kind, seed,
                                           *_given_levels(levels, gray_map, chosen))
    finally:
        if bar is not None:
            bar.close()
    _warn(run.warnings)
    return (samples, run.as_dict()) if summary else samples


def field(mask=None, setup: Optional[Setup] = None, model: Optional[str] = None, threads: Optional[int] = None,
          progress: Union[bool, Callable[[int, int], None], None] = None, summary: bool = False, picture=None,
          threshold: Optional[int] = None):
    """The complex field of a picture's hologram: a NumPy array of complex128, the summed field at every sample.

    Takes what ``hologram()`` takes (``mask``, ``picture``, ``setup``,
    ``model``, ``threads``, ``progress``, ``summary``, ``threshold``) and
    runs the same way: without the GIL, with the same progress ticks, Ctrl-C
    raising KeyboardInterrupt. The result has the grid's shape (rows,
    columns), element [r, c] the sum at (x_c, y_r) as in ``hologram()``, so
    ``np.angle(f) > 0`` is the binary hologram wherever the phase is not
    within the sums' error of 0. For point sources each value is the fast
    engine's exact-phase sum of the cosines (real part) and sines (imaginary
    part), each part within about n * 2**-46 of the reference engine's sum
    for n unit points (docs/engines.md gives the bound); for squares
    (``model="rectangle"``) it is the reference's own sum.
    """
    chosen = _setup(setup)
    threshold = _threshold(_given_threshold(threshold, chosen))
    counts: list = []
    source = _object_source(mask, picture, threshold, counts)
    bar = _ProgressBar() if progress is True else None
    try:
        values, run = _tessarine.field(source, chosen._parameters(), _model(model, chosen), _threads(threads),
                                       bar if bar is not None else progress, threshold,
                                       tuple(counts) if counts else None)
    finally:
        if bar is not None:
            bar.close()
    _warn(run.warnings)
    return (values, run.as_dict()) if summary else values


def to_image(h) -> np.ndarray:
    """The hologram, a Reconstruction's intensity (or any array in grid order) with its last row first.

    Row 0 of both is the smallest y; shown with row 0 on top, as images are,
    they read with y down. ``imshow(a, origin="lower", extent=extent(a,
    setup))`` shows either with y up and the axes in mm, without a copy.
    """
    if isinstance(h, Reconstruction):
        h = h.intensity
    return np.asarray(h)[::-1]


def extent(h, setup: Optional[Setup] = None) -> Tuple[float, float, float, float]:
    """Where an array in grid order lies, in mm: (left, right, bottom, top), for ``imshow(..., origin="lower")``.

    For a hologram, from its grid: sample [r, c] at x = xmin + c delta, y =
    ymin + r delta, each pixel a delta wide around its sample. For a
    Reconstruction, its ``extent``.
    """
    if isinstance(h, Reconstruction):
        return h.extent
    chosen = _setup(setup)
    rows, columns = np.shape(h)[:2]
    half = chosen.delta / 2
    return (chosen.xmin - half, chosen.xmin + columns * chosen.delta - half, chosen.ymin - half,
            chosen.ymin + rows * chosen.delta - half)


def write_hologram(path: PathLike, h, setup: Optional[Setup] = None, template: Optional[PathLike] = None,
                   size: Optional[Union[str, Tuple[int, int]]] = None, format: Optional[str] = None,
                   model: Optional[str] = None, object: Optional[str] = None,
                   random_phase: Optional[int] = None, levels: Optional[int] = None, gray_map=None) -> None:
    """Writes the hologram's samples into a picture file exactly as a run does.

    The samples go into a copy of ``template`` (BMP or PNG), or, with ``size``, into a white 1-bit picture of
    "WxH" pixels (or a (width, height) pair, or "grid", the grid's own size);
    samples beyond the picture are dropped, pixels no sample reaches keep
    their colour. A BMP's bytes equal the command line's file for the same
    set-up; a PNG decodes to the same pixels, and records the set-up's texts
    (and the model, when ``model`` or the set-up names one). With neither
    ``template`` nor ``size``, the set-up's (a set-up file's ``template`` or
    ``size``) are taken, as the command line takes them; with none of these,
    the template none.bmp in the working folder. ``format`` is "bmp" or "png" (default: by the
    name). The file is written whole or not at all: Ctrl-C while the samples
    are taken or the file is compressed raises KeyboardInterrupt and leaves
    an existing file as it was. A grid whose samples cover less than a
    quarter of the picture, or are cut off by it, is warned of with a
    TessarineWarning, as the command line warns of it. A PNG records the
    grid's pitch, one delta per pixel, in its pHYs chunk. A PNG records a
    grey ``object`` and a ``random_phase`` seed (each else the set-up's) as
    the command line does; a binary object without one records neither.

    ``levels`` and ``gray_map`` (as ``hologram`` takes them) write an array of
    levels (``hologram(..., levels=N)``) as a run of those levels writes it:
    8-bit gray with ``size``, or into an 8-bit template holding every gray; a
    PNG records them.
    """
    if isinstance(size, tuple):
        size = f"{size[0]}x{size[1]}"
    chosen = _setup(setup)
    if template is None and size is None:
        template, size = chosen.template, chosen.size
    model = model if model is not None else chosen.model
    object_kind = _given_object(object, chosen)
    seed = _given_random_phase(random_phase, chosen)
    _warn(_tessarine.write_hologram(path, np.asarray(h), chosen._parameters(), template, size, format, model,
                                    chosen.texts, object_kind, seed, levels, gray_map))


def read_picture(path: PathLike) -> np.ndarray:
    """A BMP or PNG picture as an array of (rows, columns, 3) bytes, red, green, blue, top row first."""
    return _tessarine.read_picture(path)


def object_points(path: PathLike, threshold: int = 0) -> np.ndarray:
    """The object points of a picture, as a run finds them: True where a pixel is pure black.

    Element [j, i] is picture row j from the top and column i; the picture may
    be at most 1000 x 1000. With ``threshold`` (0 to 255, as ``hologram``
    takes it), every pixel whose red, green and blue are all at most it.
    """
    return _tessarine.object_points(path, _threshold(threshold))


@dataclasses.dataclass
class Reconstruction:
    """What a plane wave makes of a hologram at a distance: ``intensity``, M x M.

    Pixel [n, m] is the point x = origin[0] + m pitch, y = origin[1] + n pitch
    (mm): row 0 is the smallest y, as in a hologram. ``extent`` is (left,
    right, bottom, top) for ``imshow(intensity, origin="lower",
    extent=extent)``, bottom the smallest y, as ``extent(h, setup)`` gives a
    hologram's: the window, M pitch wide, length_wave |z| / delta. ``plate``
    is the (columns, rows) of samples reconstructed. ``setup_from`` says where
    the numbers came from: "setup" (given), "hologram" (recorded in the
    hologram file), "built-in".
    """

    intensity: np.ndarray
    size: int
    distance: float
    pitch: float
    origin: Tuple[float, float]
    extent: Tuple[float, float, float, float]
    plate: Tuple[int, int]
    mean_transmission: float
    mean_subtracted: bool
    threads: int
    seconds: float
    warnings: list
    setup_from: str


def read_setup(path: PathLike) -> Setup:
    """The set-up a hologram file records, as ``tessarine-cli reconstruct`` reads it back.

    A PNG hologram carries its nine numbers and its model in text chunks; the
    numbers it records as built-in, and every number of a BMP (which has no
    place for them), are the built-in ones, and ``texts`` holds only those it
    records with a value. ``object`` and ``random_phase`` are the grey object
    and the seed it records, None where it records none (a binary object of
    phase 0). A chunk that is not what a run writes (not a number,
    empty, overlong, given twice) is ignored with a TessarineWarning naming the
    file and the chunk, and the built-in value is used.
    """
    read, warnings = _tessarine.read_hologram_setup(path)
    _warn(warnings)
    return Setup._of(read)


def reconstruct(h, setup: Optional[Setup] = None, distance: Optional[float] = None, size: int = 0,
                subtract_mean: bool = True, threads: Optional[int] = None, mask=None, model: Optional[str] = None,
                picture=None, threshold: Optional[int] = None, window=None,
                object: Optional[str] = None, levels: Optional[int] = None, gray_map=None) -> Reconstruction:
    """The Fresnel image of a hologram, by one FFT: see ``Reconstruction``.

    ``h`` is a hologram array (as ``hologram`` returns it) or a hologram file.
    ``distance`` (mm, default the focus; negative: in front of the plate,
    where the twin focuses), ``size`` the transform's side M (0: twice the
    plate's larger side, raised to a product of 2, 3, 5 and 7; at most 8192),
    ``subtract_mean`` removes the plate's undiffracted light first. It uses the
    true pi: a preview of what the hologram does to light. The command
    line's warnings for it are raised as TessarineWarning and kept in
    ``warnings``. Without ``setup``, a hologram file is reconstructed with the
    set-up it records (``read_setup``), and ``setup_from`` says "hologram"
    (or "built-in" when it records none, as a BMP); a given ``setup`` is used
    whole ("setup").

    ``mask`` or ``picture`` (as ``hologram`` takes them) give the object, only
    to warn of object points that lie outside the window, as
    ``tessarine-cli reconstruct --input`` does; they are placed by ``model``,
    else the set-up's, else "pixels". ``threshold`` and ``object`` read a picture as ``hologram`` does.

    ``window`` chooses what the image shows: None, the whole window
    length_wave |z| / delta; ``(x0, x1, y0, y1)``, that window of the image
    plane in mm; "object", the object points' extent and a tenth of it each
    side (at least 1 mm a side), which needs ``mask`` or ``picture``. A chosen
    window is computed by the scaled Fresnel transform at the same ``size``
    (which may then be below the plate's side), in square pixels of its
    larger side / M, centred on it; ``origin``, ``pitch`` and ``extent`` are
    then that window's.

    ``levels`` and ``gray_map`` (as ``hologram`` takes them) read ``h`` as a
    hologram of phase levels, each sample exp(i 2 pi m / N): an array of
    levels m as ``hologram(..., levels=N)`` returns it, or a file whose grays
    are the levels' (a BMP, which records no levels). A PNG hologram file
    records its levels, which are used when none are given. Its image
    focuses at a negative ``distance`` (-focus): the levels hold the object
    wave's own phase.
    """
    if threads is not None:
        _threads(threads)
    threshold = _threshold(_given_threshold(threshold, _setup(setup)))
    object_kind = _given_object(object, _setup(setup))
    _object_threshold(object_kind, threshold)
    parameters = None if setup is None else _setup(setup)._parameters()
    objects = None if mask is None and picture is None else _object_source(mask, picture, threshold,
                                                                            object_kind=object_kind)
    intensity, facts = _tessarine.reconstruct(h, parameters, distance, size, subtract_mean,
                                              0 if threads is None else threads, objects,
                                              _model(model, _setup(setup)), threshold, window, object_kind,
                                              levels, gray_map)
    _warn(facts.warnings)
    return Reconstruction(intensity=intensity, **facts.as_dict())


def plan(setup: Setup, mask=None, picture=None, model: Optional[str] = None,
         size: Optional[Union[str, Tuple[int, int]]] = None, template: Optional[PathLike] = None,
         object: Optional[str] = None, random_phase: Optional[int] = None, levels: Optional[int] = None,
         gray_map=None) -> dict:
    """A plan of the run, made before any work and writing nothing: the command line's ``plan --json`` as a dict.

    Its keys (docs/cli.md): ``model``; ``grid`` (columns, rows, x_mm and y_mm,
    the first and last coordinates, delta_mm); ``picture`` (width, height,
    from, samples_written, covered_percent); ``object`` (points, x_mm, y_mm,
    axis_distance_mm, kind, amplitude_sum, random_phase_seed); ``sampling`` (the share of samples whose fringes alias:
    aliased_samples, aliased_share, alias_free_mm, ...); ``window`` (the
    reconstruction's, lengthWave |z| / delta wide, and whether the object lies
    inside it); ``cost`` (terms, the predicted seconds and their basis; for
    point sources the tiers' split, ``cost["tiers"]``: each tier's estimated
    share, work and seconds, as the fast engine with ``tier="auto"`` would run
    it); ``fft`` (whether the object's points lie on the grid's lattice, the
    FFT tier's condition, with its transforms' size, or why not and the
    nearest size-pixels that would do; None for rectangles); ``memory``;
    ``warnings``, which a run would raise and which are raised
    here as TessarineWarning too.

    The object is ``mask`` or ``picture`` as ``hologram`` takes them, else the
    set-up's ``input``; the levels and gray map, else the set-up's; the picture is ``template`` or ``size`` as
    ``write_hologram`` takes them (else the set-up's, else none.bmp in the
    working folder); ``model``, ``object`` and ``random_phase`` as
    ``hologram`` takes them; ``levels`` and ``gray_map`` as ``hologram``
    takes them, for ``levels`` (the count, the gray map, and how they are
    written) and the template's refusal.
    """
    chosen = _setup(setup)
    if mask is None and picture is None:
        mask = chosen.input
    object_kind = _given_object(object, chosen)
    seed = _given_random_phase(random_phase, chosen)
    source = _object_source(mask, picture, object_kind=object_kind)
    if isinstance(size, tuple):
        size = f"{size[0]}x{size[1]}"
    if template is None and size is None:
        template, size = chosen.template, chosen.size
    made = json.loads(_tessarine.plan(source, chosen._parameters(), _model(model, chosen), size, template,
                                      object_kind, seed, *_given_levels(levels, gray_map, chosen)))
    _warn(made["warnings"])
    return made
