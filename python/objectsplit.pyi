# Type stubs of the compiled module objectsplit, written by hand: the names,
# arguments and types of python/module.cpp.
import os
from typing import Dict, Iterable, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

SettingValue = Union[int, float, bool, np.integer, np.floating, np.bool_]
Path = Union[str, os.PathLike[str]]
Settings = Union[None, Mapping[str, SettingValue], Path]
# Arrays by file stem ("raw", "map", "binary", ...), and "thresh" a float.
Images = Dict[str, Union[npt.NDArray[np.uint8], float]]

class Pass:
    def __init__(
        self, method: str = "none", submethod: str = "adaptive", settings: Settings = None
    ) -> None: ...
    def process(self, frame: npt.NDArray[np.generic]) -> Images: ...
    @property
    def method(self) -> str: ...
    @property
    def submethod(self) -> str: ...
    @property
    def settings(self) -> Dict[str, SettingValue]: ...

class Frames:
    def __init__(
        self,
        path: Optional[Path] = None,
        method: str = "none",
        submethod: str = "adaptive",
        settings: Settings = None,
        *,
        camera: Optional[int] = None,
        timeout: float = 10.0,
    ) -> None: ...
    def __iter__(self) -> Iterator[Tuple[int, Images]]: ...
    def __next__(self) -> Tuple[int, Images]: ...

def frames(
    path: Optional[Path] = None,
    method: str = "none",
    submethod: str = "adaptive",
    settings: Settings = None,
    *,
    camera: Optional[int] = None,
    timeout: float = 10.0,
) -> Frames: ...

# The confusion matrix's counts ("tp", ...) and the figures ("Recall", ...; None: n/a).
def score(
    folder: Path, masks: Union[Path, Iterable[npt.NDArray[np.uint8]]]
) -> Dict[str, Union[int, Optional[float]]]: ...
def overlay_draw(
    frame: npt.NDArray[np.generic],
    mask: npt.NDArray[np.uint8],
    truth: Optional[npt.NDArray[np.uint8]] = ...,
    roi: Optional[npt.NDArray[np.uint8]] = ...,
) -> npt.NDArray[np.uint8]: ...
def default_settings() -> Dict[str, SettingValue]: ...
def settings_text(settings: Settings = None) -> str: ...
def set_threads(n: int) -> None: ...

# A sweep's results as the programs read them.
Name = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
Counts = Dict[str, int]  # "tp", "fp", "fn", "tn", "shadow_errors"
Figures = List[Optional[float]]  # in the order of figure_names(); None: n/a

def video_score_read(
    category: Name, video: Name, input_folder: Name, result_folder: Name
) -> Dict[str, Union[None, str, Counts]]: ...
def figure_names() -> List[str]: ...
def figures_compute(counts: Mapping[str, int]) -> Figures: ...
def figures_mean(rows: Iterable[Sequence[Optional[float]]]) -> Figures: ...
def figure_text(figure: Optional[float], decimals: int) -> str: ...
def settings_read(path: Optional[Name] = None, sets: Iterable[str] = ()) -> Dict[str, SettingValue]: ...
def file_read(path: Name) -> bytes: ...

# What moved: regions of a mask, the watched fraction, events of motion.
class Region:
    @property
    def box(self) -> Tuple[int, int, int, int]: ...  # x, y, width, height
    @property
    def area(self) -> int: ...
    @property
    def centre(self) -> Tuple[float, float]: ...  # x, y
    def __repr__(self) -> str: ...

class Event:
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

class EventDetector:
    def __init__(self, settings: Settings = None) -> None: ...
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
def marked_fraction(
    mask: npt.NDArray[np.uint8], watched: Optional[npt.NDArray[np.uint8]] = None
) -> float: ...
