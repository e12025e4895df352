import os
from typing import Callable, List, Optional, TypedDict, Union

PathArg = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class Error(Exception):
    number: int
    text: str
    cause: str
    def __init__(self, number: int, text: str, cause: str = ...) -> None: ...

class ConvertResult(TypedDict):
    finished: bool
    stopped: bool
    damaged_bytes: int
    first_damage_ms: Optional[int]

class Frame(TypedDict, total=False):
    id: str
    language: str
    description: str
    text: str
    size: int

class Picture(TypedDict):
    type: int
    type_name: str
    mime: str
    size: int
    description: str

class FileInfo(TypedDict, total=False):
    file: str
    file_bytes: str
    Info_Bitrate: int
    Info_BitsPerSample: int
    Info_Channels: int
    Info_Duration: int
    Info_Samplerate: int
    Tag_Artist: str
    Tag_Album: str
    Tag_Title: str
    Tag_SongYear: str
    Tag_Genre: str
    Tag_Comment: str
    Tag_TrackNumber: str
    frames: List[Frame]
    pictures: List[Picture]

def info(path: PathArg) -> FileInfo: ...
def convert(
    src: PathArg,
    dst: PathArg,
    *,
    progress: Optional[Callable[[int], object]] = ...,
    to: Optional[str] = ...,
    bitrate: Optional[int] = ...,
    vbr: bool = ...,
    vbr_quality: Optional[int] = ...,
    max_bitrate: Optional[int] = ...,
    rate: Optional[int] = ...,
    channels: Optional[int] = ...,
    bits: Optional[int] = ...,
    threads: Optional[int] = ...,
    copy_tags: bool = ...,
    keep_times: bool = ...,
    picture: Optional[PathArg] = ...,
    no_pictures: bool = ...,
    title: Optional[str] = ...,
    artist: Optional[str] = ...,
    album: Optional[str] = ...,
    year: Optional[str] = ...,
    genre: Optional[str] = ...,
    comment: Optional[str] = ...,
    track: Optional[str] = ...,
) -> ConvertResult: ...
