"""python3 -m trevok measure|plot: see ``python3 -m trevok --help``."""

import sys

from ._cli import main

sys.exit(main())
