"""A short use of the module as a typed program writes it, for mypy --strict."""
import math
from typing import Optional

import numpy as np
import numpy.typing as npt

import objectsplit


def foreground(path: str) -> list[int]:
    counts = []
    with objectsplit.frames(path, "optflow", "otsu", {"mask.blockSize": 51}) as frames:
        total: int = len(frames)
        for number, images in frames:
            mask: npt.NDArray[np.uint8] = images["mask"]
            flow: Optional[npt.NDArray[np.uint8]] = images["flowResult"]
            thresh: float = images["thresh"]
            if flow is not None and not math.isnan(thresh):
                counts.append(int(np.count_nonzero(mask)) + number + total)
    return counts


def one(frame: npt.NDArray[np.uint8]) -> str:
    settings = objectsplit.default_settings()
    images = objectsplit.Pass("none", settings=settings).process(frame)
    version: str = objectsplit.__version__
    return version + objectsplit.settings_text(settings) + str(images["raw"] is None)
