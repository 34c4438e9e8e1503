#!/usr/bin/python3
"""Detaches the loop devices of end-to-end test cards whose test process has gone.

The cards' images lie in a folder named quiven-e2e-<pid>; a device backed by such an image whose
process no longer runs was left behind by a test that crashed. Devices of running tests, and every
other loop device of the machine, are left alone. Not root, or no losetup: nothing to do.
"""
import os
import re
import subprocess
import sys

LOSETUP = '/usr/sbin/losetup'


def main():
    if os.geteuid() != 0 or not os.path.exists(LOSETUP):
        return 0
    listed = subprocess.run([LOSETUP, '--list', '--noheadings', '--raw', '--output', 'NAME,BACK-FILE'],
                            capture_output=True, text=True, check=False)
    for line in listed.stdout.splitlines():
        name, _, back = line.partition(' ')
        found = re.search(r'/quiven-e2e-(\d+)/', back)
        if not found or os.path.exists('/proc/' + found.group(1)):
            continue
        subprocess.run([LOSETUP, '--detach', name], check=False)
        print('detached', name, back)
    return 0


if __name__ == '__main__':
    sys.exit(main())
