# Type stubs of the compiled module objectsplit._objectsplit, written by hand:
# the names, arguments and types of python/module.cpp.
import os
from types import TracebackType
from typing import (Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Type,
                    TypedDict, Union)

import numpy as np
import numpy.typing as npt

_SettingValue = Union[int, float, bool, np.integer, np.floating, np.bool_]
_Path = Union[str, os.PathLike[str]]
_Settings = Union[None, Mapping[str, _SettingValue], _Path]
__version__: str

# The classes' type, pybind11's, as the stubs name it.
class _BoundType(type): ...

# Every image by its file stem, None where the pass made none; "thresh" NaN
# where no threshold was taken.
_Images = TypedDict(
    "_Images",
    {
        "raw": Optional[npt.NDArray[np.uint8]],
        "map": Optional[npt.NDArray[np.uint8]],
        "binary": Optional[npt.NDArray[np.uint8]],
        "flowMagnitude": Optional[npt.NDArray[np.uint8]],
        "flowResult": Optional[npt.NDArray[np.uint8]],
        "framecnt": Optional[npt.NDArray[np.uint8]],
        "background": Optional[npt.NDArray[np.uint8]],
        "thresh": float,
        "mask": npt.NDArray[np.uint8],
    },
)

class Pass(metaclass=_BoundType):
    def __init__(
        self, method: str = "none", submethod: str = "adaptive", settings: _Settings = None
    ) -> None: ...
    def process(self, frame: npt.NDArray[np.generic]) -> _Images: ...
    @property
    def method(self) -> str: ...
    @property
    def submethod(self) -> str: ...
    @property
    def settings(self) -> Dict[str, _SettingValue]: ...

class Frames(metaclass=_BoundType):
    def __init__(
        self,
        path: Optional[_Path] = None,
        method: str = "none",
        submethod: str = "adaptive",
        settings: _Settings = None,
        *,
        camera: Optional[int] = None,
        timeout: float = 10.0,
    ) -> None: ...
    def __iter__(self) -> Frames: ...
    def __next__(self) -> Tuple[int, _Images]: ...
    def __len__(self) -> int: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def __enter__(self) -> Frames: ...
    def __exit__(
        self,
        type: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None: ...

def frames(
    path: Optional[_Path] = None,
    method: str = "none",
    submethod: str = "adaptive",
    settings: _Settings = None,
    *,
    camera: Optional[int] = None,
    timeout: float = 10.0,
) -> Frames: ...

# The confusion matrix's counts ("tp", ...) and the figures ("Recall", ...; None: n/a).
def score(
    folder: _Path, masks: Union[_Path, Iterable[npt.NDArray[np.uint8]]]
) -> Dict[str, Union[int, Optional[float]]]: ...
def overlay_draw(
    frame: npt.NDArray[np.generic],
    mask: npt.NDArray[np.uint8],
    truth: Optional[npt.NDArray[np.uint8]] = ...,
    roi: Optional[npt.NDArray[np.uint8]] = ...,
) -> npt.NDArray[np.uint8]: ...
def default_settings() -> Dict[str, _SettingValue]: ...
def settings_text(settings: _Settings = None) -> str: ...
def set_threads(n: int) -> None: ...

# A sweep's results as the programs read them.
_Name = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Counts = Dict[str, int]  # "tp", "fp", "fn", "tn", "shadow_errors"
_Figures = List[Optional[float]]  # in the order of figure_names(); None: n/a

def video_score_read(
    category: _Name, video: _Name, input_folder: _Name, result_folder: _Name
) -> Dict[str, Union[None, str, _Counts]]: ...
def figure_names() -> List[str]: ...
def figures_compute(counts: Mapping[str, int]) -> _Figures: ...
def figures_mean(rows: Iterable[Sequence[Optional[float]]]) -> _Figures: ...
def figure_text(figure: Optional[float], decimals: int) -> str: ...
def settings_read(path: Optional[_Name] = None, sets: Iterable[str] = ()) -> Dict[str, _SettingValue]: ...
def file_read(path: _Name) -> bytes: ...

# What moved: regions of a mask, the watched fraction, events of motion.
class Region(metaclass=_BoundType):
    def __init__(
        self, box: Tuple[int, int, int, int], area: int, centre: Tuple[float, float]
    ) -> None: ...
    @property
    def box(self) -> Tuple[int, int, int, int]: ...  # x, y, width, height
    @property
    def area(self) -> int: ...
    @property
    def centre(self) -> Tuple[float, float]: ...  # x, y
    def __repr__(self) -> str: ...

class Event(metaclass=_BoundType):
    def __init__(
        self,
        first: int,
        last: int,
        start_ms: float,
        end_ms: float,
        peak: float,
        peak_frame: int,
        box: Optional[Tuple[int, int, int, int]] = None,
        start_clock: str = "",
        end_clock: str = "",
    ) -> None: ...
    @property
    def first(self) -> int: ...
    @property
    def last(self) -> int: ...
    @property
    def start_ms(self) -> float: ...
    @property
    def end_ms(self) -> float: ...
    @property
    def start_clock(self) -> str: ...  # empty where the frames had none
    @property
    def end_clock(self) -> str: ...
    @property
    def peak(self) -> float: ...
    @property
    def peak_frame(self) -> int: ...
    @property
    def box(self) -> Optional[Tuple[int, int, int, int]]: ...
    def __repr__(self) -> str: ...

class EventDetector(metaclass=_BoundType):
    def __init__(self, settings: _Settings = None) -> None: ...
    def add(
        self,
        n: int,
        fraction: float,
        regions: Iterable[Region] = (),
        time_ms: float = 0.0,
        clock: str = "",
    ) -> Optional[Event]: ...
    def finish(self) -> Optional[Event]: ...
    @property
    def open(self) -> Optional[Event]: ...

def regions_of(mask: npt.NDArray[np.uint8], min_area: int = 1) -> List[Region]: ...
def region_min_area(width: int, height: int, settings: _Settings = None) -> int: ...
def marked_fraction(
    mask: npt.NDArray[np.uint8], watched: Optional[npt.NDArray[np.uint8]] = None
) -> float: ...
