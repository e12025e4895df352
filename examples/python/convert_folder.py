#!/usr/bin/python3
"""convert_folder.py SOURCE_FOLDER DESTINATION_FOLDER [--to mp3|wav] [--jobs N]

Converts every WAV and MP3 file of a folder on a thread pool (the conversions
release the interpreter lock, so N threads use N cores), keeping one progress
line for the whole folder. Ctrl-C stops the running conversions after their
current block.
"""

import argparse
import concurrent.futures
import os
import pathlib
import sys
import threading

import ortavo


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[1])
    parser.add_argument("source", type=pathlib.Path)
    parser.add_argument("destination", type=pathlib.Path)
    parser.add_argument("--to", choices=("mp3", "wav"), default="mp3")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()

    files = sorted(p for p in args.source.iterdir() if p.suffix.lower() in (".wav", ".mp3"))
    args.destination.mkdir(parents=True, exist_ok=True)
    percents = {f: 0 for f in files}
    lock = threading.Lock()
    stop = threading.Event()

    def show():
        total = sum(percents.values()) // max(len(files), 1)
        sys.stderr.write(f"\r{total:3d}%  of {len(files)} files")
        sys.stderr.flush()

    def convert(source):
        def progress(percent):
            with lock:
                percents[source] = percent
                show()
            return not stop.is_set()

        return ortavo.convert(source, args.destination / f"{source.stem}.{args.to}", progress=progress, threads=1)

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {pool.submit(convert, f): f for f in files}
        try:
            for job in concurrent.futures.as_completed(jobs):
                try:
                    job.result()
                except ortavo.Error as e:
                    failed += 1
                    sys.stderr.write(f"\n{jobs[job].name}: {e}\n")
        except KeyboardInterrupt:
            stop.set()
            sys.stderr.write("\ninterrupted\n")
            return 130
    sys.stderr.write("\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
