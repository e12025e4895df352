#!/usr/bin/python3
"""Prints, one JSON object a line, what mutagen reads from each file's ID3
tag (an MP3's, or a WAV's id3 chunk) and, for a WAV, the tags ffprobe reads
(its LIST/INFO, or the id3 chunk when there is no INFO). v2.3 frames keep
the ids the file stores them under; --v24 lets mutagen turn them into v2.4
frames first, as it does by default. v2.2's three-letter ids always come back
as v2.3 ids: mutagen upgrades those whatever it is told. Needs Debian's
python3 (mutagen) and ffprobe:

    /usr/bin/python3 tests/data/tags/dump_tags.py [--v24] FILE...
"""
import enum
import hashlib
import json
import subprocess
import sys

import mutagen.id3
import mutagen.wave

# Pictures and opaque blobs are compared by hash; their bytes say nothing.
HASHED = {"APIC", "PIC", "PRIV", "GEOB", "GEO", "MCDI", "MCI"}


def plain(value):
    if isinstance(value, enum.Enum):
        return value.value
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (bool, int, float)) or value is None:
        return value
    return str(value)  # ID3TimeStamp and the like


def describe(frame):
    out = {"id": frame.FrameID, "hash_key": frame.HashKey, "encoding": None, "text": None}
    # A frame's attributes are its fields, in the order the frame stores them.
    for name, value in vars(frame).items():
        if name == "text":
            out["text"] = [str(value)] if isinstance(value, str) else [str(v) for v in value]
        elif name == "data" and frame.FrameID in HASHED:
            out["data_sha256"] = hashlib.sha256(value).hexdigest()
            out["data_len"] = len(value)
        elif name == "data":
            out["data hex"] = value.hex()
        else:
            out[name] = plain(value)
    return out


def describe_tag(tag):
    if tag is None:
        return {"version": None, "frames": None}
    return {
        "version": list(tag.version),
        "frames": [describe(f) for f in tag.values()],
        # Frames mutagen kept as raw bytes, e.g. encrypted ones.
        "unknown_frames": [raw[:4].decode("latin-1") for raw in tag.unknown_frames],
    }


def ffprobe_tags(path):
    run = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", path],
        capture_output=True)
    if run.returncode != 0:
        return {"error": run.stderr.decode("utf-8", "replace").strip()}
    return json.loads(run.stdout.decode("utf-8", "replace")).get("format", {}).get("tags", {})


def dump(path, translate):
    out = {"file": path}
    try:
        if path.lower().endswith(".wav"):
            tag = mutagen.wave.WAVE(path, translate=translate).tags
            out.update(describe_tag(tag))
        else:
            out.update(describe_tag(mutagen.id3.ID3(path, translate=translate, load_v1=False)))
    except Exception as error:  # a damaged fixture may be meant to fail
        out["mutagen_error"] = "%s: %s" % (type(error).__name__, error)
    if path.lower().endswith(".wav"):
        out["ffprobe_tags"] = ffprobe_tags(path)
    return out


def main(argv):
    translate = "--v24" in argv
    for path in [a for a in argv if a != "--v24"]:
        print(json.dumps(dump(path, translate), ensure_ascii=False, sort_keys=True))


if __name__ == "__main__":
    main(sys.argv[1:])
