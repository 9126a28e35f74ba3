# The package's names are the compiled module's.
from ._objectsplit import *
from ._objectsplit import __version__ as __version__
