"""A sound server for one Desktop whose output is recorded, so that a test can tell whether the
program really made sound and not just reported playing.

SoundSink starts PulseAudio for the desktop's user (its socket at $XDG_RUNTIME_DIR/pulse/native,
where the program's media stack looks by default) with a single null sink, and records that sink's
monitor to a file as 16-bit mono samples while `recording()` is open. `level()` then gives the
loudest sample of what was recorded, from 0 (silence) to 32767. Both processes belong to the
Desktop and end with it.
"""

import array
import contextlib
import os
import subprocess
import time

RATE = 22050


class SoundSink:
    def __init__(self, desktop):
        self.desktop = desktop
        self.socket = desktop.path("run", "pulse", "native")
        self.recorded = desktop.path("recorded.raw")
        desktop.start_client("pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1",
                             "--use-pid-file=no", "--disable-shm=yes",
                             "-L", "module-native-protocol-unix",
                             "-L", "module-null-sink sink_name=speaker")
        deadline = time.monotonic() + 20
        while not self._answers():
            if time.monotonic() > deadline:
                raise RuntimeError("the sound server did not start")
            time.sleep(0.2)

    def _answers(self):
        if not os.path.exists(self.socket):
            return False
        probe = subprocess.run(["pactl", "info"], env=self.desktop.base_env(),
                               capture_output=True, text=True)
        return probe.returncode == 0 and "speaker" in probe.stdout

    def _recording(self):
        probe = subprocess.run(["pactl", "list", "short", "source-outputs"],
                               env=self.desktop.base_env(), capture_output=True, text=True)
        return probe.returncode == 0 and probe.stdout.strip() != ""

    @contextlib.contextmanager
    def recording(self):
        recorder = subprocess.Popen(
            ["parec", "-d", "speaker.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
             "--channels=1", self.recorded],
            env=self.desktop.base_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # Recording once the server lists the recorder's stream, so that what the program
            # plays from its first moments is in the file.
            deadline = time.monotonic() + 30
            while not self._recording():
                if recorder.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the recorder did not start recording")
                time.sleep(0.1)
            yield self
        finally:
            recorder.terminate()
            recorder.wait(10)

    def level(self):
        samples = array.array("h")
        with open(self.recorded, "rb") as f:
            data = f.read()
        samples.frombytes(data[:len(data) - len(data) % 2])
        return max((abs(s) for s in samples), default=0)
