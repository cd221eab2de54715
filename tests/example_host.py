#!/usr/bin/env python3
"""Runs one of the README's example hosts as a developer would: the program in a folder of its
own with the example configuration beside it (its UDP section, and a misspelled key that draws
a warning), started from another folder, reading the cards that `comid sim` sends over UDP.
The host must print exactly three UIDs, print the warning, and exit 0.

Usage: example_host.py [options] COMID CONFIG_DIR [FILE...] -- COMMAND...
  COMID       the comid program that plays the reader (`comid sim`)
  CONFIG_DIR  the example configuration to copy
  FILE        files copied into the host's folder (hard links where they can be); a pattern
              (bin/*.dll) stands for the files it matches
  COMMAND     the host; "{folder}" in it is the host's folder
Options:
  --wine WINE_RUN PREFIX  run comid and the host under Wine (paths given as Z:\\...)
  --name NAME             the host folder's name; given again, the first that the locale's
                          charset holds (default: Chinese and German, or the one it holds)
  --locale LOCALE         LC_ALL for both; the folder's name is stored in its charset
  --env NAME=VALUE        for the host
  --scratch DIR           where the folders are made (default: the system's temporary folder)
"""

import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

CARDS = {"12345678": "0012345678", "4011223344": "4011223344", "42": "0000000042"}
WARNING = 'unknown key "tmeouts"'
TIMEOUT_S = 60
DEFAULT_NAMES = ["读卡器 Kasse Ü", "读卡器", "Kasse Ü"]
# The charset a locale stores file names in.
CHARSETS = {"zh_CN.GBK": "gbk", "de_DE.CP1252": "cp1252"}


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def name_bytes(name, locale):
    """The name as the file system holds it under `locale`; None where it cannot."""
    try:
        return name.encode(CHARSETS.get(locale, "utf-8"))
    except UnicodeEncodeError:
        return None


def windows_path(path):
    return b"Z:" + os.path.abspath(path).replace(b"/", b"\\")


def place(source, folder):
    """`source` (a file or a folder) into `folder`: hard links where the file system allows."""
    source = os.fsencode(source)
    target = os.path.join(folder, os.path.basename(source))
    if os.path.isdir(source):
        shutil.copytree(source, target, copy_function=link_or_copy)
    else:
        link_or_copy(source, target)


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def start_simulator(command, env):
    """`comid sim` in a process group of its own: under Wine it is a child of wine-run.sh,
    which must not outlive the test (a Wine program left running keeps the Wine server up)."""
    return subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def stop(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def write_configuration(config_dir, folder, port):
    """The example configuration in folder/config: the UDP section, on `port`, with a
    misspelled key."""
    config = os.path.join(folder, b"config")
    shutil.copytree(os.fsencode(config_dir), config)
    with open(os.path.join(config, b"devices", b"hardware_COMID.ini"), "w") as device:
        device.write("[common]\nsection=udp\n")
    path = os.path.join(config, b"static.ini")
    with open(path, encoding="utf-8") as settings:
        text = settings.read()
    text, count = re.subn(r"(?m)^\[udp\]\n(?:type=udp\n)?port=127\.0\.0\.1:\d+\n",
                          "[udp]\ntype=udp\nport=127.0.0.1:%d\ntmeouts=200\n" % port, text)
    if count != 1:
        sys.exit("the example configuration has no [udp] section as expected")
    with open(path, "w", encoding="utf-8") as settings:
        settings.write(text)


def parse(args):
    options = {"wine": None, "names": [], "locale": None, "env": {}, "scratch": None}
    while args and args[0].startswith("--") and args[0] != "--":
        option = args.pop(0)
        if option == "--wine":
            options["wine"] = [os.path.abspath(args.pop(0)), os.path.abspath(args.pop(0))]
        elif option == "--name":
            options["names"].append(args.pop(0))
        elif option == "--env":
            name, _, value = args.pop(0).partition("=")
            options["env"][name] = value
        elif option in ("--locale", "--scratch"):
            options[option[2:]] = args.pop(0)
        else:
            sys.exit(__doc__)
    if "--" not in args or args.index("--") < 2:
        sys.exit(__doc__)
    split = args.index("--")
    return options, os.path.abspath(args[0]), args[1], args[2:split], args[split + 1:]


def main():
    options, comid, config_dir, files, command = parse(sys.argv[1:])
    names = [(name, name_bytes(name, options["locale"]))
             for name in options["names"] or DEFAULT_NAMES]
    names = [(name, held) for name, held in names if held is not None]
    if not names:
        print("skipped: the charset of %s holds none of the names" % options["locale"])
        return 0
    shown_name, name = names[0]
    env = dict(os.environ)
    if options["locale"]:
        env["LC_ALL"] = options["locale"]
    wine = options["wine"] or []
    with tempfile.TemporaryDirectory(prefix="comid-example-", dir=options["scratch"]) as root:
        root = os.fsencode(root)
        folder = os.path.join(root, name)
        elsewhere = os.path.join(root, b"elsewhere")
        os.makedirs(folder)
        os.makedirs(elsewhere)
        for pattern in files:
            for source in glob.glob(pattern) if "*" in pattern else [pattern]:
                place(source, folder)
        port = free_udp_port()
        write_configuration(config_dir, folder, port)
        shown = windows_path(folder) if wine else folder
        host_command = wine + [os.fsencode(word).replace(b"{folder}", shown) for word in command]
        simulator = start_simulator(
            wine + [comid, "sim", "--udp", "127.0.0.1:%d" % port, "--format", "line",
                    "--uid"] + list(CARDS) + ["--every", "100", "--count", "300"], env)
        try:
            started = time.monotonic()
            host = subprocess.run(host_command, cwd=elsewhere, env=dict(env, **options["env"]),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=TIMEOUT_S)
            took = time.monotonic() - started
        finally:
            stop(simulator)
    uids = host.stdout.decode("utf-8", "replace").split()
    errors = host.stderr.decode("utf-8", "replace")
    failures = []
    if host.returncode != 0:
        failures.append("the host exited %d" % host.returncode)
    if len(uids) != 3 or any(uid not in CARDS.values() for uid in uids):
        failures.append("the host printed %r, not three of %r" % (uids, list(CARDS.values())))
    if WARNING not in errors:
        failures.append("the host did not print the warning %r" % WARNING)
    if failures:
        print("\n".join(failures) + "\nits error output:\n" + errors, file=sys.stderr)
        return 1
    print("read %s in %.1f s in a folder named %s" % (" ".join(uids), took, shown_name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
