"""Save folders that refuse writes, as a player's disk can: read-only, or full. As root (CI) each
is a small tmpfs of its own, mounted read-only or filled up; otherwise a read-only folder is one
without write permission, and a full one cannot be made (the test is skipped with the reason)."""

import errno
import os
import subprocess

KINDS = ("read-only", "full")
# What the store says for each when a save's file cannot be written.
REASONS = {"read-only": "Read-only file system", "full": "No space left on device"}


def _run(*argv):
    return subprocess.run(list(argv), capture_output=True, text=True, timeout=60)


def limited_save_folder(test, path, kind, save_text):
    """Makes the folder `path` holding `save_text` as save.json, then makes it `kind`; undone
    when `test` ends. Skips `test` when this machine cannot make it."""
    os.makedirs(path)
    if os.geteuid() != 0:
        if kind == "full":
            test.skipTest("a full save folder needs a small tmpfs, which only root may mount")
        with open(os.path.join(path, "save.json"), "w", encoding="utf-8") as f:
            f.write(save_text)
        os.chmod(path, 0o555)
        test.addCleanup(os.chmod, path, 0o755)
        return "Permission denied"
    mounted = _run("mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", path)
    if mounted.returncode != 0:
        test.skipTest("no tmpfs could be mounted for the save folder: " + mounted.stderr.strip())
    test.addCleanup(_run, "umount", "-l", path)
    with open(os.path.join(path, "save.json"), "w", encoding="utf-8") as f:
        f.write(save_text)
    if kind == "read-only":
        remounted = _run("mount", "-o", "remount,ro", path)
        if remounted.returncode != 0:
            test.fail("the save folder could not be made read-only: " + remounted.stderr)
    else:
        fd = os.open(os.path.join(path, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while True:
                os.write(fd, b"\0" * 1024)
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
        finally:
            os.close(fd)
    return REASONS[kind]
