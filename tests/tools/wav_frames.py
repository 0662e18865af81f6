#!/usr/bin/env python3
"""Reads a WAV file as other programs do, through Python's own wave module,
which shares no code with Quillo, and checks that its header tells the truth:
the data size states whole frames, exactly the bytes that follow the header
(and the pad byte of 0 that follows an odd number of them), and the RIFF
size is the file's size less 8.

Usage: wav_frames.py IN.wav OUT.raw
Writes the frames' bytes to OUT.raw and prints
"channels=C width=W rate=R frames=N"; exits with status 1 and says what is
wrong when the header and the file disagree.
"""
import os
import struct
import sys
import wave


def main():
    path, out = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        head = f.read(44)
    size = os.path.getsize(path)
    problems = []
    if len(head) < 44:
        print("shorter than a header")
        return 1
    riff_size = struct.unpack_from("<I", head, 4)[0]
    data_size = struct.unpack_from("<I", head, 40)[0]

    with wave.open(path, "rb") as w:
        channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
        frames = w.getnframes()
        data = w.readframes(frames)
        beyond = w.readframes(1)
    frame_bytes = channels * width
    if data_size % frame_bytes:
        problems.append("data size %d is not whole frames of %d bytes" % (data_size, frame_bytes))
    if len(data) != frames * frame_bytes:
        problems.append("the header states %d frames, the file holds %d bytes of them" % (frames, len(data)))
    if beyond:
        problems.append("more frames follow the stated ones")
    pad = data_size % 2
    if size != 44 + data_size + pad:
        problems.append("data size %d%s, but %d bytes follow the header"
                        % (data_size, " and a pad byte" if pad else "", size - 44))
    elif pad:
        with open(path, "rb") as f:
            f.seek(44 + data_size)
            if f.read(1) != b"\0":
                problems.append("the pad byte after the data is not 0")
    if riff_size != size - 8:
        problems.append("RIFF size %d for a file of %d bytes" % (riff_size, size))
    if problems:
        print("; ".join(problems))
        return 1
    with open(out, "wb") as f:
        f.write(data)
    print("channels=%d width=%d rate=%d frames=%d" % (channels, width, rate, frames))
    return 0


if __name__ == "__main__":
    sys.exit(main())
