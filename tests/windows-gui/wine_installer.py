"""The installer built from the real program, run under Wine, and the program it installed started.

    wine_installer.py BUILD_DIR CORE STAGE_DIR WORKDIR WINE_PREFIX_SCRIPT

Lays the installed program into STAGE_DIR (cmake --install BUILD_DIR, the stand-in core beside it
as sing-box.exe in place of the checked download), compiles the installer over it (the zarn_installer
target), installs it silently into Wine's Program Files, starts the installed zarn_vpn.exe until its
window is shown (--exit-after-shown) and uninstalls it again: every installed file goes, and so does
the folder.

What Wine cannot show: the installer restricts the folder with icacls, and ends running copies and
removes logon tasks through PowerShell. Wine's icacls and powershell are stubs that change and end
nothing and answer 0, so the script goes on as it does on Windows when they find nothing to do (the
calls stay). Who may change the folder is real Windows' to show.

Run inside `xvfb-run`; WINEPREFIX names a prefix made beforehand, whose server WINE_PREFIX_SCRIPT
(tests/windows/wine_prefix.sh) starts on this display and stops at the end.
"""
import os
import shutil
import subprocess
import sys
import time

from wine_start import Failure, run

INSTALL_FOLDER = os.path.join("drive_c", "Program Files", "Zarn VPN")


def log(text):
    print(text, flush=True)


def main(argv):
    build, core, stage, work = (os.path.abspath(a) for a in argv[:4])
    prefix = os.environ["WINEPREFIX"]
    installed = os.path.join(prefix, INSTALL_FOLDER)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.rmtree(stage, ignore_errors=True)
    # An installation left by an interrupted run would make this one an update.
    shutil.rmtree(installed, ignore_errors=True)

    result = run("cmake", "--install", build, "--prefix", stage)
    if result.returncode != 0:
        raise Failure("cmake --install failed:\n" + result.stdout + result.stderr)
    shutil.copy2(core, os.path.join(stage, "sing-box.exe"))
    staged = sorted(os.path.relpath(os.path.join(folder, name), stage)
                    for folder, _, names in os.walk(stage) for name in names)

    started = time.monotonic()
    result = run("cmake", "--build", build, "--target", "zarn_installer")
    if result.returncode != 0:
        raise Failure("the installer did not compile:\n" + result.stdout + result.stderr)
    setup = os.path.join(build, "ZarnVPN-Setup.exe")
    log("installer compiled in %.1f s: %s (%.1f MB)" % (time.monotonic() - started, setup,
                                                         os.path.getsize(setup) / 1e6))

    started = time.monotonic()
    result = run("wine", setup, "/S")
    if result.returncode != 0:
        raise Failure("the installer ended with status %d:\n%s%s" % (result.returncode, result.stdout, result.stderr))
    missing = [f for f in staged if not os.path.isfile(os.path.join(installed, f))]
    if missing:
        raise Failure("the installation lacks %s" % missing)
    log("installed %d files into C:\\Program Files\\Zarn VPN in %.1f s" % (len(staged), time.monotonic() - started))

    started = time.monotonic()
    program = subprocess.run(["wine", "C:\\Program Files\\Zarn VPN\\zarn_vpn.exe", "--exit-after-shown"],
                             capture_output=True, text=True, timeout=120)
    if program.returncode != 0 or program.stdout.strip() != "shown":
        raise Failure("the installed program did not show its window (status %d): %r %r"
                      % (program.returncode, program.stdout, program.stderr))
    log("the installed program showed its window and ended with status 0 after %.1f s" % (time.monotonic() - started))

    # _?= runs the uninstaller in place, so that Wine waits for it (by itself it copies itself away
    # and returns at once).
    result = run("wine", os.path.join(installed, "Uninstall.exe"), "/S", "_?=C:\\Program Files\\Zarn VPN")
    if result.returncode != 0:
        raise Failure("the uninstaller ended with status %d" % result.returncode)
    # Run in place, the uninstaller cannot remove itself; everything it installed must be gone.
    left = sorted(os.path.relpath(os.path.join(folder, name), installed)
                  for folder, _, names in os.walk(installed) for name in names) if os.path.isdir(installed) else []
    if left != ["Uninstall.exe"] and left != []:
        raise Failure("the uninstaller left %s" % left)
    log("uninstalled: nothing of the installation is left but the uninstaller run in place")
    return 0


if __name__ == "__main__":
    wine_prefix = os.path.abspath(sys.argv[5])
    subprocess.run(["sh", wine_prefix, "start"], check=True, timeout=120)
    try:
        sys.exit(main(sys.argv[1:]))
    except Failure as failure:
        print("FAIL: %s" % failure, flush=True)
        sys.exit(1)
    finally:
        subprocess.run(["sh", wine_prefix, "stop"], timeout=120)
