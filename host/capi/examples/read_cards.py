#!/usr/bin/env python3
"""Reads three cards through the C interface (ctypes) and prints each UID on a line of its own.
The configuration is the config/ folder beside this script. Exit 0 after three cards; 1 when the
reader cannot be opened or the device fails.

Usage: read_cards.py [LIBRARY]
LIBRARY: on Linux libcomid.so.1 by default, which the dynamic loader finds where the package
installed it (give the path for another tree: /opt/comid/lib/libcomid.so.1); on Windows
comid.dll beside this script (a 32-bit Python: the DLL is 32-bit).
"""

import ctypes
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

if sys.platform == "win32":
    library = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                              os.path.join(HERE, "comid.dll"))
    # Python 3.8 and later find a DLL's own DLLs only in the folders they are told of.
    os.add_dll_directory(os.path.dirname(library))
    lib = ctypes.WinDLL(library)  # __stdcall
else:
    lib = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "libcomid.so.1")
lib.comid_open.restype = ctypes.c_void_p
lib.comid_open.argtypes = [ctypes.c_char_p]
lib.comid_read_uid.restype = ctypes.c_int
lib.comid_read_uid.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
lib.comid_last_error.restype = ctypes.c_int
lib.comid_last_error.argtypes = [ctypes.c_char_p, ctypes.c_int]
lib.comid_close.restype = None
lib.comid_close.argtypes = [ctypes.c_void_p]


def last_error():
    text = ctypes.create_string_buffer(4096)
    lib.comid_last_error(text, len(text))
    return text.value.decode("utf-8")


# The script's own folder: NULL would be the folder of the interpreter, the host program.
reader = lib.comid_open(HERE.encode("utf-8"))
if not reader:
    sys.exit("cannot open the reader: " + last_error())
warnings = last_error()  # a missing file, a misspelled key, ...
if warnings:
    print("warnings:\n" + warnings, file=sys.stderr)
uid = ctypes.create_string_buffer(64)
cards = 0
while cards < 3:
    n = lib.comid_read_uid(reader, uid, len(uid))  # 0: no card within the time-out
    if n > 0:
        print(uid.value.decode("ascii"), flush=True)
        cards += 1
    elif n < 0:  # the device failed or went away
        print(last_error(), file=sys.stderr)
        break
lib.comid_close(reader)
sys.exit(0 if cards == 3 else 1)
