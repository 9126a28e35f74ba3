# The package objectsplit: the compiled pass, its names re-exported.
from ._objectsplit import *  # noqa: F401,F403
from ._objectsplit import __doc__, __version__  # noqa: F401
