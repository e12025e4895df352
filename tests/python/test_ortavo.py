"""The ortavo Python module against the command and independent readers.

Run by CTest with Debian's /usr/bin/python3 (which has mutagen), the built
package on PYTHONPATH, ORTAVO_PROGRAM naming the built ortavo and
ORTAVO_TEST_DATA the fixtures folder.
"""

import concurrent.futures
import json
import os
import pathlib
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import warnings

import mutagen.id3
import mutagen.mp3

import ortavo

DATA = pathlib.Path(os.environ["ORTAVO_TEST_DATA"])
PROGRAM = os.environ["ORTAVO_PROGRAM"]


def tool_env():
    # A sanitizer runtime preloaded into this interpreter is no business of
    # the tools it starts.
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True, env=tool_env()).stdout


def ffprobe(path, entries):
    out = run("ffprobe", "-v", "error", "-show_entries", entries, "-of", "json", str(path))
    return json.loads(out)


def stream(path):
    return ffprobe(path, "stream=codec_name,sample_rate,channels,bit_rate,bits_per_sample")["streams"][0]


def duration(path):
    return float(ffprobe(path, "format=duration")["format"]["duration"])


def nul_refusal(path):
    # What Python's own open says of the same path, to be said word for word.
    try:
        open(path, "rb")
    except ValueError as e:
        return str(e)
    raise AssertionError(f"open took {path!r}")


def exit_code_within(pid, seconds):
    """The child's exit code, or None when it is still running after `seconds` (it is then killed)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


class Fixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.tmp.name)
        cls.wav = cls.dir / "tone.wav"
        run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(cls.wav), "synth", "4", "sine", "440")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()


class InfoTest(Fixture):
    def test_info_equals_the_commands_json_on_every_fixture(self):
        files = sorted(str(p) for folder in ("id3", "mp3", "wav", "pcm") for p in (DATA / folder).iterdir()
                       if p.suffix in (".mp3", ".wav", ".mp2"))
        self.assertGreater(len(files), 40)
        lines = subprocess.run([PROGRAM, "info", "--json", *files], capture_output=True, text=True,
                               env=tool_env()).stdout.splitlines()
        self.assertEqual(len(lines), len(files))
        for file, line in zip(files, lines):
            expected = json.loads(line)
            with self.subTest(file=os.path.basename(file)):
                if "error" in expected:
                    with self.assertRaises(ortavo.Error) as caught:
                        ortavo.info(file)
                    self.assertEqual((caught.exception.number, caught.exception.text),
                                     (expected["error"]["number"], expected["error"]["text"]))
                else:
                    self.assertEqual(ortavo.info(file), expected)

    def test_info_takes_path_objects_and_bytes(self):
        self.assertEqual(ortavo.info(self.wav)["Info_Samplerate"], 44100)
        self.assertEqual(ortavo.info(os.fsencode(self.wav))["Info_Channels"], 2)

    def test_a_nul_in_the_path_is_refused_as_open_refuses_it(self):
        # Everything after the NUL would be dropped by the system, but the
        # format would be chosen by it: this is a WAV, named to look like an MP3.
        hidden = f"{self.wav}\x00.mp3"
        for path in (hidden, os.fsencode(hidden), pathlib.PurePath(hidden)):
            with self.subTest(path=type(path).__name__):
                with self.assertRaises(ValueError) as caught:
                    ortavo.info(path)
                self.assertEqual(str(caught.exception), nul_refusal(path))

    def test_a_name_that_is_not_utf8_comes_back_as_fsdecode_gives_it(self):
        raw = os.path.join(os.fsencode(self.dir), b"tone-\xff\xfe.wav")
        pathlib.Path(os.fsdecode(raw)).write_bytes(self.wav.read_bytes())
        for path in (raw, os.fsdecode(raw), pathlib.Path(os.fsdecode(raw))):
            with self.subTest(path=type(path).__name__):
                name = ortavo.info(path)["file"]
                self.assertEqual(name, os.fsdecode(raw))
                self.assertEqual(ortavo.info(name)["Info_Samplerate"], 44100)

    def test_info_lists_the_frames_and_the_pictures_mutagen_reads(self):
        path = DATA / "tags" / "v24_every_frame.mp3"
        got = ortavo.info(path)
        tag = mutagen.id3.ID3(path, load_v1=False)
        self.assertEqual(got["pictures"], [
            {"type": int(p.type), "type_name": "Front cover" if p.type == 3 else "Back cover", "mime": p.mime,
             "size": len(p.data), "description": p.desc} for p in tag.getall("APIC")])
        self.assertIn({"id": "TPE2", "text": str(tag["TPE2"])}, got["frames"])
        self.assertIn({"id": "COMM", "language": "deu", "text": "Deutscher Kommentar"}, got["frames"])
        ufid = tag.getall("UFID")[0]
        self.assertIn({"id": "UFID", "size": len(ufid.owner) + 1 + len(ufid.data)}, got["frames"])
        self.assertNotIn("APIC", [frame["id"] for frame in got["frames"]])

    def test_missing_and_non_audio_files_raise_the_controls_error(self):
        text = self.dir / "notes.mp3"
        text.write_text("These are notes, not audio.\n")
        for path, number, message in ((self.dir / "missing.wav", 1, "File doen't exist"),
                                      (text, 1, "Could not open file")):
            with self.subTest(path=path.name), self.assertRaises(ortavo.Error) as caught:
                ortavo.info(path)
            self.assertEqual((caught.exception.number, caught.exception.text), (number, message))
            self.assertIsInstance(caught.exception.cause, str)


class ConvertTest(Fixture):
    def convert(self, name, **settings):
        dst = self.dir / name
        result = ortavo.convert(self.wav, dst, **settings)
        self.assertEqual(result, {"finished": True, "stopped": False, "damaged_bytes": 0,
                                  "first_damage_ms": None})
        return dst

    def test_settings_reach_the_file_as_ffprobe_and_mutagen_read_it(self):
        tags = dict(title="Caf\u00e9", artist="Python", album="Module", year="2026", genre="Jazz",
                    comment="made by a test", track="5")
        cases = [
            ("cbr.mp3", dict(bitrate=192, **tags), {"codec_name": "mp3", "bit_rate": "192000", "channels": 2}),
            ("mono.wav", dict(rate=22050, channels=1, bits=24),
             {"codec_name": "pcm_s24le", "sample_rate": "22050", "channels": 1, "bits_per_sample": 24}),
            ("named.out", dict(to="wav"), {"codec_name": "pcm_s16le", "sample_rate": "44100", "channels": 2}),
            ("vbr.mp3", dict(vbr=True, vbr_quality=2, max_bitrate=256, threads=2), {"codec_name": "mp3"}),
        ]
        for name, settings, expected in cases:
            with self.subTest(name=name):
                dst = self.convert(name, **settings)
                got = stream(dst)
                self.assertEqual({k: got.get(k) for k in expected}, expected)
                self.assertAlmostEqual(duration(dst), 4.0, delta=0.1)
        id3 = mutagen.id3.ID3(self.dir / "cbr.mp3")
        self.assertEqual([str(id3[frame]) for frame in ("TIT2", "TPE1", "TALB", "TRCK")],
                         ["Caf\u00e9", "Python", "Module", "5"])
        self.assertEqual(mutagen.mp3.MP3(self.dir / "vbr.mp3").info.bitrate_mode, mutagen.mp3.BitrateMode.VBR)

    def test_copied_tags_give_way_to_those_given(self):
        source = DATA / "id3" / "mutagen_v23_latin1.mp3"
        original = mutagen.id3.ID3(source)
        dst = self.dir / "copied.mp3"
        ortavo.convert(source, dst, copy_tags=True, title="Given")
        id3 = mutagen.id3.ID3(dst)
        self.assertEqual(str(id3["TIT2"]), "Given")
        self.assertEqual(str(id3["TPE1"]), str(original["TPE1"]))

    def test_picture_and_no_pictures_decide_the_pictures_written(self):
        source = DATA / "tags" / "v24_every_frame.mp3"
        original = mutagen.id3.ID3(source, load_v1=False)
        back = next(p for p in original.getall("APIC") if p.type == 4)
        # The back cover's PNG, under a name that is not UTF-8 and says nothing of its type.
        cover = os.path.join(os.fsencode(self.dir), b"cover-\xff.bin")
        pathlib.Path(os.fsdecode(cover)).write_bytes(back.data)

        def pictures(path):
            return sorted((int(p.type), p.mime, p.data) for p in mutagen.id3.ID3(path, load_v1=False).getall("APIC"))

        ortavo.convert(source, self.dir / "covered.mp3", copy_tags=True, picture=cover)
        self.assertEqual(pictures(self.dir / "covered.mp3"), [(3, "image/png", back.data), (4, "image/png", back.data)])
        ortavo.convert(source, self.dir / "bare.mp3", copy_tags=True, no_pictures=True)
        bare = mutagen.id3.ID3(self.dir / "bare.mp3", load_v1=False)
        self.assertEqual(bare.getall("APIC"), [])
        self.assertEqual(str(bare["TPE2"]), str(original["TPE2"]))

        notes = self.dir / "notes.txt"
        notes.write_text("not a picture\n")
        with self.assertRaises(ortavo.Error) as caught:
            ortavo.convert(self.wav, self.dir / "refused.mp3", picture=notes)
        self.assertEqual((caught.exception.number, caught.exception.cause),
                         (6, f"{notes} is not a JPEG, PNG, GIF or WebP picture"))
        self.assertFalse((self.dir / "refused.mp3").exists())
        with self.assertRaises(TypeError):
            ortavo.convert(self.wav, self.dir / "refused.mp3", picture=3)

    def test_keep_times_dates_a_finished_file_as_its_source_and_a_stopped_one_now(self):
        source = self.dir / "dated.wav"
        source.write_bytes(self.wav.read_bytes())
        # Access before modification: reading the source moves its access
        # time on (relatime), which the output must not take.
        times = (1_000_000_000_123_456_789, 1_200_000_000_987_654_321)
        cases = [
            ("kept.mp3", dict(keep_times=True), times),
            ("kept.wav", dict(keep_times=True, to="wav"), times),
            ("plain.mp3", dict(), None),
            ("cut.mp3", dict(keep_times=True, progress=lambda percent: percent < 30), None),
        ]
        for name, settings, expected in cases:
            with self.subTest(name=name):
                os.utime(source, ns=times)
                before = time.time_ns()
                dst = self.dir / name
                result = ortavo.convert(source, dst, **settings)
                self.assertEqual(result["finished"], "progress" not in settings)
                got = os.stat(dst)
                if expected:
                    self.assertEqual((got.st_atime_ns, got.st_mtime_ns), expected)
                else:
                    # Dated as it was written; coarse clocks may lag by a tick.
                    self.assertGreater(got.st_mtime_ns, before - 1_000_000_000)

    def test_progress_rises_to_100(self):
        seen = []
        self.convert("progress.mp3", progress=seen.append)
        self.assertGreater(len(seen), 3)
        self.assertEqual(seen, sorted(set(seen)))
        self.assertEqual(seen[-1], 100)

    def test_false_from_progress_stops_and_keeps_a_shorter_file(self):
        dst = self.dir / "stopped.mp3"
        result = ortavo.convert(self.wav, dst, progress=lambda percent: percent < 30)
        self.assertEqual((result["finished"], result["stopped"]), (False, True))
        self.assertEqual(stream(dst)["codec_name"], "mp3")
        self.assertLess(duration(dst), 3.0)
        self.assertGreater(duration(dst), 0.5)

    def test_an_exception_in_progress_stops_the_run_and_propagates(self):
        def fail(percent):
            if percent >= 20:
                raise LookupError("enough")

        with self.assertRaises(LookupError):
            ortavo.convert(self.wav, self.dir / "raised.wav", progress=fail)
        self.assertLess(duration(self.dir / "raised.wav"), 3.5)

    def test_ctrl_c_stops_the_run_then_raises_keyboard_interrupt(self):
        def interrupt(percent):
            if percent >= 20 and not interrupted:
                interrupted.append(percent)
                signal.raise_signal(signal.SIGINT)

        interrupted = []
        dst = self.dir / "interrupted.wav"
        with self.assertRaises(KeyboardInterrupt):
            ortavo.convert(self.wav, dst, progress=interrupt)
        self.assertLess(duration(dst), 3.5)
        self.assertEqual(stream(dst)["codec_name"], "pcm_s16le")

    def test_ctrl_c_in_a_long_stretch_of_junk_raises_within_a_second(self):
        # Audio, then 1.5 GB holding no frame (a hole reads as zeros): no
        # block fills and no progress is called while it is scanned.
        src = self.dir / "junk.mp3"
        src.write_bytes((DATA / "mp3" / "cbr_128k.mp3").read_bytes() + b"\xff\xfb\x00\x00\x11\x22\x33\x44" * 65536)
        os.truncate(src, 1536 << 20)
        signalled = []

        def interrupt():
            signalled.append(time.monotonic())
            signal.raise_signal(signal.SIGINT)

        timer = threading.Timer(0.5, interrupt)
        timer.start()
        try:
            with self.assertRaises(KeyboardInterrupt):
                ortavo.convert(src, self.dir / "junk.wav")
            raised = time.monotonic()
        finally:
            timer.cancel()
            src.unlink()
        self.assertLess(raised - signalled[0], 1.0)
        self.assertAlmostEqual(duration(self.dir / "junk.wav"), 0.55, delta=0.05)

    def test_failures_raise_error_with_number_text_and_cause(self):
        text = self.dir / "text.mp3"
        text.write_text("not audio\n")
        cases = [
            (self.dir / "missing.wav", self.dir / "a.mp3", 1, "File doen't exist"),
            (text, self.dir / "b.wav", 1, "Could not open file"),
            (self.wav, self.dir / "no-such-folder" / "c.mp3", 1, None),
        ]
        for src, dst, number, message in cases:
            with self.subTest(src=src.name, dst=dst.name), self.assertRaises(ortavo.Error) as caught:
                ortavo.convert(src, dst)
            self.assertEqual(caught.exception.number, number)
            if message:
                self.assertEqual(caught.exception.text, message)
        self.assertIn("no-such-folder", caught.exception.text)

    def test_unknown_and_bad_settings_are_refused(self):
        with self.assertRaises(TypeError):
            ortavo.convert(self.wav, self.dir / "x.mp3", bitrat=128)
        with self.assertRaises(TypeError):
            ortavo.convert(self.wav, self.dir / "x.mp3", bitrate="128")
        for settings in (dict(bitrate=7), dict(bits=12), dict(to="flac"), dict(vbr_quality=10)):
            with self.subTest(**settings), self.assertRaises(ValueError):
                ortavo.convert(self.wav, self.dir / "x.mp3", **settings)
        # The name that says nothing of the format need not be UTF-8.
        for dst in (self.dir / "x.ogg", os.path.join(os.fsencode(self.dir), b"x-\xff.ogg")):
            with self.subTest(dst=dst), self.assertRaisesRegex(ValueError, "Can't tell the target format"):
                ortavo.convert(self.wav, dst)

    def test_two_threads_convert_at_once_to_what_one_makes(self):
        one = self.convert("single.mp3", bitrate=128, threads=1)
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            results = list(pool.map(lambda i: ortavo.convert(self.wav, self.dir / f"pool{i}.mp3", bitrate=128,
                                                             threads=1), range(2)))
        self.assertTrue(all(r["finished"] for r in results))
        for i in range(2):
            self.assertEqual((self.dir / f"pool{i}.mp3").read_bytes(), one.read_bytes())

    def test_a_nul_in_either_path_is_refused_and_writes_nothing(self):
        evil = str(self.dir / "evil.sh") + "\x00.mp3"
        hidden_wav = f"{self.wav}\x00.mp3"
        cases = [
            (self.wav, evil),
            (self.wav, os.fsencode(evil)),
            (hidden_wav, self.dir / "from-hidden.wav"),
            (os.fsencode(hidden_wav), self.dir / "from-hidden.wav"),
        ]
        before = sorted(os.listdir(self.dir))
        for src, dst in cases:
            with self.subTest(src=src, dst=dst):
                with self.assertRaises(ValueError) as caught:
                    ortavo.convert(src, dst)
                self.assertEqual(str(caught.exception), nul_refusal(evil))
        self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_a_child_forked_while_a_thread_encodes_converts(self):
        # multiprocessing forks by default on Linux: a child starts with the
        # memory of a parent whose other thread is in the midst of encoding.
        # The forks come while that thread encodes, not while it starts or
        # ends its run: there it loads or unloads the encoder library, and a
        # fork inside the C library's loader leaves the child's loader locked
        # (a limit of glibc's, not of the encoder's locks).
        long_wav = self.dir / "long.wav"
        short_wav = self.dir / "short.wav"
        run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(long_wav), "synth", "60", "sine", "440")
        run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(short_wav), "synth", "0.5", "sine", "440")
        percent, stop = [0], threading.Event()

        def encode(p):
            percent[0] = p
            return not stop.is_set()

        worker = threading.Thread(target=ortavo.convert, args=(long_wav, self.dir / "long.mp3"),
                                  kwargs={"threads": 1, "progress": encode})
        worker.start()
        codes = []
        deadline = time.monotonic() + 120
        while percent[0] < 1 and worker.is_alive() and time.monotonic() < deadline:
            time.sleep(0.01)
        try:
            with warnings.catch_warnings():
                # Newer interpreters warn of exactly this.
                warnings.simplefilter("ignore", DeprecationWarning)
                while len(codes) < 10 and 1 <= percent[0] <= 80 and (not codes or codes[-1] == 0):
                    pid = os.fork()
                    if pid == 0:
                        code = 1
                        try:
                            result = ortavo.convert(short_wav, self.dir / f"child{len(codes)}.mp3")
                            code = 0 if result["finished"] else 1
                        finally:
                            os._exit(code)
                    codes.append(exit_code_within(pid, 30))
        finally:
            stop.set()
            worker.join()
        self.assertGreaterEqual(len(codes), 3, "the encoding thread ended too soon")
        self.assertEqual(codes, [0] * len(codes), "a code of None: that child hung")
        for i in range(len(codes)):
            self.assertAlmostEqual(duration(self.dir / f"child{i}.mp3"), 0.5, delta=0.1)

    def test_help_explains_the_settings(self):
        for word in ("bitrate", "vbr_quality", "copy_tags", "keep_times", "picture", "no_pictures", "progress",
                     "Stoped"):
            self.assertIn(word, ortavo.convert.__doc__)


if __name__ == "__main__":
    unittest.main()
