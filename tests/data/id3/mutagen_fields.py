"""Prints what mutagen reads from each file's ID3v2 tag, in the shape of the
twelve text fields of the tag record: one line per field, "<file index>
<field> <UTF-8 bytes in hex>". Line breaks follow the record's rule (CR
dropped, LF as CR LF); the genre is mutagen's first interpreted genre."""
import sys

from mutagen.id3 import ID3


def last_text(tag, fid):
    frames = tag.getall(fid)
    if not frames or not frames[-1].text:
        return ""
    return str(frames[-1].text[0])


def fields(path):
    tag = ID3(path, load_v1=False)
    genres = tag.getall("TCON")
    links = tag.getall("WXXX")
    return {
        "Artist": last_text(tag, "TPE1"),
        "Album": last_text(tag, "TALB"),
        "Title": last_text(tag, "TIT2"),
        "SongYear": last_text(tag, "TDRC")[:4],
        "Genre": genres[-1].genres[0] if genres and genres[-1].genres else "",
        "Comment": last_text(tag, "COMM"),
        "TrackNr": last_text(tag, "TRCK"),
        "EncodedBy": last_text(tag, "TENC"),
        "LinkTo": links[-1].url if links else "",
        "Copyright": last_text(tag, "TCOP"),
        "Composer": last_text(tag, "TCOM"),
        "OrigArtist": last_text(tag, "TOPE"),
    }


for index, path in enumerate(sys.argv[1:]):
    for name, value in fields(path).items():
        value = value.replace("\r", "").replace("\n", "\r\n")
        print(index, name, value.encode("utf-8").hex() or "-")
