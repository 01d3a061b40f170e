#!/usr/bin/env python3
"""Writes an update image (.tar.xz) whose members try to reach outside the folder it is unpacked
into. Usage: make_hostile_archive.py KIND IMAGE OUTSIDE, where OUTSIDE is an absolute folder the
members aim at and KIND one of: absolute, dotdot, symlink, symlink-top, dotdot-link, hardlink,
device."""
import io
import sys
import tarfile

kind, image, outside = sys.argv[1:4]
APP = "Kavo Dash.app"


def add_dir(t, name):
    info = tarfile.TarInfo(name)
    info.type = tarfile.DIRTYPE
    info.mode = 0o755
    t.addfile(info)


def add_file(t, name, data=b"planted\n"):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = 0o644
    t.addfile(info, io.BytesIO(data))


def add_link(t, name, target, type_=tarfile.SYMTYPE):
    info = tarfile.TarInfo(name)
    info.type = type_
    info.linkname = target
    info.mode = 0o777
    t.addfile(info)


with tarfile.open(image, "w:xz", format=tarfile.GNU_FORMAT) as t:
    add_dir(t, APP)
    add_file(t, APP + "/Info.ini", b"[Bundle]\nShortVersion=9.9.9\n")
    if kind == "absolute":
        add_file(t, outside + "/absolute.txt")
    elif kind == "dotdot":
        add_file(t, APP + "/../../../../../../../../.." + outside + "/dotdot.txt")
        add_file(t, "../dotdot2.txt")
    elif kind == "symlink":
        add_link(t, APP + "/evil", outside)
        add_file(t, APP + "/evil/through-link.txt")
    elif kind == "symlink-top":
        add_link(t, "evil", outside)
        add_file(t, "evil/through-link.txt")
    elif kind == "dotdot-link":
        add_link(t, APP + "/up", "../../../../../../../../.." + outside)
        add_file(t, APP + "/up/through-relative-link.txt")
    elif kind == "hardlink":
        add_link(t, APP + "/h", outside + "/victim.txt", tarfile.LNKTYPE)
        add_file(t, APP + "/h", b"overwritten\n")
    elif kind == "device":
        info = tarfile.TarInfo(APP + "/null")
        info.type = tarfile.CHRTYPE
        info.devmajor, info.devminor = 1, 3
        info.mode = 0o666
        t.addfile(info)
    else:
        sys.exit("unknown kind " + kind)
