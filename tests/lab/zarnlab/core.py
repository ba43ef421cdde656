"""Where the real core is: $ZARN_SING_BOX, else the build of scripts/build-sing-box.sh that matches
tools/sing-box.lock. Tests only look (`build-sing-box.sh --path`): a test run never starts a build."""

import os
import subprocess

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))


def core_path():
    """(path, None) for a usable core, or (None, the reason there is none)."""
    given = os.environ.get("ZARN_SING_BOX")
    if given:
        if os.access(given, os.X_OK):
            return given, None
        return None, f"ZARN_SING_BOX names {given}, which is not an executable"
    looked = subprocess.run(["bash", os.path.join(ROOT, "scripts", "build-sing-box.sh"), "--path"],
                            capture_output=True, text=True)
    if looked.returncode != 0:
        return None, f"the real core is not built ({looked.stderr.strip()})"
    return looked.stdout.strip().splitlines()[-1], None
