"""python3 -m trevok measure|plot: see ``python3 -m trevok --help``."""

import signal
import sys

from ._cli import main

# Outside a measurement Ctrl-C ends the command at once, as it ends the C++
# one. During a measurement the command takes it on a thread of its own and
# cancels the measurement (Python would see it only once the library
# returns, and a run in trigger mode 2 may wait for triggers for good).
signal.signal(signal.SIGINT, signal.SIG_DFL)
sys.exit(main())
