"""The launcher's setup and MSI (tools/windows/installer) under Wine, each test class in a Wine
prefix and server of its own, since they install into the same user's registry and folders:

  Build        makes the setups and MSIs the other classes use (a CTest fixture): the build's
               version, an older one (0.9.0), a rebuild of the build's version and one with the
               stand-in bootstrapper embedded; the MSI's tables read back against a table of rules
  Setup        silent install for the current user: files, the installed-apps entry, the
               Start-menu shortcut, the installed launcher running to the runtime line; the
               entry's quiet uninstall waited for, with and without the data
  Machine      both installers for everyone (Program Files, the machine's entry) and uninstalled;
               each installer over the other refused, nothing changed
  Upgrade      an older install replaced in place with the data kept; an older setup refused; an
               upgrade into another folder removing the old one
  Running      a running launcher asked to close before its files are replaced, never ended, and
               a quiet uninstall that waits for it and returns 5 (on a display: run through
               tools/with-display)
  Interactive  the wizards played through their controls (on a display): the desktop shortcut
               ticked, the missing runtime's box and its download page, the data removed as ticked
  Runtime      the runtime detection against a table of registry states
  Bootstrapper the embedded bootstrapper run when the runtime is missing, never fatal
  Msi          msiexec /i and /x for everyone, the major upgrade, a same-version rebuild
               replacing the installed one, a downgrade refused
  Signing      signed with a throwaway certificate made here: the setup, the MSI, the launcher in
               the zip, and the launcher and uninstaller the setup installs verify; a flipped byte
               breaks each; the same key on a software PKCS#11 token signs too; with an address,
               a time stamp from a loopback authority; no key, no time stamp or a signature that
               does not verify each stop the build

python3 installer_test.py BUILD_DIR SHORTCUT_PROBE STANDIN_BOOTSTRAPPER STANDIN_LAUNCHER
    WIZARD_DRIVER RUN_COMMAND WORK CLASS
Run through tools/windows/test (it needs the machine's Wine template prefix)."""
import atexit
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
APP_ID = "com.kestrelworks.cinderhold"
UNINSTALL_KEY = rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{APP_ID}"
MACHINE_UNINSTALL_KEY = rf"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\{APP_ID}"
RUNTIME_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_LINE = "Cinderhold failed to start: it needs the Microsoft Edge WebView2 Runtime"
OLDER = "0.9.0"
UPGRADE_CODE = "{8ACE5D40-E08E-4DC1-B330-BC0A77462BC2}"
LAUNCHER_FILES = ["LICENSE.txt", "WebView2Loader.dll", "cinderhold.exe"]
# The setup's exit codes for a newer install, an install of the other kind, and Windows
# Installer's for a failed launch condition.
NEWER_INSTALLED, INSTALLED_OTHERWISE, MSI_FATAL = 3, 6, 1603

if len(sys.argv) != 9:
    raise SystemExit(__doc__.strip().split("\n\n")[-1])
BUILD, PROBE, STANDIN, RUNNING, DRIVER, RUN_COMMAND, WORK = (Path(a).resolve()
                                                            for a in sys.argv[1:8])
CLASS = sys.argv[8]
VERSION = re.search(r"^project\(cinderhold VERSION (\S+)", (REPO / "CMakeLists.txt").read_text(),
                    re.M).group(1)


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def made(kind, version=VERSION, folder=None):
    """A file that the Build class made: the setup or the MSI of one version (in `folder`, for
    the rebuild)."""
    folder = WORK / (folder or ("bootstrapper" if kind == "bootstrapper" else version))
    name = {"setup": f"cinderhold-{version}-setup.exe", "bootstrapper": f"cinderhold-{version}-setup.exe",
            "msi": f"cinderhold-{version}.msi"}[kind]
    return folder / name


class WineHang(AssertionError):
    """A Wine program that did not end in time."""


class WinePrefix:
    """A copy of the machine's template prefix with a server of its own, for one test class; on
    the X display of tools/with-display for a class whose programs make windows (Wine makes no
    window without a display)."""

    def __init__(self, display=False):
        template = subprocess.run([str(REPO / "tools" / "windows" / "wine-template")], check=True,
                                  capture_output=True, text=True).stdout.strip()
        self.folder = Path(tempfile.mkdtemp(prefix="cinderhold-installer-wine."))
        self.prefix = self.folder / "prefix"
        shutil.copytree(template, self.prefix, symlinks=True)
        self.environment = dict(os.environ)
        if display and not os.environ.get("DISPLAY"):
            raise SystemExit("no X display: run through tools/with-display")
        for name in ("WAYLAND_DISPLAY",) if display else ("DISPLAY", "WAYLAND_DISPLAY"):
            self.environment.pop(name, None)
        self.environment.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                                WINEDLLOVERRIDES="mscoree,mshtml=", WINELOADER=WINE)
        atexit.register(self.close)
        subprocess.run([WINESERVER, "-p"], env=self.environment, check=True)
        subprocess.run([WINE, "wineboot"], env=self.environment, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        users = [p for p in (self.prefix / "drive_c" / "users").iterdir()
                 if p.name not in ("Public", "public") and not p.is_symlink()]
        self.local = users[0] / "AppData" / "Local"
        self.programs = self.local / "Programs" / "Cinderhold"
        self.data = self.local / APP_ID
        self.start_menu = (users[0] / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                           "Start Menu" / "Programs")
        self.desktop = users[0] / "Desktop"
        self.machine_programs = self.prefix / "drive_c" / "Program Files" / "Cinderhold"
        self.machine_start_menu = (self.prefix / "drive_c" / "ProgramData" / "Microsoft" /
                                   "Windows" / "Start Menu" / "Programs")

    def close(self):
        subprocess.run([WINESERVER, "-k"], env=self.environment, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.folder, ignore_errors=True)

    def run(self, *arguments, extra=None, timeout=120):
        environment = dict(self.environment, **(extra or {}))
        try:
            return subprocess.run([WINE, *map(str, arguments)], env=environment,
                                  capture_output=True, text=True, errors="replace",
                                  stdin=subprocess.DEVNULL, timeout=timeout)
        except subprocess.TimeoutExpired:
            # Which processes of the prefix were still there, for whoever reads the failure.
            listed = subprocess.run([WINE, "winedbg", "--command", "info proc"], env=environment,
                                    capture_output=True, text=True, errors="replace", timeout=60)
            raise WineHang(f"{arguments} did not end within {timeout} s; the prefix's "
                           f"processes:\n{listed.stdout}") from None

    def restart_server(self):
        """Ends every process of the prefix and starts its server again."""
        subprocess.run([WINESERVER, "-k"], env=self.environment, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-p"], env=self.environment, check=True)

    def registry(self, key):
        """The values under `key` ({name: (type, data)}), or None when there is no such key.
        Only reg's own "no such key" answer counts as none: a query that failed otherwise (Wine's
        reg.exe now and then, on a loaded machine) is asked again, and reported if it keeps
        failing."""
        for _ in range(3):
            answer = self.run("reg", "query", key)
            if answer.returncode == 0 or "Unable to find" in answer.stdout + answer.stderr:
                break
        else:
            raise AssertionError(f"reg query {key} failed: {answer.returncode} {answer.stdout!r} "
                                 f"{answer.stderr!r}")
        if answer.returncode != 0:
            return None
        values = {}
        for line in answer.stdout.splitlines():
            match = re.match(r"^\s{4}(\S+)\s{4}(REG_\w+)(?:\s{4}(.*))?$", line)
            if match:
                values[match.group(1)] = (match.group(2), match.group(3) or "")
        return values

    def import_registry(self, text):
        reg = self.folder / "state.reg"
        reg.write_text("Windows Registry Editor Version 5.00\r\n\r\n" + text.replace("\n", "\r\n"),
                       encoding="utf-16")
        answer = self.run("reg", "import", windows_path(reg))
        assert answer.returncode == 0, (answer.stdout, answer.stderr)

    def command(self, line, extra=None):
        """Runs a command line exactly as written, as a deployment tool runs an entry's
        uninstall command, and answers the process's whole exit code once it has ended."""
        answer = self.run(RUN_COMMAND, line, extra=extra)
        match = re.search(r"^exit code: (\d+)$", answer.stdout, re.M)
        assert match, answer
        return int(match.group(1))

    def uninstall(self, *switches, key=UNINSTALL_KEY, extra=None):
        """Runs the quiet uninstall command of the setup's entry under `key` with `switches`
        and answers its exit code. The command runs the uninstaller in place (_?=), so it
        returns when the uninstall is done."""
        quiet = self.registry(key)["QuietUninstallString"][1]
        program, rest = re.match(r'^("[^"]+" /S) (_\?=.+)$', quiet).groups()
        return self.command(" ".join([program, *switches, rest]), extra=extra)

    def windows(self, unix):
        """The C: path of a path inside this prefix's drive C."""
        relative = Path(unix).relative_to(self.prefix / "drive_c")
        return "C:\\" + str(relative).replace("/", "\\")


def entry_expected(prefix, folder, version):
    location = prefix.windows(folder)
    return {
        "DisplayName": ("REG_SZ", "Cinderhold"),
        "DisplayVersion": ("REG_SZ", version),
        "Publisher": ("REG_SZ", "Kestrelworks"),
        "DisplayIcon": ("REG_SZ", location + r"\cinderhold.exe,0"),
        "InstallLocation": ("REG_SZ", location),
        "UninstallString": ("REG_SZ", f'"{location}\\uninstall.exe" _?={location}'),
        "QuietUninstallString": ("REG_SZ", f'"{location}\\uninstall.exe" /S _?={location}'),
        "NoModify": ("REG_DWORD", "0x1"),
        "NoRepair": ("REG_DWORD", "0x1"),
    }


def msi_table(msi, table):
    """The rows of one table of an MSI, each a list of its columns."""
    exported = subprocess.run(["msiinfo", "export", str(msi), table], capture_output=True,
                              text=True, check=True).stdout
    return [line.split("\t") for line in exported.replace("\r", "").splitlines()[3:] if line]


class Build(unittest.TestCase):
    def test_installer_makes_the_setup_the_msi_and_the_zip_of_each_version(self):
        shutil.rmtree(WORK, ignore_errors=True)
        for folder, arguments in ((VERSION, []), (OLDER, ["--version", OLDER]),
                                  ("rebuild", []),
                                  ("bootstrapper", ["--bootstrapper", str(STANDIN)])):
            answer = subprocess.run([str(REPO / "tools" / "windows" / "installer"), str(BUILD),
                                     str(WORK / folder), "--unsigned", *arguments],
                                    capture_output=True, text=True, timeout=300,
                                    env={k: v for k, v in os.environ.items()
                                         if not k.startswith("CINDERHOLD_SIGN_")})
            self.assertEqual(answer.returncode, 0, answer.stderr)
            version = OLDER if folder == OLDER else VERSION
            names = [f"cinderhold-{version}-setup.exe", f"cinderhold-{version}.msi",
                     f"cinderhold-{VERSION}-windows-x64.zip"]
            self.assertEqual(answer.stdout.splitlines()[-3:], [str(WORK / folder / n) for n in names])
            self.assertEqual(answer.stdout.splitlines()[0],
                             "installer: no signing key (CINDERHOLD_SIGN_CERT with CINDERHOLD_SIGN_KEY "
                             "or CINDERHOLD_SIGN_PKCS11_KEY): the files are not signed")
            self.assertEqual(sorted(os.listdir(WORK / folder)), sorted(names))

    def test_the_msi_tables(self):
        """Microsoft's validator does not run here: the rules it would check, and the package's
        own, read from the tables. The build's MSI is made by the test above (its fixture)."""
        msi = made("msi")
        properties = dict(row[:2] for row in msi_table(msi, "Property"))
        directories = {row[0]: (row[1], row[2]) for row in msi_table(msi, "Directory")}
        components = {row[0]: row for row in msi_table(msi, "Component")}
        sequence = {row[0]: int(row[2]) for row in msi_table(msi, "InstallExecuteSequence")}
        summary = subprocess.run(["msiinfo", "suminfo", str(msi)], capture_output=True, text=True,
                                 check=True).stdout
        rules = [
            ("the three files of the zip",
             sorted(row[2].split("|")[-1] for row in msi_table(msi, "File")), LAUNCHER_FILES),
            ("dual-purpose: per user unless asked",
             (properties.get("ALLUSERS"), properties.get("MSIINSTALLPERUSER")), ("2", "1")),
            ("the UpgradeCode every version shares", properties["UpgradeCode"].upper(), UPGRADE_CODE),
            # Word Count 10: compressed (2) and no elevation needed for the per-user default (8).
            ("the summary's bits", re.search(r"^Source: (\d+)", summary, re.M).group(1), "10"),
            ("the install folder in Program Files, which Windows puts in the profile per user",
             directories["INSTALLDIR"], ("ProgramFiles64Folder", "Cinderhold")),
            ("only system folders besides it",
             sorted(d for d, (parent, name) in directories.items() if name not in (".", "SourceDir")),
             ["INSTALLDIR"]),
            ("a RemoveFolder for every folder it makes",
             sorted(row[3] for row in msi_table(msi, "RemoveFile") if row[2] == ""), ["INSTALLDIR"]),
            ("64-bit components", sorted(int(c[3]) & 256 for c in components.values()), [256, 256]),
            ("the launcher is its component's key path", components["Launcher"][5], "cinderhold.exe"),
            ("the shortcut's key path in the scope's hive (HKMU)",
             [row[1] for row in msi_table(msi, "Registry")
              if row[0] == components["StartMenuShortcut"][5]], ["-1"]),
            ("the Start-menu shortcut", [row[:3] for row in msi_table(msi, "Shortcut")],
             [["LauncherShortcut", "ProgramMenuFolder", "Cinderhold"]]),
            ("the shortcut's application user model ID", msi_table(msi, "MsiShortcutProperty"),
             [["LauncherAppId", "LauncherShortcut", "System.AppUserModel.ID", APP_ID]]),
            # UpgradeCode VersionMin VersionMax Language Attributes Remove ActionProperty:
            # older and equal versions upgraded (512: VersionMax inclusive), newer ones detected
            # only (2) and refused.
            ("the Upgrade rows", sorted(row[1:5] + row[6:] for row in msi_table(msi, "Upgrade")),
             sorted([["", VERSION, "", str(1 + 512), "WIX_UPGRADE_DETECTED"],
                     [VERSION, "", "", "2", "WIX_DOWNGRADE_DETECTED"]])),
            ("the old version removed inside the new install's transaction",
             sequence["InstallInitialize"] < sequence["RemoveExistingProducts"] <
             sequence["InstallFiles"], True),
            ("the install location set once the folders are resolved",
             sequence["CostFinalize"] < sequence["SetInstallLocation"] < sequence["InstallValidate"],
             True),
            ("an install by the setup found (either hive, 64-bit view)",
             sorted((row[1], row[2], row[3], row[4]) for row in msi_table(msi, "RegLocator")),
             sorted((root, rf"Software\Microsoft\Windows\CurrentVersion\Uninstall\{APP_ID}",
                     "DisplayVersion", "18") for root in ("1", "2"))),
            ("and refused", [row[0] for row in msi_table(msi, "LaunchCondition")
                             if "SETUP_FOR_USER" in row[0]],
             ["Installed OR (NOT SETUP_FOR_USER AND NOT SETUP_FOR_MACHINE)"]),
        ]
        for rule, found, expected in rules:
            with self.subTest(rule):
                self.assertEqual(found, expected)
        with self.subTest("a rebuild of the same version is another product of the same family"):
            rebuilt = dict(row[:2] for row in msi_table(made("msi", folder="rebuild"), "Property"))
            self.assertNotEqual(rebuilt["ProductCode"], properties["ProductCode"])
            self.assertEqual(rebuilt["UpgradeCode"], properties["UpgradeCode"])


class Setup(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WinePrefix()

    def installed_files(self, folder):
        return sorted(os.listdir(folder)) if folder.exists() else None

    def test_silent_install_then_uninstall_keeping_the_data_then_removing_it(self):
        wine = self.wine
        answer = wine.run(made("setup"), "/S")
        self.assertEqual(answer.returncode, 0, answer.stderr)

        with self.subTest("the files, byte-equal to the zip's"):
            self.assertEqual(self.installed_files(wine.programs),
                             ["LICENSE.txt", "WebView2Loader.dll", "cinderhold.exe", "uninstall.exe"])
            with zipfile.ZipFile(made("setup").parent / f"cinderhold-{VERSION}-windows-x64.zip") as z:
                for name in ("LICENSE.txt", "WebView2Loader.dll", "cinderhold.exe"):
                    self.assertEqual((wine.programs / name).read_bytes(),
                                     z.read(f"cinderhold-{VERSION}-windows-x64/{name}"), name)

        with self.subTest("the installed-apps entry"):
            entry = wine.registry(UNINSTALL_KEY)
            self.assertIsNotNone(entry)
            self.assertEqual({k: v for k, v in entry.items() if k != "EstimatedSize"},
                             entry_expected(wine, wine.programs, VERSION))
            size = sum(f.stat().st_size for f in wine.programs.iterdir())
            self.assertEqual(entry["EstimatedSize"][0], "REG_DWORD")
            self.assertEqual(int(entry["EstimatedSize"][1], 16), size // 1024)

        with self.subTest("the Start-menu shortcut, and no desktop shortcut in silent mode"):
            link = wine.start_menu / "Cinderhold.lnk"
            self.assertTrue(link.exists())
            self.assertFalse((wine.desktop / "Cinderhold.lnk").exists())
            probe = wine.run(PROBE, wine.windows(link))
            lines = probe.stdout.splitlines()
            self.assertEqual(lines[0], "target: " + wine.windows(wine.programs / "cinderhold.exe"))
            # Wine 8's shell link answers E_NOTIMPL for reading properties (and stores none):
            # there the ID cannot be checked; on a system that stores it, it must be ours.
            if lines[1] != "GetValue(AppUserModel.ID) failed: 0x80004001":
                self.assertEqual(lines[1], f"app id: {APP_ID}")

        with self.subTest("the installed launcher runs to the runtime line"):
            ran = wine.run(wine.programs / "cinderhold.exe")
            self.assertEqual(ran.returncode, 1, ran.stderr)
            self.assertIn(RUNTIME_LINE, ran.stderr)

        wine.data.mkdir(parents=True, exist_ok=True)
        (wine.data / "Local State").write_text("the engine's data")
        # A copy of the Start-menu shortcut on the desktop starts this install's launcher: ours
        # to remove. Kept aside, it later stands for a player's shortcut to another folder.
        foreign_link = (wine.start_menu / "Cinderhold.lnk").read_bytes()
        (wine.desktop / "Cinderhold.lnk").write_bytes(foreign_link)
        self.assertEqual(wine.uninstall(), 0)
        with self.subTest("the quiet uninstall has removed the launcher when it returns"):
            self.assert_removed(wine.programs)
            self.assertFalse((wine.start_menu / "Cinderhold.lnk").exists())
            self.assertFalse((wine.desktop / "Cinderhold.lnk").exists())
        with self.subTest("uninstall leaves the data folder alone"):
            self.assertEqual((wine.data / "Local State").read_text(), "the engine's data")

        # Again into a folder of the player's choice, which holds a file of theirs; removing the
        # data as asked. /D= comes last and unquoted, spaces and all; the command runs as written.
        chosen = wine.prefix / "drive_c" / "My Games" / "Cinderhold mine"
        chosen.mkdir(parents=True)
        (chosen / "notes.txt").write_text("mine")
        (wine.desktop / "Cinderhold.lnk").write_bytes(foreign_link)
        code = wine.command(f'"{windows_path(made("setup"))}" /S /D={wine.windows(chosen)}')
        self.assertEqual(code, 0)
        self.assertEqual(self.installed_files(chosen),
                         sorted(LAUNCHER_FILES + ["notes.txt", "uninstall.exe"]))
        entry = wine.registry(UNINSTALL_KEY)
        self.assertEqual(entry["InstallLocation"], ("REG_SZ", wine.windows(chosen)))
        # The size counts the setup's files, not the player's.
        size = sum((chosen / name).stat().st_size for name in LAUNCHER_FILES + ["uninstall.exe"])
        self.assertEqual(int(entry["EstimatedSize"][1], 16), size // 1024)
        self.assertEqual(wine.uninstall("/REMOVEDATA"), 0)
        with self.subTest("uninstall with /REMOVEDATA removes the data, never the player's files"):
            self.assert_removed(chosen, left=["notes.txt"])
            self.assertFalse(wine.data.exists())
            self.assertIsNone(wine.registry(UNINSTALL_KEY))
            # The desktop shortcut to the other folder is not this install's.
            self.assertEqual((wine.desktop / "Cinderhold.lnk").read_bytes(), foreign_link)

    def assert_removed(self, folder, left=()):
        """The launcher's files and the entry gone from `folder` when the uninstall returned.
        Windows lets the running uninstaller move itself out of the folder at once; Wine refuses
        to move a running program, and there a copy of it removes it and the folder just after."""
        self.assertIsNone(self.wine.registry(UNINSTALL_KEY))
        remaining = set(self.installed_files(folder) or [])
        self.assertLessEqual(remaining, set(left) | {"uninstall.exe"})
        wanted = sorted(left) or None
        wait_until(lambda: self.installed_files(folder) == wanted, f"the folder holding {wanted}")


def msi_entries(wine):
    """The installed-apps entries of Windows Installer named Cinderhold ({product code} keys).
    Wine's msiexec writes even a per-user product's entry machine-wide, so both hives are read."""
    found = {}
    for root in ("HKCU", "HKLM"):
        base = rf"{root}\Software\Microsoft\Windows\CurrentVersion\Uninstall"
        answer = wine.run("reg", "query", base)
        for key in re.findall(r"^(HKEY_\S+\\\{[0-9A-F-]+\})$", answer.stdout, re.M):
            values = wine.registry(key)
            if values and values.get("DisplayName") == ("REG_SZ", "Cinderhold"):
                found[key] = values
    return found


def msiexec(wine, action, msi, *properties):
    """msiexec /i or /x, quiet, as a command line run as written; its whole exit code."""
    return wine.command(" ".join(["msiexec", action, f'"{windows_path(msi)}"', *properties, "/qn"]))


class Machine(unittest.TestCase):
    """Installs for everyone. Under Wine every program runs with an administrator's rights, so
    the elevation itself is left to the first run on Windows."""

    @classmethod
    def setUpClass(cls):
        cls.wine = WinePrefix()

    def test_both_installers_for_everyone_and_their_uninstalls(self):
        wine = self.wine
        wine.data.mkdir(parents=True, exist_ok=True)
        (wine.data / "Local State").write_text("the engine's data")
        cases = [
            # (installer, install, uninstall, the files it installs)
            ("setup /S /ALLUSERS", lambda: wine.command(f'"{windows_path(made("setup"))}" /S /ALLUSERS'),
             lambda: wine.uninstall(key=MACHINE_UNINSTALL_KEY), LAUNCHER_FILES + ["uninstall.exe"]),
            ("msiexec ALLUSERS=1", lambda: msiexec(wine, "/i", made("msi"), "ALLUSERS=1"),
             lambda: msiexec(wine, "/x", made("msi")), LAUNCHER_FILES),
        ]
        for case, install, uninstall, files in cases:
            with self.subTest(case):
                self.assertEqual(install(), 0)
                self.assertEqual(sorted(os.listdir(wine.machine_programs)), sorted(files))
                self.assertFalse(wine.programs.exists())
                self.assertIsNone(wine.registry(UNINSTALL_KEY))
                if case.startswith("setup"):
                    entry = wine.registry(MACHINE_UNINSTALL_KEY)
                    self.assertEqual({k: v for k, v in entry.items() if k != "EstimatedSize"},
                                     entry_expected(wine, wine.machine_programs, VERSION))
                    link = wine.machine_start_menu / "Cinderhold.lnk"
                    self.assertFalse((wine.start_menu / "Cinderhold.lnk").exists())
                else:
                    entries = list(msi_entries(wine).items())
                    self.assertEqual(len(entries), 1, entries)
                    self.assertTrue(entries[0][0].startswith("HKEY_LOCAL_MACHINE\\"), entries)
                    self.assertEqual(entries[0][1]["InstallLocation"],
                                     ("REG_SZ", wine.windows(wine.machine_programs) + "\\"))
                    self.assertIsNone(wine.registry(MACHINE_UNINSTALL_KEY))
                    # Wine's msiexec puts a machine-wide shortcut into the user's Start menu;
                    # Windows puts it into all users' (the first run checks it).
                    link = next(f / "Cinderhold.lnk" for f in (wine.machine_start_menu,
                                                               wine.start_menu)
                                if (f / "Cinderhold.lnk").exists())
                probe = wine.run(PROBE, wine.windows(link))
                self.assertEqual(probe.stdout.splitlines()[0],
                                 "target: " + wine.windows(wine.machine_programs / "cinderhold.exe"))

                self.assertEqual(uninstall(), 0)
                wait_until(lambda: not wine.machine_programs.exists(), "the folder removed")
                self.assertFalse(link.exists())
                self.assertIsNone(wine.registry(MACHINE_UNINSTALL_KEY))
                self.assertEqual(msi_entries(wine), {})
                self.assertEqual((wine.data / "Local State").read_text(), "the engine's data")

    def test_each_installer_over_the_other_is_refused(self):
        wine = self.wine
        setup = f'"{windows_path(made("setup"))}" /S'
        cases = [
            # (what is installed, how, how removed, the other installer's attempts with their
            # exit codes)
            ("the setup for the user", lambda: wine.command(setup),
             lambda: wine.uninstall(),
             [("the MSI", lambda: msiexec(wine, "/i", made("msi")), MSI_FATAL),
              ("the MSI for everyone", lambda: msiexec(wine, "/i", made("msi"), "ALLUSERS=1"),
               MSI_FATAL),
              ("/CURRENTUSER with /ALLUSERS",
               lambda: wine.command(setup + " /CURRENTUSER /ALLUSERS"), 2)]),
            ("the setup for everyone", lambda: wine.command(setup + " /ALLUSERS"),
             lambda: wine.uninstall(key=MACHINE_UNINSTALL_KEY),
             [("the MSI", lambda: msiexec(wine, "/i", made("msi")), MSI_FATAL),
              ("the setup for the user", lambda: wine.command(setup + " /CURRENTUSER"),
               INSTALLED_OTHERWISE)]),
            ("the MSI", lambda: msiexec(wine, "/i", made("msi")),
             lambda: msiexec(wine, "/x", made("msi")),
             [("the setup", lambda: wine.command(setup), INSTALLED_OTHERWISE),
              ("the setup for everyone", lambda: wine.command(setup + " /ALLUSERS"),
               INSTALLED_OTHERWISE)]),
        ]
        for installed, install, remove, attempts in cases:
            self.assertEqual(install(), 0, installed)
            before = self.state()
            for attempt, run, code in attempts:
                with self.subTest(f"{attempt} over {installed}"):
                    self.assertEqual(run(), code)
                    self.assertEqual(self.state(), before)
            self.assertEqual(remove(), 0, installed)
            wait_until(lambda: self.state() == ({}, None, None, False, False), "all removed")

    def test_an_install_for_everyone_takes_over_the_users_own(self):
        wine = self.wine
        self.assertEqual(wine.command(f'"{windows_path(made("setup", OLDER))}" /S'), 0)
        self.assertEqual(wine.command(f'"{windows_path(made("setup"))}" /S /ALLUSERS'), 0)
        self.assertEqual(self.state(), ({}, None, wine.registry(MACHINE_UNINSTALL_KEY), False, True))
        self.assertEqual(wine.registry(MACHINE_UNINSTALL_KEY)["DisplayVersion"], ("REG_SZ", VERSION))
        self.assertFalse((wine.start_menu / "Cinderhold.lnk").exists())
        self.assertTrue((wine.machine_start_menu / "Cinderhold.lnk").exists())
        # Without a switch, the setup keeps the scope of the install for everyone.
        self.assertEqual(wine.command(f'"{windows_path(made("setup"))}" /S'), 0)
        self.assertFalse(wine.programs.exists())
        self.assertEqual(wine.uninstall(key=MACHINE_UNINSTALL_KEY), 0)
        wait_until(lambda: self.state() == ({}, None, None, False, False), "all removed")

    def state(self):
        """Every entry and install folder the two installers make."""
        wine = self.wine
        return ({k: v["DisplayVersion"] for k, v in msi_entries(wine).items()},
                wine.registry(UNINSTALL_KEY), wine.registry(MACHINE_UNINSTALL_KEY),
                wine.programs.exists(), wine.machine_programs.exists())


def wait_until(probe, what):
    """Asks `probe` until it answers true; the pause only spaces the attempts."""
    for _ in range(600):
        if probe():
            return
        time.sleep(0.1)
    raise AssertionError(f"never happened: {what}")


class Upgrade(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WinePrefix()

    def test_newer_replaces_older_keeping_the_data_older_is_refused_another_folder_moves(self):
        wine = self.wine
        answer = wine.run(made("setup", OLDER), "/S")
        self.assertEqual(answer.returncode, 0, answer.stderr)
        self.assertEqual(wine.registry(UNINSTALL_KEY)["DisplayVersion"], ("REG_SZ", OLDER))
        wine.data.mkdir(parents=True, exist_ok=True)
        (wine.data / "Local State").write_text("the engine's data")
        # A file the newer setup must replace.
        (wine.programs / "LICENSE.txt").write_text("changed")

        answer = wine.run(made("setup"), "/S")
        self.assertEqual(answer.returncode, 0, answer.stderr)
        with zipfile.ZipFile(made("setup").parent / f"cinderhold-{VERSION}-windows-x64.zip") as z:
            licence = z.read(f"cinderhold-{VERSION}-windows-x64/LICENSE.txt")
        with self.subTest("upgraded in place, the data kept"):
            self.assertEqual(wine.registry(UNINSTALL_KEY)["DisplayVersion"], ("REG_SZ", VERSION))
            self.assertEqual((wine.programs / "LICENSE.txt").read_bytes(), licence)
            self.assertEqual((wine.data / "Local State").read_text(), "the engine's data")

        cases = [
            # (setup, exit code, the version installed afterwards)
            ("the same version again", made("setup"), 0, VERSION),
            ("an older version", made("setup", OLDER), 3, VERSION),
        ]
        for case, setup, code, version in cases:
            with self.subTest(case):
                (wine.programs / "LICENSE.txt").write_text("changed")
                answer = wine.run(setup, "/S")
                self.assertEqual(answer.returncode, code, answer.stderr)
                self.assertEqual(wine.registry(UNINSTALL_KEY)["DisplayVersion"],
                                 ("REG_SZ", version))
                replaced = (wine.programs / "LICENSE.txt").read_bytes() == licence
                self.assertEqual(replaced, code == 0)
                self.assertEqual((wine.data / "Local State").read_text(), "the engine's data")

        with self.subTest("an upgrade into another folder removes the old one"):
            moved = wine.prefix / "drive_c" / "Games" / "Cinderhold"
            self.assertEqual(wine.command(f'"{windows_path(made("setup"))}" /S '
                                          f'/D={wine.windows(moved)}'), 0)
            self.assertFalse(wine.programs.exists())
            self.assertEqual(sorted(os.listdir(moved)), sorted(LAUNCHER_FILES + ["uninstall.exe"]))
            self.assertEqual(wine.registry(UNINSTALL_KEY)["InstallLocation"],
                             ("REG_SZ", wine.windows(moved)))
            probe = wine.run(PROBE, wine.windows(wine.start_menu / "Cinderhold.lnk"))
            self.assertEqual(probe.stdout.splitlines()[0],
                             "target: " + wine.windows(moved / "cinderhold.exe"))
            self.assertEqual((wine.data / "Local State").read_text(), "the engine's data")


class Running(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WinePrefix(display=True)

    def test_a_running_launcher_is_asked_to_close_and_never_ended(self):
        wine = self.wine
        answer = wine.run(made("setup"), "/S")
        self.assertEqual(answer.returncode, 0, answer.stderr)
        with zipfile.ZipFile(made("setup").parent / f"cinderhold-{VERSION}-windows-x64.zip") as z:
            launcher = z.read(f"cinderhold-{VERSION}-windows-x64/cinderhold.exe")
        log = wine.folder / "launcher.log"
        cases = [
            # (case, the launcher stays open, the setup's exit code)
            ("a launcher that closes when asked", False, 0),
            ("a launcher that stays open (unsaved work)", True, 5),
        ]
        for case, stays, code in cases:
            with self.subTest(case):
                shutil.copy(RUNNING, wine.programs / "cinderhold.exe")
                log.unlink(missing_ok=True)
                extra = {"CINDERHOLD_STANDIN_LAUNCHER_LOG": windows_path(log)}
                if stays:
                    extra["CINDERHOLD_STANDIN_LAUNCHER_STAYS"] = "1"
                running = subprocess.Popen([WINE, wine.windows(wine.programs / "cinderhold.exe")],
                                           env=dict(wine.environment, **extra))
                try:
                    wait_until(lambda: log.exists() and log.read_text().startswith("running"),
                               "the running launcher's window")
                    answer = wine.run(made("setup"), "/S")
                    self.assertEqual(answer.returncode, code, answer.stderr)
                    self.assertEqual(log.read_text().splitlines(), ["running", "asked to close"])
                    installed = (wine.programs / "cinderhold.exe").read_bytes()
                    if stays:
                        self.assertIsNone(running.poll(), "the setup ended the launcher")
                        self.assertEqual(installed, RUNNING.read_bytes())
                    else:
                        self.assertEqual(running.wait(timeout=60), 0)
                        self.assertEqual(installed, launcher)
                finally:
                    if running.poll() is None:
                        running.kill()
                        running.wait()

        # A launcher that stays open stops the removal of the old install in an upgrade into
        # another folder as it stops a quiet uninstall: the caller waits and sees 5, and nothing
        # has changed.
        moved = wine.prefix / "drive_c" / "Games" / "Cinderhold"
        cases = [
            ("an upgrade into another folder", lambda: wine.command(
                f'"{windows_path(made("setup"))}" /S /D={wine.windows(moved)}')),
            ("a quiet uninstall", lambda: wine.uninstall()),
        ]
        for case, command in cases:
            with self.subTest(f"{case} waits for a launcher that stays open and returns 5"):
                shutil.copy(RUNNING, wine.programs / "cinderhold.exe")
                log.unlink(missing_ok=True)
                extra = {"CINDERHOLD_STANDIN_LAUNCHER_LOG": windows_path(log),
                         "CINDERHOLD_STANDIN_LAUNCHER_STAYS": "1"}
                running = subprocess.Popen([WINE, wine.windows(wine.programs / "cinderhold.exe")],
                                           env=dict(wine.environment, **extra))
                try:
                    wait_until(lambda: log.exists() and log.read_text().startswith("running"),
                               "the running launcher's window")
                    entry = wine.registry(UNINSTALL_KEY)
                    self.assertEqual(command(), 5)
                    self.assertEqual(log.read_text().splitlines(), ["running", "asked to close"])
                    self.assertIsNone(running.poll(), "the launcher was ended")
                    self.assertEqual(sorted(os.listdir(wine.programs)),
                                     sorted(LAUNCHER_FILES + ["uninstall.exe"]))
                    self.assertEqual(wine.registry(UNINSTALL_KEY), entry)
                    self.assertFalse(moved.exists())
                finally:
                    running.kill()
                    running.wait()
        # Once it has gone, the same command removes everything.
        self.assertEqual(wine.uninstall(), 0)
        self.assertIsNone(wine.registry(UNINSTALL_KEY))


class Interactive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WinePrefix(display=True)

    def play(self, program, title, *steps, extra=None):
        """Starts `program` and plays `steps` in its wizard; answers the driver's lines and the
        program's exit code."""
        started = subprocess.Popen([WINE, program], env=dict(self.wine.environment, **(extra or {})),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            driven = self.wine.run(DRIVER, title, *steps)
            self.assertEqual(driven.returncode, 0, driven.stdout + driven.stderr)
            return driven.stdout.splitlines(), started.wait(timeout=120)
        finally:
            if started.poll() is None:
                started.kill()
                started.wait()

    def test_install_with_the_desktop_shortcut_then_uninstall_with_the_data(self):
        wine = self.wine
        opened = wine.folder / "xdg-open.log"
        recorder = wine.folder / "recorder"
        recorder.mkdir()
        (recorder / "xdg-open").write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >>"{opened}"\n')
        (recorder / "xdg-open").chmod(0o755)
        lines, code = self.play(made("setup"), "Cinderhold Setup", "press:Next >", "press:Next >",
                                "tick:Also put a shortcut", "press:Install", "box:yes",
                                "untick:Run", "press:Finish",
                                extra={"PATH": f"{recorder}:{os.environ['PATH']}"})
        self.assertEqual(code, 0)
        with self.subTest("the missing runtime: the box, and its page opened on Yes"):
            box = [line for line in lines if line.startswith("box: ")]
            self.assertEqual(len(box), 1, lines)
            self.assertIn("needs the Microsoft Edge WebView2 Runtime, which is not installed", box[0])
            wait_until(opened.exists, "the download page handed to xdg-open")
            self.assertEqual(opened.read_text().splitlines(),
                             ["https://developer.microsoft.com/microsoft-edge/webview2/"])
        with self.subTest("the files and both shortcuts"):
            self.assertEqual(sorted(os.listdir(wine.programs)),
                             ["LICENSE.txt", "WebView2Loader.dll", "cinderhold.exe", "uninstall.exe"])
            for link in (wine.start_menu / "Cinderhold.lnk", wine.desktop / "Cinderhold.lnk"):
                probe = wine.run(PROBE, wine.windows(link))
                self.assertEqual(probe.stdout.splitlines()[0],
                                 "target: " + wine.windows(wine.programs / "cinderhold.exe"))

        wine.data.mkdir(parents=True, exist_ok=True)
        (wine.data / "Local State").write_text("the engine's data")
        # The uninstaller hands over to a copy of itself and ends; the driver plays the copy's
        # wizard, which is done once the folder has gone.
        subprocess.run([WINE, wine.windows(wine.programs / "uninstall.exe")],
                       env=wine.environment, check=True, timeout=120)
        driven = wine.run(DRIVER, "Cinderhold Uninstall", "press:Next >", "tick:Also remove my",
                          "press:Uninstall", "press:Close")
        self.assertEqual(driven.returncode, 0, driven.stdout + driven.stderr)
        wait_until(lambda: not wine.programs.exists(), "the uninstaller's last step")
        with self.subTest("uninstalled with the data, as ticked"):
            self.assertFalse(wine.data.exists())
            self.assertFalse((wine.desktop / "Cinderhold.lnk").exists())
            self.assertFalse((wine.start_menu / "Cinderhold.lnk").exists())
            self.assertIsNone(wine.registry(UNINSTALL_KEY))


    def test_install_for_everyone_chosen_in_the_wizard_then_its_uninstall_waited_for(self):
        # Under Wine every program has an administrator's rights: the wizard goes on without the
        # elevation prompt that Windows shows (the first run checks it).
        wine = self.wine
        lines, code = self.play(made("setup"), "Cinderhold Setup", "choose:For everyone",
                                "press:Next >", "press:Next >", "press:Install", "box:no",
                                "untick:Run", "press:Finish")
        self.assertEqual(code, 0, lines)
        self.assertEqual(sorted(os.listdir(wine.machine_programs)),
                         sorted(LAUNCHER_FILES + ["uninstall.exe"]))
        self.assertTrue((wine.machine_start_menu / "Cinderhold.lnk").exists())
        self.assertFalse((wine.start_menu / "Cinderhold.lnk").exists())
        self.assertIsNone(wine.registry(UNINSTALL_KEY))
        command = wine.registry(MACHINE_UNINSTALL_KEY)["UninstallString"][1]
        # The entry's uninstall command, as Settings runs it: it waits for the wizard.
        uninstalling = subprocess.Popen([WINE, RUN_COMMAND, command], env=wine.environment,
                                        stdout=subprocess.PIPE, text=True)
        try:
            driven = wine.run(DRIVER, "Cinderhold Uninstall", "press:Next >", "press:Uninstall",
                              "press:Close")
            self.assertEqual(driven.returncode, 0, driven.stdout + driven.stderr)
            output, _ = uninstalling.communicate(timeout=120)
        finally:
            if uninstalling.poll() is None:
                uninstalling.kill()
                uninstalling.wait()
        self.assertEqual(output.splitlines(), ["exit code: 0"])
        self.assertIsNone(wine.registry(MACHINE_UNINSTALL_KEY))
        self.assertFalse((wine.machine_start_menu / "Cinderhold.lnk").exists())
        self.assertLessEqual(set(os.listdir(wine.machine_programs))
                             if wine.machine_programs.exists() else set(), {"uninstall.exe"})
        wait_until(lambda: not wine.machine_programs.exists(), "the folder removed")


# The states of the runtime's "pv" value: machine-wide (the 32-bit view of 64-bit Windows), the
# user's, and the 64-bit view, where the runtime never records itself.
MACHINE = rf"HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\{RUNTIME_CLIENT}"
USER = rf"HKEY_CURRENT_USER\Software\{RUNTIME_CLIENT}"
MACHINE_64 = rf"HKEY_LOCAL_MACHINE\SOFTWARE\{RUNTIME_CLIENT}"
RUNTIME_STATES = [
    # (case, {key: pv or None for a key without pv}, installed?)
    ("absent", {}, False),
    ("machine-wide only", {MACHINE: "120.0.2210.91"}, True),
    ("the user's only", {USER: "120.0.2210.91"}, True),
    ("both", {MACHINE: "120.0.2210.91", USER: "121.0.2277.83"}, True),
    ("machine-wide empty", {MACHINE: ""}, False),
    ("machine-wide 0.0.0.0", {MACHINE: "0.0.0.0"}, False),
    ("the user's 0.0.0.0", {USER: "0.0.0.0"}, False),
    ("both 0.0.0.0", {MACHINE: "0.0.0.0", USER: "0.0.0.0"}, False),
    ("machine-wide 0.0.0.0, the user's installed", {MACHINE: "0.0.0.0", USER: "120.0.2210.91"},
     True),
    ("the key without pv", {MACHINE: None, USER: None}, False),
    ("the 64-bit view only", {MACHINE_64: "120.0.2210.91"}, False),
    # The launcher needs 89.0.774.44 or later: older counts as missing.
    ("machine-wide older than the launcher needs", {MACHINE: "88.0.705.81"}, False),
    ("machine-wide one build older", {MACHINE: "89.0.774.43"}, False),
    ("machine-wide exactly the oldest it takes", {MACHINE: "89.0.774.44"}, True),
    ("machine-wide older, the user's new enough", {MACHINE: "88.0.705.81", USER: "120.0.2210.91"},
     True),
    ("both older", {MACHINE: "88.0.705.81", USER: "86.0.622.38"}, False),
]


def plant_runtime(wine, state):
    text = "".join(f"[-{key}]\n\n" for key in (MACHINE, USER, MACHINE_64))
    for key, pv in state.items():
        text += f"[{key}]\n" + (f'"pv"="{pv}"\n' if pv is not None else "") + "\n"
    wine.import_registry(text)


class Runtime(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WinePrefix()

    def test_detection_by_the_registry_state(self):
        for case, state, installed in RUNTIME_STATES:
            with self.subTest(case):
                plant_runtime(self.wine, state)
                for key, pv in state.items():
                    planted = self.wine.registry(key)
                    self.assertEqual(planted.get("pv"), None if pv is None else ("REG_SZ", pv))
                answer = self.wine.run(made("setup"), "/S", "/CHECKRUNTIME")
                self.assertEqual(answer.returncode, 0 if installed else 4)
                self.assertIsNone(self.wine.registry(UNINSTALL_KEY))


class Bootstrapper(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WinePrefix()

    def test_runs_only_when_the_runtime_is_missing_and_never_stops_the_install(self):
        wine = self.wine
        log = wine.folder / "bootstrapper.log"
        cases = [
            # (case, runtime state, the stand-in's exit code, ran?)
            ("runtime missing, bootstrapper succeeds", {}, 0, True),
            ("runtime missing, bootstrapper fails", {}, 1603, True),
            ("runtime installed", {MACHINE: "120.0.2210.91"}, 0, False),
            ("runtime 0.0.0.0", {MACHINE: "0.0.0.0"}, 0, True),
        ]
        for case, state, code, ran in cases:
            with self.subTest(case):
                plant_runtime(wine, state)
                log.unlink(missing_ok=True)
                answer = wine.run(made("bootstrapper"), "/S", extra={
                    "CINDERHOLD_STANDIN_BOOTSTRAPPER_LOG": windows_path(log),
                    "CINDERHOLD_STANDIN_BOOTSTRAPPER_EXIT": str(code)})
                self.assertEqual(answer.returncode, 0, answer.stderr)
                self.assertTrue((wine.programs / "cinderhold.exe").exists())
                if ran:
                    lines = log.read_text(encoding="utf-8-sig").splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertRegex(lines[0], r'^"[^"]+\\WebView2Setup\.exe" '
                                               r'/silent /install$')
                else:
                    self.assertFalse(log.exists())
                self.assertEqual(wine.uninstall(), 0)
                wait_until(lambda: not wine.programs.exists(), "the folder removed")


class Msi(unittest.TestCase):
    """The MSI for everyone (ALLUSERS=1). Wine's msiexec knows no MSIINSTALLPERUSER and makes
    ALLUSERS=2 an install for everyone, so the per-user default is read from the tables (Build)
    and checked on Windows."""

    @classmethod
    def setUpClass(cls):
        cls.wine = WinePrefix()

    def versions(self):
        return [v["DisplayVersion"] for v in msi_entries(self.wine).values()]

    def test_install_upgrade_rebuild_refused_downgrade_and_uninstall(self):
        wine = self.wine
        # Wine's msiexec, the first in a fresh prefix, has hung once in many runs on a busy machine:
        # that run is tried once more on a restarted server, and the checks below judge what the
        # two left. A second hang fails.
        older = ["msiexec", "/i", windows_path(made("msi", OLDER)), "ALLUSERS=1", "/qn"]
        try:
            answer = wine.run(*older, timeout=60)
        except WineHang as hang:
            print(f"msiexec hung once; trying again: {hang}", file=sys.stderr)
            wine.restart_server()
            answer = wine.run(*older)
        self.assertEqual(answer.returncode, 0, answer.stderr)
        self.assertEqual(self.versions(), [("REG_SZ", OLDER)])

        self.assertEqual(msiexec(wine, "/i", made("msi"), "ALLUSERS=1"), 0)
        with self.subTest("a major upgrade: one entry, the newer version"):
            entries = msi_entries(wine)
            self.assertEqual(len(entries), 1, entries)
            entry = next(iter(entries.values()))
            for name, value in (("DisplayVersion", ("REG_SZ", VERSION)),
                                ("Publisher", ("REG_SZ", "Kestrelworks")),
                                ("NoModify", ("REG_DWORD", "0x1")),
                                ("NoRepair", ("REG_DWORD", "0x1")),
                                ("InstallLocation",
                                 ("REG_SZ", wine.windows(wine.machine_programs) + "\\"))):
                self.assertEqual(entry[name], value, name)
            self.assertEqual(sorted(os.listdir(wine.machine_programs)), LAUNCHER_FILES)
            with zipfile.ZipFile(made("msi").parent / f"cinderhold-{VERSION}-windows-x64.zip") as z:
                for name in LAUNCHER_FILES:
                    self.assertEqual((wine.machine_programs / name).read_bytes(),
                                     z.read(f"cinderhold-{VERSION}-windows-x64/{name}"), name)
            ran = wine.run(wine.machine_programs / "cinderhold.exe")
            self.assertEqual(ran.returncode, 1, ran.stderr)
            self.assertIn(RUNTIME_LINE, ran.stderr)

        with self.subTest("a rebuild of the same version replaces the installed one"):
            (wine.machine_programs / "LICENSE.txt").write_text("changed")
            rebuild = made("msi", folder="rebuild")
            self.assertEqual(msiexec(wine, "/i", rebuild, "ALLUSERS=1"), 0)
            entries = msi_entries(wine)
            self.assertEqual(len(entries), 1, entries)
            code = dict(row[:2] for row in msi_table(rebuild, "Property"))["ProductCode"]
            self.assertTrue(next(iter(entries)).endswith("\\" + code), entries)
            self.assertNotEqual((wine.machine_programs / "LICENSE.txt").read_text(), "changed")

        with self.subTest("an older MSI over the newer one is refused"):
            self.assertEqual(msiexec(wine, "/i", made("msi", OLDER), "ALLUSERS=1"), MSI_FATAL)
            self.assertEqual(self.versions(), [("REG_SZ", VERSION)])

        wine.data.mkdir(parents=True, exist_ok=True)
        (wine.data / "Local State").write_text("the engine's data")
        self.assertEqual(msiexec(wine, "/x", made("msi", folder="rebuild")), 0)
        with self.subTest("uninstalled: no files, shortcut or entry; the data kept"):
            self.assertFalse(wine.machine_programs.exists())
            self.assertFalse((wine.start_menu / "Cinderhold.lnk").exists())
            self.assertFalse((wine.machine_start_menu / "Cinderhold.lnk").exists())
            self.assertEqual(msi_entries(wine), {})
            self.assertEqual((wine.data / "Local State").read_text(), "the engine's data")


class Signing(unittest.TestCase):
    """Signed with a throwaway code-signing certificate made here, never kept."""

    @classmethod
    def setUpClass(cls):
        cls.keys = Path(tempfile.mkdtemp(prefix="cinderhold-signing."))
        cls.addClassCleanup(shutil.rmtree, cls.keys, ignore_errors=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", cls.keys / "key.pem", "-out", cls.keys / "cert.pem",
                        "-subj", "/CN=Cinderhold test signing",
                        "-addext", "extendedKeyUsage=codeSigning",
                        "-addext", "keyUsage=critical,digitalSignature"],
                       check=True, capture_output=True)
        # Signed without a time stamp, as asked for explicitly; verified against the throwaway
        # certificate itself.
        environment = dict(cls.environment(), CINDERHOLD_SIGN_KEY=str(cls.keys / "key.pem"),
                           CINDERHOLD_SIGN_UNSTAMPED="1")
        cls.out = WORK / "signed"
        shutil.rmtree(cls.out, ignore_errors=True)
        cls.made = subprocess.run([str(REPO / "tools" / "windows" / "installer"), str(BUILD),
                                   str(cls.out)], capture_output=True, text=True, timeout=300,
                                  env=environment)
        if cls.made.returncode != 0:
            raise AssertionError(f"tools/windows/installer failed: {cls.made.stderr}")
        cls.wine = WinePrefix()

    @classmethod
    def environment(cls):
        """The environment with the throwaway certificate and no other signing setting."""
        environment = {k: v for k, v in os.environ.items() if not k.startswith("CINDERHOLD_SIGN_")
                       and k != "CINDERHOLD_UNSIGNED"}
        return dict(environment, CINDERHOLD_SIGN_CERT=str(cls.keys / "cert.pem"),
                    CINDERHOLD_SIGN_CAFILE=str(cls.keys / "cert.pem"))

    def verify(self, path):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", self.keys / "cert.pem",
                               "-in", path], capture_output=True, text=True)

    def test_every_file_is_signed_and_a_flipped_byte_breaks_it(self):
        self.assertNotIn("not signed", self.made.stdout)
        with zipfile.ZipFile(self.out / f"cinderhold-{VERSION}-windows-x64.zip") as archive:
            archive.extractall(self.keys / "zip")
        answer = self.wine.run(self.out / f"cinderhold-{VERSION}-setup.exe", "/S")
        self.assertEqual(answer.returncode, 0, answer.stderr)
        setup = self.out / f"cinderhold-{VERSION}-setup.exe"
        msi = self.out / f"cinderhold-{VERSION}.msi"
        files = [
            # (what, file, the offset of a byte the signature covers)
            ("the setup", setup, setup.stat().st_size // 2),
            ("the MSI", msi, msi.read_bytes().index(b"MSCF") + 64),
            ("the launcher in the zip",
             self.keys / "zip" / f"cinderhold-{VERSION}-windows-x64" / "cinderhold.exe", None),
            ("the installed launcher", self.wine.programs / "cinderhold.exe", None),
            ("the installed uninstaller", self.wine.programs / "uninstall.exe", None),
        ]
        for what, path, offset in files:
            with self.subTest(what):
                verified = self.verify(path)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                self.assertIn("Signature verification: ok", verified.stdout)
                self.assertIn("Subject: /CN=Cinderhold test signing", verified.stdout)
                flipped = self.keys / ("flipped-" + path.name)
                data = bytearray(path.read_bytes())
                offset = len(data) // 2 if offset is None else offset
                data[offset] ^= 0xFF
                flipped.write_bytes(data)
                self.assertNotEqual(self.verify(flipped).returncode, 0)

    def test_the_key_on_a_pkcs11_token(self):
        # A software token (SoftHSM) made for the run holds the key; its PIN comes from a file.
        tokens = self.keys / "tokens"
        tokens.mkdir()
        (self.keys / "softhsm2.conf").write_text(f"directories.tokendir = {tokens}\n"
                                                 "objectstore.backend = file\n")
        (self.keys / "pin").write_text("2718\n")
        environment = dict(self.environment(), SOFTHSM2_CONF=str(self.keys / "softhsm2.conf"),
                           CINDERHOLD_SIGN_UNSTAMPED="1")
        subprocess.run(["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", self.keys / "key.pem",
                        "-out", self.keys / "key.p8"], check=True, capture_output=True)
        for command in (["--init-token", "--free", "--label", "cinderhold", "--pin", "2718",
                         "--so-pin", "31415"],
                        ["--import", self.keys / "key.p8", "--token", "cinderhold", "--label",
                         "signing", "--id", "01", "--pin", "2718"]):
            subprocess.run(["softhsm2-util", *command], env=environment, check=True,
                           capture_output=True)
        program = self.keys / "token-signed.exe"
        shutil.copy(BUILD / "cinderhold.exe", program)
        environment.update(CINDERHOLD_SIGN_PKCS11_MODULE="/usr/lib/softhsm/libsofthsm2.so",
                           CINDERHOLD_SIGN_PKCS11_KEY="pkcs11:token=cinderhold;object=signing;"
                                                      "type=private",
                           CINDERHOLD_SIGN_PASSWORD_FILE=str(self.keys / "pin"))
        signed = subprocess.run([str(REPO / "tools" / "windows" / "sign"), str(program)],
                                env=environment, capture_output=True, text=True)
        self.assertEqual(signed.returncode, 0, signed.stderr)
        verified = self.verify(program)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Subject: /CN=Cinderhold test signing", verified.stdout)

    def test_an_rfc3161_time_stamp_when_an_address_is_given(self):
        # A time-stamping authority on loopback: its own certificate, answers made by `openssl ts`.
        tsa = self.keys / "tsa"
        tsa.mkdir()
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", tsa / "key.pem", "-out", tsa / "cert.pem",
                        "-subj", "/CN=Cinderhold test time stamps",
                        "-addext", "extendedKeyUsage=critical,timeStamping",
                        "-addext", "keyUsage=critical,digitalSignature"],
                       check=True, capture_output=True)
        (tsa / "serial").write_text("01\n")
        (tsa / "tsa.cnf").write_text(
            "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
            f"serial = {tsa / 'serial'}\nsigner_cert = {tsa / 'cert.pem'}\n"
            f"signer_key = {tsa / 'key.pem'}\ncerts = {tsa / 'cert.pem'}\n"
            "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
            "digests = sha256, sha384, sha512\naccuracy = secs:1\ness_cert_id_alg = sha256\n")
        requests = []

        class Authority(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                requests.append(self.headers["Content-Type"])
                (tsa / "query.tsq").write_bytes(query)
                subprocess.run(["openssl", "ts", "-reply", "-config", tsa / "tsa.cnf",
                                "-queryfile", tsa / "query.tsq", "-out", tsa / "reply.tsr"],
                               check=True, capture_output=True)
                reply = (tsa / "reply.tsr").read_bytes()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *arguments):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        program = self.keys / "time-stamped.exe"
        shutil.copy(BUILD / "cinderhold.exe", program)
        environment = dict(self.environment(), CINDERHOLD_SIGN_KEY=str(self.keys / "key.pem"),
                           CINDERHOLD_SIGN_TSA_CAFILE=str(tsa / "cert.pem"),
                           CINDERHOLD_SIGN_TIMESTAMP=f"http://127.0.0.1:{server.server_port}/")
        # osslsigncode's requests honour the proxy variables; the authority is on loopback.
        for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
            environment.pop(name, None)
        signed = subprocess.run([str(REPO / "tools" / "windows" / "sign"), str(program)],
                                env=environment, capture_output=True, text=True)
        self.assertEqual(signed.returncode, 0, signed.stderr)
        self.assertEqual(requests, ["application/timestamp-query"])
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", self.keys / "cert.pem",
                                   "-TSA-CAfile", tsa / "cert.pem", "-in", program],
                                  capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Timestamp Server Signature verification: ok", verified.stdout)
        self.assertIn("Subject: /CN=Cinderhold test time stamps", verified.stdout)

    def test_a_release_without_key_time_stamp_or_verifying_signature_stops(self):
        other = self.keys / "other"
        other.mkdir(exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", other / "key.pem", "-out", other / "cert.pem",
                        "-subj", "/CN=Someone else"], check=True, capture_output=True)
        keyed = dict(self.environment(), CINDERHOLD_SIGN_KEY=str(self.keys / "key.pem"))
        program = self.keys / "refused.exe"
        sign = [str(REPO / "tools" / "windows" / "sign"), str(program)]
        cases = [
            # (case, command, environment, exit code, the line on stderr)
            ("no key and no --unsigned",
             [str(REPO / "tools" / "windows" / "installer"), str(BUILD), str(self.keys / "out")],
             {k: v for k, v in keyed.items() if k not in ("CINDERHOLD_SIGN_KEY",)}, 1,
             "installer: no signing key (CINDERHOLD_SIGN_CERT with CINDERHOLD_SIGN_KEY or "
             "CINDERHOLD_SIGN_PKCS11_KEY); give --unsigned (CINDERHOLD_UNSIGNED=1) to make "
             "unsigned files"),
            ("a key without a time stamp", sign, keyed, 2,
             "sign: set CINDERHOLD_SIGN_TIMESTAMP to an RFC 3161 time-stamping address (or "
             "CINDERHOLD_SIGN_UNSTAMPED=1 for signatures without one)"),
            ("a signature that does not verify (roots that do not hold the signer)", sign,
             dict(keyed, CINDERHOLD_SIGN_UNSTAMPED="1", CINDERHOLD_SIGN_CAFILE=str(other / "cert.pem")),
             1, f"sign: {program} was signed but does not verify"),
        ]
        for case, command, environment, code, line in cases:
            with self.subTest(case):
                shutil.copy(BUILD / "cinderhold.exe", program)
                answer = subprocess.run(command, env=environment, capture_output=True, text=True,
                                        timeout=300)
                self.assertEqual(answer.returncode, code, answer.stderr)
                self.assertEqual(answer.stderr.splitlines()[-1], line)
                self.assertEqual(program.read_bytes(), (BUILD / "cinderhold.exe").read_bytes())
                self.assertFalse((self.keys / "out").exists())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], CLASS], verbosity=2)
