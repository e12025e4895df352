#!/usr/bin/env bash
# python_threads.sh [BUILD_DIR]: four files of 30 s of 44.1 kHz stereo music
# converted to MP3 (CBR 128, one encoding thread per file) by the ortavo
# Python module, one after the other and on a ThreadPoolExecutor of two: the
# conversions release the interpreter lock, so two threads take about half
# the time. Best of $runs runs each; the load average is printed with the
# figures, as other work on the cores lowers the speed-up; the same four
# files converted by `ortavo convert` processes, one at a time and two at
# once, measured in the same run, are the speed-up the cores allow then.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/common.sh"
bench_start ortavo_python ortavo

for i in 1 2 3 4; do make_music "$work/in$i.wav" 30; done
echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
PYTHONPATH="$build/python" /usr/bin/python3 - "$work" "$runs" "$build/bin/ortavo" <<'PY'
import concurrent.futures, pathlib, subprocess, sys, time
import ortavo

work, runs, program = pathlib.Path(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
sources = sorted(work.glob("in*.wav"))

def convert(source):
    return ortavo.convert(source, source.with_suffix(".mp3"), bitrate=128, threads=1)

def best(run):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)

def command(source):
    subprocess.run([program, "convert", "-q", "--bitrate", "128", "--threads", "1", str(source),
                    str(source.with_suffix(".cmd.mp3"))], check=True)

print(f"{'4 x 30 s WAV -> MP3 CBR 128':<34} {'1 at once s':>11} {'2 at once s':>11} {'speedup':>7}")
with concurrent.futures.ThreadPoolExecutor(2) as pool:
    for name, job in (("ortavo.convert, thread pool", convert), ("ortavo convert, processes", command)):
        one = best(lambda: [job(s) for s in sources])
        two = best(lambda: list(pool.map(job, sources)))
        print(f"{name:<34} {one:11.2f} {two:11.2f} {one / two:7.2f}")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "target: speedup >= 1.6 on two cores"
