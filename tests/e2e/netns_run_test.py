"""tests/netns-run itself: a command that lives under /tmp outside the source
tree (a build tree there) and the directory it is started from stay visible
inside the private /tmp."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import SOURCE


class NetnsRunTest(unittest.TestCase):
    def setUp(self):
        self.dirs = [tempfile.mkdtemp(prefix="netns-cmd-", dir="/tmp"),
                     tempfile.mkdtemp(prefix="netns-wd-", dir="/tmp")]

    def tearDown(self):
        for d in self.dirs:
            shutil.rmtree(d, ignore_errors=True)

    def test_the_command_and_the_working_directory_stay_visible(self):
        cmd_dir, wd = self.dirs
        probe = os.path.join(cmd_dir, "probe")
        with open(probe, "w") as f:
            f.write("#!/bin/sh\nset -e\n[ \"$(pwd)\" = \"$1\" ]\ncat marker\n"
                    "[ ! -e /tmp/.netns-probe-outside ] && echo private\n")
        os.chmod(probe, 0o755)
        with open(os.path.join(wd, "marker"), "w") as f:
            f.write("marker\n")
        with open("/tmp/.netns-probe-outside", "w") as f:
            f.write("")
        try:
            r = subprocess.run([os.path.join(SOURCE, "tests", "netns-run"), probe, wd], cwd=wd,
                               capture_output=True, text=True, timeout=60)
        finally:
            os.unlink("/tmp/.netns-probe-outside")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual("marker\nprivate\n", r.stdout)


if __name__ == "__main__":
    unittest.main()
