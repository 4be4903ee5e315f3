# The public names of tessarine/__init__.py with their types, for editors and
# type checkers (the package is marked typed by py.typed). Parameters and
# defaults are the module's own: python/tests/test_stubs.py compares them with
# inspect.signature and the dataclasses' fields.

import dataclasses
import os
from typing import Any, Callable, Dict, List, Literal, Optional, Sequence, Tuple, TypedDict, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str
__all__: List[str]

PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

# A hologram: True for a white sample, [r, c] the sample at (x_c, y_r).
_Samples = npt.NDArray[Any]  # booleans (True: white), or uint8 levels with levels= or gray_map=

class _RunSummary(TypedDict):
    """hologram(..., summary=True)'s dict."""

    columns: int
    rows: int
    samples_written: int
    object_points: int
    ticks: int
    seconds: float
    engine: str
    threads: int
    fallback_samples: int
    warnings: List[str]
    model: str

class TessarineWarning(UserWarning): ...

@dataclasses.dataclass
class Setup:
    focus: float = ...
    length_wave: float = ...
    beta: float = ...
    xmin: float = ...
    xmax: float = ...
    ymin: float = ...
    ymax: float = ...
    delta: float = ...
    size_pixels: float = ...
    texts: Dict[str, str] = ...
    input: Optional[str] = ...
    model: Optional[str] = ...
    template: Optional[str] = ...
    size: Optional[str] = ...
    threshold: Optional[int] = ...
    object: Optional[str] = ...
    random_phase: Optional[int] = ...
    levels: Optional[int] = ...
    gray_map: Optional[str] = ...
    @classmethod
    def from_texts(cls, **texts: str) -> Setup: ...
    @classmethod
    def from_file(cls, path: PathLike) -> Setup: ...

@dataclasses.dataclass
class Reconstruction:
    intensity: npt.NDArray[np.float64]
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
    warnings: List[str]
    setup_from: str

_Mask = Union[PathLike, npt.ArrayLike, None]
_Progress = Union[bool, Callable[[int, int], object], None]

@overload
def hologram(mask: _Mask = None, setup: Optional[Setup] = None, model: Optional[str] = None, engine: str = "fast",
             threads: Optional[int] = None, progress: _Progress = None, summary: Literal[False] = False,
             picture: _Mask = None, threshold: Optional[int] = None, object: Optional[str] = None,
             random_phase: Optional[int] = None, levels: Optional[int] = None,
             gray_map: Union[None, PathLike, Sequence[int]] = None) -> _Samples: ...
@overload
def hologram(mask: _Mask = None, setup: Optional[Setup] = None, model: Optional[str] = None, engine: str = "fast",
             threads: Optional[int] = None, progress: _Progress = None, summary: Literal[True] = ...,
             picture: _Mask = None, threshold: Optional[int] = None, object: Optional[str] = None,
             random_phase: Optional[int] = None, levels: Optional[int] = None,
             gray_map: Union[None, PathLike, Sequence[int]] = None) -> Tuple[_Samples, _RunSummary]: ...
@overload
def hologram(mask: _Mask = None, setup: Optional[Setup] = None, model: Optional[str] = None, engine: str = "fast",
             threads: Optional[int] = None, progress: _Progress = None, summary: bool = False,
             picture: _Mask = None, threshold: Optional[int] = None, object: Optional[str] = None,
             random_phase: Optional[int] = None, levels: Optional[int] = None,
             gray_map: Union[None, PathLike, Sequence[int]] = None) -> Union[_Samples, Tuple[_Samples, _RunSummary]]: ...
@overload
def field(mask: _Mask = None, setup: Optional[Setup] = None, model: Optional[str] = None,
          threads: Optional[int] = None, progress: _Progress = None, summary: Literal[False] = False,
          picture: _Mask = None, threshold: Optional[int] = None) -> npt.NDArray[np.complex128]: ...
@overload
def field(mask: _Mask = None, setup: Optional[Setup] = None, model: Optional[str] = None,
          threads: Optional[int] = None, progress: _Progress = None, summary: Literal[True] = ...,
          picture: _Mask = None, threshold: Optional[int] = None) -> Tuple[npt.NDArray[np.complex128], _RunSummary]: ...
@overload
def field(mask: _Mask = None, setup: Optional[Setup] = None, model: Optional[str] = None,
          threads: Optional[int] = None, progress: _Progress = None, summary: bool = False,
          picture: _Mask = None, threshold: Optional[int] = None
          ) -> Union[npt.NDArray[np.complex128], Tuple[npt.NDArray[np.complex128], _RunSummary]]: ...
def to_image(h: Union[npt.ArrayLike, Reconstruction]) -> npt.NDArray[Any]: ...
def extent(h: Union[npt.ArrayLike, Reconstruction], setup: Optional[Setup] = None) -> Tuple[float, float, float, float]: ...
def write_hologram(path: PathLike, h: npt.ArrayLike, setup: Optional[Setup] = None, template: Optional[PathLike] = None,
                   size: Optional[Union[str, Tuple[int, int]]] = None, format: Optional[str] = None,
                   model: Optional[str] = None, object: Optional[str] = None,
                   random_phase: Optional[int] = None, levels: Optional[int] = None,
                   gray_map: Union[None, PathLike, Sequence[int]] = None) -> None: ...
def read_picture(path: PathLike) -> npt.NDArray[np.uint8]: ...
def object_points(path: PathLike, threshold: int = 0) -> npt.NDArray[np.bool_]: ...
def read_setup(path: PathLike) -> Setup: ...
def plan(setup: Setup, mask: _Mask = None, picture: _Mask = None, model: Optional[str] = None,
         size: Optional[Union[str, Tuple[int, int]]] = None, template: Optional[PathLike] = None,
         object: Optional[str] = None, random_phase: Optional[int] = None, levels: Optional[int] = None,
         gray_map: Union[None, PathLike, Sequence[int]] = None) -> Dict[str, Any]: ...
def reconstruct(h: Union[PathLike, npt.ArrayLike], setup: Optional[Setup] = None, distance: Optional[float] = None,
                size: int = 0, subtract_mean: bool = True, threads: Optional[int] = None, mask: _Mask = None,
                model: Optional[str] = None, picture: _Mask = None, threshold: Optional[int] = None,
                window: Union[None, str, Tuple[float, float, float, float]] = None,
                object: Optional[str] = None, levels: Optional[int] = None,
                gray_map: Union[None, PathLike, Sequence[int]] = None) -> Reconstruction: ...
