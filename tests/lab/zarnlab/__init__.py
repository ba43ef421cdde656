"""The network lab for the real core: see lab.py (the lab), topology.py (its addresses and relays)."""

from .capture import Capture, Packet
from .lab import Lab, RunningCore, require_root, sweep
from .netns import LabError, in_netns, wait_until
from . import topology

__all__ = ["Capture", "Lab", "LabError", "Packet", "RunningCore", "in_netns", "require_root", "sweep",
           "topology", "wait_until"]
