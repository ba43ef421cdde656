"""The end-to-end journey (tests/e2e/journey.py) once with the real core, in the lab: the real zarn_vpn
under its own Xvfb and session bus inside the client namespace, its backend serving the lab's relays,
the core and the lab's rule sets beside it. Sign up, connect until "Securely connected" with a latency
the tunnel measured, real traffic growing while a download runs, the tray, a switch of location
(another real relay), disconnect, Chinese, quit. Screenshots in ZARN_LAB_JOURNEY_DIR/shots.

Root only (skips otherwise). Needs ZARN_VPN and ZARN_DEVBACKEND.
"""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zarnlab import Lab, topology as topo  # noqa: E402
from zarnlab.client import CHECK_HOST  # noqa: E402
from zarnlab.core import core_path  # noqa: E402
from zarnlab.entry import run_tests  # noqa: E402
from zarnlab.netns import ns_argv  # noqa: E402

JOURNEY = os.path.join(HERE, "..", "e2e", "journey.py")
# Its own range of X displays, apart from the other tests' (see tests/CMakeLists.txt for the options).
XVFB = ["xvfb-run", "-a", "-n", "190", "-s", "-screen 0 1280x900x24 -noreset"]


class LabJourneyTest(unittest.TestCase):
    def test_the_journey_with_the_real_core(self):
        core, _ = core_path()
        work = os.path.abspath(os.environ.get("ZARN_LAB_JOURNEY_DIR", "lab-journey"))
        with Lab(core, os.environ["ZARN_DEVBACKEND"]) as lab:
            argv = ns_argv(lab.client_ns, [
                *XVFB, "dbus-run-session", "--", "/usr/bin/python3", JOURNEY,
                os.environ["ZARN_VPN"], os.environ["ZARN_DEVBACKEND"], core, work,
                f"--fleet-file={lab.state['backend']['fleet_file']}", f"--rule-sets={lab.rule_set_dir}",
                f"--check-host={CHECK_HOST}", f"--traffic-url=http://{topo.WORLD4}/bytes/200000"])
            journey = subprocess.run(argv, capture_output=True, text=True, timeout=400)
            print(journey.stdout, flush=True)
            print(journey.stderr[-4000:], file=sys.stderr, flush=True)
            self.assertEqual(journey.returncode, 0, "the journey failed: see its output above")
            self.assertIn("latency shown:", journey.stdout)
            self.assertIn("journey complete", journey.stdout)


if __name__ == "__main__":
    run_tests("network namespaces, the tunnel", ("ZARN_VPN", "ZARN_DEVBACKEND"))
