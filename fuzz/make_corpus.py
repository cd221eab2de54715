#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/), real messages and
settings in each target's input layout. Run it again after changing a layout."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def i32(v):
    return struct.pack("<i", v)


# fuzz_decoder: see the layout at the top of fuzz_decoder.cpp.
def decoder_case(max_length=None, min_length=0, fix_length=None, eff_begin=None, eff_end=None,
                 end_by_enter=False, bcd=False, read_cmd=None, misreport=False, udp=False,
                 serials=(), pos_values=(), chunks=()):
    flags = ((max_length is not None) * 1 | (fix_length is not None) * 2 |
             (eff_begin is not None) * 4 | (eff_end is not None) * 8 | end_by_enter * 16 |
             bcd * 32 | (read_cmd is not None) * 64 | misreport * 128)
    out = bytes([flags])
    for v in (max_length, min_length, fix_length, eff_begin, eff_end):
        out += i32(v or 0)
    out += bytes([len(serials) | (0x10 if udp else 0)]) + b"".join(i32(p) for p in serials)
    out += bytes([len(pos_values)])
    out += b"".join(i32(p) + i32(v) for p, v in pos_values)
    if read_cmd is not None:
        out += bytes([len(read_cmd)]) + read_cmd
    for chunk in chunks:
        kind, data, fill = 0, chunk, None
        if isinstance(chunk, tuple):
            kind, data = chunk[0], chunk[1]
            if kind & 4:
                fill, count = data
        if fill is not None:
            out += bytes([kind]) + struct.pack("<H", count) + fill
        else:
            out += bytes([kind]) + struct.pack("<H", len(data)) + data
    return out


RECORD = bytes.fromhex("02 00 08 12 34 56 78 03")
DECODER = {
    "binary_plain": decoder_case(max_length=8, min_length=8, serials=(3, 4, 5, 6),
                                 chunks=(RECORD,)),
    "binary_bcd": decoder_case(max_length=8, min_length=8, serials=(3, 4, 5, 6), bcd=True,
                               chunks=(RECORD,)),
    "binary_refused_positions": decoder_case(max_length=4096, serials=(-1, 2048, 5),
                                             chunks=(RECORD,)),
    "stx_effective_range": decoder_case(fix_length=12, eff_begin=1, eff_end=11,
                                        pos_values=((0, 2), (11, 3)),
                                        chunks=(b"\x02" b"00123", b"45678\x03")),
    "line_end": decoder_case(end_by_enter=True, chunks=(b" 9876", b"5432\r\n")),
    "line_end_stream": decoder_case(end_by_enter=True,
                                    chunks=((4, (b"7", 1024)), (4, (b"7", 1024)), b"7\r\n")),
    "reader_token": decoder_case(chunks=(b"04A3F2C1\r\n",)),
    "read_command": decoder_case(read_cmd=b"02 52 03", chunks=(b"1234",)),
    "udp_line": decoder_case(udp=True, end_by_enter=True, chunks=(b"0012345678\r\n",)),
    "misreported_length": decoder_case(misreport=True, chunks=((0x30, b"1" * 16),)),
    "silence_then_failure": decoder_case(eff_begin=1, eff_end=11, fix_length=12,
                                         chunks=(b"\x02" b"00123", (2, b"45678\x03"))),
}


def repository_file(relative):
    with open(os.path.join(HERE, "..", relative), "rb") as f:
        return f.read()


PROFILE = {
    "static_ini": repository_file("config/static.ini"),
    "device_ini": repository_file("config/devices/hardware_COMID.ini"),
    "windows_style": b"\xef\xbb\xbf; written on Windows\r\n[Common]\r\nSection = stx\r\n\r\n"
                     b"[STX]\r\nType=COM\r\nPort=\"COM3\"\r\nparam='9600,N,8,1;end=03'\r\n"
                     b"pos-values = 0:0x02 | 11:0x03 |\r\n# comment\r\n",
    "duplicates": b"orphan=1\n[comid]\ntype=udp\nTYPE=com\nport=5000\n[comid]\nport=6000\n"
                  b"[broken\nmax-length=8\n[comid2]\nnumber-serials=3|4||x|-1\n"
                  b"pos-values=0:2|0:3|a:b|11:0xFFFFFFFF|-5:-128\nis-bcd=  -12ab \n",
    "long_value": b"[comid]\nreadcmd=" + b"02 52 03 " * 200 + b"\nkey only\n=no name\n",
}


# fuzz_text: byte 0 the separator's length (low 2 bits), the separator, then the text.
def text_case(text, separator=b""):
    return bytes([len(separator)]) + separator + text


TEXT = {
    "serial_default": text_case(b"9600,N,8,1"),
    "serial_options": text_case(b"19200, e ,7,1,gap=auto,end=0A,len=12", b","),
    "serial_port": text_case(b"COM3"),
    "device_path": text_case(b"/dev/serial/by-id/usb-reader-if00", b"/"),
    "udp_device": text_case(b"0.0.0.0:5000\x00192.168.1.20:5001"),
    "udp_ipv6": text_case(b"[::1]:5000\x00::1"),
    "read_command": text_case(b"02 52 03\r\n"),
    "uid_line": text_case(b" 0012345678\r\n", b" "),
    "reader_token": text_case(b"04A3F2C1"),
    "number_serials": text_case(b"3|4||5 | 6|-1|2048", b"|"),
    "pos_values": text_case(b"0:0x02 | 11:0x03 ||", b" | "),
}


def write(target, cases):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in cases.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    write("fuzz_decoder", DECODER)
    write("fuzz_profile", PROFILE)
    write("fuzz_text", TEXT)
    return 0


if __name__ == "__main__":
    sys.exit(main())
