#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_stream (fuzz/corpus/stream/): a second or so of a
rising tone in each format a station sends, made with the ffmpeg CLI, and the playlists
and HLS text that lead to them, each in the input layout StreamFuzz.cpp describes.

    fuzz/make-stream-corpus.py [FOLDER]     FOLDER defaults to fuzz/corpus/stream
"""

import os
import struct
import subprocess
import sys
import tempfile

# Indexes into StreamFuzz.cpp's tables.
TYPES = ["audio/mpeg", "audio/aac", "application/ogg", "audio/ogg", "audio/flac",
         "audio/x-scpls", "audio/x-mpegurl", "application/vnd.apple.mpegurl", "text/plain",
         None]
METAINT_1024 = 2
METAINT_64 = 3
PATHS = ["/live", "/live.mp3", "/list.pls", "/list.m3u8"]
STATUS = {200: 0, 503: 1, 404: 2, 403: 3}

# A tone rising from 300 Hz, so that no two frames are alike.
TONE = "aevalsrc=sin(2*PI*(300+400*t)*t):s={rate}:d={seconds}"


def ogg_pages(data):
    """The offsets where the Ogg pages of `data` begin, and where the header pages end
    (the first page with a granule position past 0)."""
    starts, at, headers_end = [], 0, None
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        starts.append(at)
        granule = struct.unpack_from("<q", data, at + 6)[0]
        if headers_end is None and granule > 0:
            headers_end = at
        segments = data[at + 26]
        at += 27 + segments + sum(data[at + 27:at + 27 + segments])
    return starts, headers_end


def encode(args, rate, seconds, fmt):
    with tempfile.NamedTemporaryFile(suffix="." + fmt) as out:
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        TONE.format(rate=rate, seconds=seconds), "-ac", "1",
                        "-map_metadata", "-1", "-fflags", "+bitexact", "-flags:a", "+bitexact",
                        *args, "-f", fmt, out.name], check=True)
        return open(out.name, "rb").read()


def seed(first_type, later_type, payload, cut, start, head=0, metaint=0, titles=False,
         path="/live", later_status=200, record=False):
    flags = metaint | (4 if titles else 0) | (PATHS.index(path) << 3) | \
        (STATUS[later_status] << 5) | (0x80 if record else 0)
    types = TYPES.index(first_type) | (TYPES.index(later_type) << 4)
    assert max(cut, start, head) <= min(len(payload), 65535)
    return struct.pack(">BBHHH", types, flags, cut, start, head) + payload


def with_icy(audio, interval, title, new_keys=0):
    """Audio with an ICY metadata block after every `interval` bytes, each with the title
    and `new_keys` keys no block had before; the offsets where the blocks' audio begins."""
    out, starts = b"", []
    for n, at in enumerate(range(0, len(audio), interval)):
        starts.append(len(out))
        out += audio[at:at + interval]
        if at + interval <= len(audio):
            text = f"StreamTitle='{title}';".encode() + b"".join(
                b"k%d='';" % (n * new_keys + k) for k in range(new_keys))
            blocks = (len(text) + 15) // 16
            out += bytes([blocks]) + text.ljust(16 * blocks, b"\0")
    return out, starts


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "corpus", "stream")
    os.makedirs(folder, exist_ok=True)
    mp3 = encode(["-c:a", "libmp3lame", "-b:a", "32k", "-write_xing", "0",
                  "-id3v2_version", "0"], 22050, 1.2, "mp3")
    aac = encode(["-c:a", "aac", "-b:a", "24k"], 22050, 1.2, "adts")
    # Pages of 100 ms, as a station's, rather than the muxer's second.
    vorbis = encode(["-c:a", "libvorbis", "-q:a", "0", "-page_duration", "100000"],
                    22050, 1.2, "ogg")
    opus = encode(["-c:a", "libopus", "-b:a", "12k", "-page_duration", "100000"],
                  48000, 1.2, "ogg")
    flac = encode(["-c:a", "flac", "-sample_fmt", "s16"], 8000, 0.8, "flac")
    icy, starts = with_icy(mp3, 1024, "Kestrova - Rising Tone")
    tiny_icy, _ = with_icy(mp3, 64, "Kestrova - Rising Tone")
    keys_icy, _ = with_icy(mp3, 1024, "Kestrova - Rising Tone", new_keys=40)
    vorbis_pages, vorbis_headers = ogg_pages(vorbis)
    opus_pages, _ = ogg_pages(opus)

    pls = (b"[playlist]\nNumberOfEntries=2\nFile1=live.mp3\nTitle1=Kestrova\n"
           b"File2=http://192.0.2.1:8000/elsewhere\nLength1=-1\nVersion=2\n")
    m3u = b"#EXTM3U\n#EXTINF:-1,Kestrova\nlive.aac\n"
    hls = (b"#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
           b"#EXTINF:1.2,\nsegment0.aac\n#EXT-X-ENDLIST\n")

    master = (b"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,"
              b"CODECS=\"avc1.4d401e,mp4a.40.2\"\nvideo.m3u8\n"
              b"#EXT-X-STREAM-INF:BANDWIDTH=32000,CODECS=\"mp4a.40.2\"\naudio.m3u8\n")

    seeds = {
        # Dropped mid-frame; the new answer's burst repeats the last 1500 bytes.
        "mp3-burst": seed("audio/mpeg", "audio/mpeg", mp3, 3500, 2000),
        # The same with titles every 1024 bytes, the burst starting at a block.
        "mp3-icy": seed("audio/mpeg", "audio/mpeg", icy, starts[3] + 300, starts[2],
                        metaint=METAINT_1024, titles=True, record=True),
        # A block after every 64 bytes of audio, and blocks of ever-new keys: abuses.
        "mp3-icy-tiny": seed("audio/mpeg", "audio/mpeg", tiny_icy, len(tiny_icy), 0,
                             metaint=METAINT_64, titles=True),
        "mp3-icy-keys": seed("audio/mpeg", "audio/mpeg", keys_icy, len(keys_icy), 0,
                             metaint=METAINT_1024, titles=True),
        # Asked again, the station refuses for good.
        "mp3-refused": seed("audio/mpeg", "audio/mpeg", mp3, 3500, 2000, later_status=403),
        "aac-burst": seed("audio/aac", "audio/aac", aac, 3000, 1800, record=True),
        # A drop longer than the burst: the new answer starts past what was received.
        "aac-gap": seed("audio/aac", "audio/aac", aac, 2600, 3000),
        # Ogg: the new answer begins with the header pages, then a burst from two pages
        # before the drop; Opus comes back with everything again.
        "vorbis-burst": seed("application/ogg", "application/ogg", vorbis,
                             vorbis_pages[-3] + 100, vorbis_pages[-5], vorbis_headers,
                             record=True),
        "opus-again": seed("audio/ogg", "audio/ogg", opus, opus_pages[-3] + 10, 0,
                           record=True),
        "flac-again": seed("audio/flac", "audio/flac", flac, len(flac) * 9 // 10, 0,
                           record=True),
        "pls": seed("audio/x-scpls", "audio/mpeg", pls + mp3, len(pls), len(pls),
                    path="/list.pls"),
        "m3u": seed("audio/x-mpegurl", "audio/aac", m3u + aac, len(m3u), len(m3u)),
        # A master playlist: the audio-only variant first, whose answer is its media
        # playlist; its segment gets the same bytes, which do not play, so the video
        # variant is tried, whose segment finds the station away.
        "hls-master": seed("application/vnd.apple.mpegurl", "application/vnd.apple.mpegurl",
                           master + hls + aac, len(master), len(master), path="/list.m3u8"),
        "hls-media": seed("application/vnd.apple.mpegurl", "audio/aac", hls + aac, len(hls),
                          len(hls), path="/list.m3u8"),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
