#!/usr/bin/python3
"""Writes the two zstd XISF test files of this folder and checks them.

The pixels come from numpy, the compressed blocks from Debian's zstd tools
(the zstd command for zstd-rgb16.xisf, python3-zstandard for the shuffled
sub-blocks of zstd-sh-float32.xisf), and the XISF header is written here by
hand after the monolithic XISF 1.0 layout: "XISF0100", the header length and
a reserved word (little-endian uint32), the XML header, the data block at an
absolute position. Run from anywhere: /usr/bin/python3 make_zstd.py
"""
import base64, hashlib, os, struct, subprocess
import numpy as np
import zstandard

HERE = os.path.dirname(os.path.abspath(__file__))


def rgb16():
    """64 x 48 x 3 UInt16, planar: channel c, row y, column x."""
    c, y, x = np.meshgrid(np.arange(3), np.arange(48), np.arange(64), indexing='ij')
    return ((c * 20000 + y * 300 + x * 7 + (x * y) % 11) % 65536).astype('<u2')


def float32():
    """40 x 30 Float32 in 0 .. 1."""
    y, x = np.meshgrid(np.arange(30), np.arange(40), indexing='ij')
    return (((x * 31 + y * 17) % 97) / 96.0).astype('<f4')


def shuffle(raw, n):
    """Byte i of every n-byte item together, then byte i + 1, ..."""
    a = np.frombuffer(raw, np.uint8)
    m = a.size // n
    return a[:m * n].reshape(m, n).T.tobytes() + a[m * n:].tobytes()


def unshuffle(data, n):
    a = np.frombuffer(data, np.uint8)
    m = a.size // n
    return a[:m * n].reshape(n, m).T.tobytes() + a[m * n:].tobytes()


def xisf(image_attributes, block, position=4096):
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<xisf version="1.0" xmlns="http://www.pixinsight.com/xisf">\n'
           f'<Image {image_attributes} location="attachment:{position}:{len(block)}"/>\n'
           '</xisf>\n').encode()
    head = b'XISF0100' + struct.pack('<II', len(xml), 0) + xml
    assert len(head) <= position
    return head + b'\0' * (position - len(head)) + block


def write(name, data, folder=HERE):
    path = os.path.join(folder, name)
    with open(path, 'wb') as f:
        f.write(data)
    print(f'{name}: {len(data)} bytes, sha256 {hashlib.sha256(data).hexdigest()[:16]}')


# zstd-rgb16.xisf: the zstd command (level 19, with its content checksum).
pixels = rgb16()
raw = pixels.tobytes()
block = subprocess.run(['zstd', '-19', '-c', '-q'], input=raw, capture_output=True,
                       check=True).stdout
write('zstd-rgb16.xisf', xisf('geometry="64:48:3" sampleFormat="UInt16" colorSpace="RGB" '
                              f'compression="zstd:{len(raw)}"', block))
# The command writes no content size into a frame it reads from a pipe.
assert zstandard.ZstdDecompressor().decompress(block, max_output_size=len(raw)) == raw

# zstd-sh-float32.xisf: shuffled 4-byte items, in two sub-blocks of one
# zstd frame each (python3-zstandard, level 3).
values = float32()
raw = values.tobytes()
stream = shuffle(raw, 4)
half = len(stream) // 2
frames = [zstandard.ZstdCompressor(level=3).compress(part) for part in (stream[:half], stream[half:])]
subblocks = ':'.join(f'{len(f)},{n}' for f, n in zip(frames, (half, len(stream) - half)))
write('zstd-sh-float32.xisf',
      xisf('geometry="40:30:1" sampleFormat="Float32" bounds="0:1" '
           f'compression="zstd+sh:{len(raw)}:4" subblocks="{subblocks}"', b''.join(frames)))
back = unshuffle(b''.join(zstandard.ZstdDecompressor().decompress(f) for f in frames), 4)
assert np.array_equal(np.frombuffer(back, '<f4').reshape(30, 40), values)

# Small copies for the fuzz target's seeds: 3 x 2 x 2 UInt16 at 1024.
seeds = os.path.join(HERE, '..', '..', '..', 'fuzz', 'seeds', 'xisf')
raw = np.arange(1, 13, dtype='<u2').tobytes()
plain = subprocess.run(['zstd', '-c', '-q'], input=raw, capture_output=True, check=True).stdout
write('zstd.xisf', xisf(f'geometry="3:2:2" sampleFormat="UInt16" compression="zstd:{len(raw)}"',
                        plain, 1024), seeds)
frame = zstandard.ZstdCompressor().compress(shuffle(raw, 2))
write('zstd-sh.xisf', xisf(f'geometry="3:2:2" sampleFormat="UInt16" compression="zstd+sh:{len(raw)}:2" '
                           f'subblocks="{len(frame)},{len(raw)}"', frame, 1024), seeds)

print('rgb16: min', pixels.min(), 'max', pixels.max(), 'sample (c1, y5, x9)', pixels[1, 5, 9])
print('float32: sample (y7, x3)', repr(float(values[7, 3])))
