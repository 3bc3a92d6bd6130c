"""The fair-play guard: with a process named like a listed tool running, no window opens and the
launcher ends with a non-zero status, saying why."""

import shutil
import subprocess
import time
import unittest

from e2e import RoadTest, scenario, stage


class FairPlayGuard(RoadTest):

    @scenario
    def test_no_window_while_a_memory_editor_runs(self):
        tool = self.stage.work / "bin" / "scanmem"
        shutil.copy2("/bin/sleep", tool)
        self.stage.spawn([str(tool), "60"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        launcher = self.stage.launch()
        windows = []
        deadline = time.monotonic() + 15
        while launcher.running() and time.monotonic() < deadline:
            windows += stage.visible_windows(launcher.pid)
            time.sleep(0.05)
        code = self.wait_for_exit(launcher, 1)
        self.assertNotEqual(code, 0)
        self.assertEqual(windows, [], "a window opened")
        self.assertIn("scanmem", launcher.stderr())


if __name__ == "__main__":
    unittest.main()
