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

Usage: wav_frames.py --streams IN OUT
Reads IN as a reader of a pipe does, one WAV stream after another (as
quillo -o writes them for several inputs): each stream's header, the frames
it states, its pad byte, and the next header right after them. Writes the
frames of stream K (from 0) to OUT.K and prints one line as above for each;
exits with status 1 and says what is wrong when a stream holds less than
its header states or the bytes after one do not begin another.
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


def streams(path, out):
    size = os.path.getsize(path)
    at = 0
    count = 0
    with open(path, "rb") as f:
        while at < size:
            f.seek(at)
            head = f.read(44)
            if len(head) < 44 or head[0:4] != b"RIFF" or head[8:12] != b"WAVE":
                print("stream %d: no WAV header at byte %d" % (count, at))
                return 1
            riff_size = struct.unpack_from("<I", head, 4)[0]
            data_size = struct.unpack_from("<I", head, 40)[0]
            f.seek(at)
            with wave.open(f, "rb") as w:
                channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
                frames = w.getnframes()
                data = w.readframes(frames)
            frame_bytes = channels * width
            pad = data_size % 2
            problems = []
            if data_size % frame_bytes:
                problems.append("data size %d is not whole frames of %d bytes" % (data_size, frame_bytes))
            if len(data) != frames * frame_bytes:
                problems.append("the header states %d frames, %d bytes of them follow" % (frames, len(data)))
            if riff_size != 36 + data_size + pad:
                problems.append("RIFF size %d for data of %d bytes" % (riff_size, data_size))
            end = at + 44 + data_size + pad
            if end > size:
                problems.append("the stream ends %d bytes short of what its header states" % (end - size))
            elif pad:
                f.seek(end - 1)
                if f.read(1) != b"\0":
                    problems.append("the pad byte after the data is not 0")
            if problems:
                print("stream %d at byte %d: %s" % (count, at, "; ".join(problems)))
                return 1
            with open("%s.%d" % (out, count), "wb") as o:
                o.write(data)
            print("channels=%d width=%d rate=%d frames=%d" % (channels, width, rate, frames))
            at = end
            count += 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--streams":
        sys.exit(streams(sys.argv[2], sys.argv[3]))
    sys.exit(main())
