"""Ortavo from Python: read WAV and MP3 properties and tags, convert WAV <-> MP3.

    import ortavo
    ortavo.info("song.mp3")["Tag_Title"], ortavo.info("song.mp3")["pictures"]
    ortavo.convert("in.wav", "out.mp3", bitrate=192, title="Song",
                   progress=lambda percent: print(percent))

Conversions release the interpreter lock: several threads convert at once.
"""

from __future__ import annotations

import os
from typing import Callable, Optional, Union

__all__ = ["Error", "info", "convert"]

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Error(Exception):
    """A failure the control reported.

    number: the control's error number (1 for "File doen't exist", ...)
    text:   its text, exactly as the control gives it
    cause:  what lay behind it, naming the file or library concerned ("" when unknown)
    """

    def __init__(self, number: int, text: str, cause: str = "") -> None:
        super().__init__(number, text, cause)
        self.number = number
        self.text = text
        self.cause = cause

    def __str__(self) -> str:
        line = f"error {self.number}: {self.text}"
        return f"{line} ({self.cause})" if self.cause else line


from ._ortavo import _convert, info  # noqa: E402  (Error must exist before the native half raises it)

_TAGS = ("title", "artist", "album", "year", "genre", "comment", "track")


def convert(
    src: PathArg,
    dst: PathArg,
    *,
    progress: Optional[Callable[[int], object]] = None,
    to: Optional[str] = None,
    bitrate: Optional[int] = None,
    vbr: bool = False,
    vbr_quality: Optional[int] = None,
    max_bitrate: Optional[int] = None,
    rate: Optional[int] = None,
    channels: Optional[int] = None,
    bits: Optional[int] = None,
    threads: Optional[int] = None,
    copy_tags: bool = False,
    keep_times: bool = False,
    picture: Optional[PathArg] = None,
    no_pictures: bool = False,
    title: Optional[str] = None,
    artist: Optional[str] = None,
    album: Optional[str] = None,
    year: Optional[str] = None,
    genre: Optional[str] = None,
    comment: Optional[str] = None,
    track: Optional[str] = None,
) -> dict:
    """Convert src (WAV or MP3) to dst (WAV or MP3), as `ortavo convert` does.

    src and dst are paths as open() takes them: str, bytes or os.PathLike. One
    holding a NUL is a ValueError, as it is for open().

    The settings are the command's long options, checked as the command checks them
    (a value out of range is a ValueError):
      to           "wav" or "mp3"; default: dst's extension
      bitrate      MP3 bit rate in kbit/s, 8-320 (default 128; with vbr the minimum, default 32)
      vbr          encode MP3 with a variable bit rate
      vbr_quality  MP3 VBR quality, 0 (best) to 9
      max_bitrate  highest MP3 bit rate with vbr, kbit/s
      rate         WAV sample rate in Hz, 1000-192000 (default: the source's)
      channels     WAV channels, 1-8 (default: the source's)
      bits         WAV bits per sample: 8, 16, 24 or 32 (default 16)
      threads      threads encoding the MP3, 1-64 (default: every core for a source of a
                   minute or more, else 1; 1 encodes as lame does)
      copy_tags    copy the source's tags (an MP3's or a WAV's) into the new file (tags given here still win)
      keep_times   give dst src's modification and access times when the run finishes
                   (a stopped run's dst is dated now)
      picture      a JPEG, PNG, GIF or WebP file (at most 16 MiB) to write as the front
                   cover, in place of one copied from src; a path as open() takes it. One
                   that cannot be used raises Error (6, its cause) before dst is created
      no_pictures  leave src's pictures out of the tags copied
      title, artist, album, year, genre, comment, track   the tag texts to write

    progress(percent) is called each time the percentage rises, on the converting thread,
    ending with 100 when the run is done. Returning False (or raising) stops the run
    after the current block, which ends as the control's Stoped does: dst holds the
    audio converted so far. Ctrl-C stops it the same way, then raises KeyboardInterrupt.

    Returns {"finished": bool, "stopped": bool, "damaged_bytes": int,
    "first_damage_ms": int or None}: whether the whole source was converted or the
    run was stopped, and the undecodable bytes of the source passed over (and where
    the first of them lay in the output). Raises Error (.number, .text, .cause) when
    the control reports a failure.
    """
    options = []
    for name, value in (("to", to), ("bitrate", bitrate), ("vbr-quality", vbr_quality),
                        ("max-bitrate", max_bitrate), ("rate", rate), ("channels", channels),
                        ("bits", bits), ("threads", threads)):
        if value is None:
            continue
        wanted = str if name == "to" else int
        if isinstance(value, bool) or not isinstance(value, wanted):
            raise TypeError(f"{name.replace('-', '_')} must be {'a str' if name == 'to' else 'an int'}")
        options.append(f"--{name}={value}")
    if vbr:
        options.append("--vbr")
    if copy_tags:
        options.append("--copy-tags")
    if keep_times:
        options.append("--keep-times")
    if picture is not None:
        # As bytes, so that a name that is not UTF-8 reaches the file it names.
        options.append(b"--picture=" + os.fsencode(picture))
    if no_pictures:
        options.append("--no-pictures")
    texts = (title, artist, album, year, genre, comment, track)
    for name, text in zip(_TAGS, texts):
        if text is not None and not isinstance(text, str):
            raise TypeError(f"{name} must be a str")
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable")
    return _convert(src, dst, progress, options, list(zip(_TAGS, texts)))
