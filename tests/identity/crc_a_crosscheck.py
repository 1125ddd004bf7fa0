#!/usr/bin/env python3
"""Reads one hexadecimal byte string a line and prints its CRC_A (ISO/IEC 14443-3) as computed by crcmod."""
import sys
import crcmod

crc = crcmod.mkCrcFun(0x11021, initCrc=0x6363, rev=True, xorOut=0)
for line in sys.stdin:
    line = line.strip()
    if line:
        print('%04X' % crc(bytes.fromhex(line)))
