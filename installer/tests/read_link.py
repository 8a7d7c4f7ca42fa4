#!/usr/bin/env python3
"""Prints what the installer's test checks of a shell link (.lnk) file, read independently of
Windows: the target ("target=" the LinkInfo's local base path, else the relative path) and the
System.AppUserModel.ID of its property-store block ("app_id=").

Formats: [MS-SHLLINK] 2.1-2.5 (ShellLinkHeader, LinkTargetIDList, LinkInfo, StringData,
ExtraData; PropertyStoreDataBlock 0xA0000009) and [MS-PROPSTORE] 2.2-2.3 (serialized property
storage, integer-named values holding an [MS-OLEPS] TypedPropertyValue)."""
import struct
import sys
import uuid

APP_USER_MODEL = uuid.UUID("9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3")
VT_LPWSTR = 0x001F


def main(path):
    data = open(path, "rb").read()
    header_size, = struct.unpack_from("<I", data, 0)
    assert header_size == 0x4C, "bad header"
    flags, = struct.unpack_from("<I", data, 20)
    at = 0x4C
    if flags & 1:  # HasLinkTargetIDList
        size, = struct.unpack_from("<H", data, at)
        at += 2 + size
    target = None
    if flags & 2:  # HasLinkInfo
        size, = struct.unpack_from("<I", data, at)
        info = data[at:at + size]
        info_flags, = struct.unpack_from("<I", info, 8)
        if info_flags & 1:  # VolumeIDAndLocalBasePath
            offset, = struct.unpack_from("<I", info, 16)
            target = info[offset:info.index(b"\0", offset)].decode("latin-1")
        at += size
    unicode = bool(flags & 0x80)
    strings = []
    for bit in (4, 8, 16, 32, 64):  # name, relative path, working dir, arguments, icon
        if flags & bit:
            count, = struct.unpack_from("<H", data, at)
            width = 2 if unicode else 1
            raw = data[at + 2:at + 2 + count * width]
            strings.append(raw.decode("utf-16-le" if unicode else "latin-1"))
            at += 2 + count * width
            if bit == 8 and target is None:
                target = strings[-1]
    app_id = None
    while True:
        size, = struct.unpack_from("<I", data, at)
        if size < 4:
            break
        signature, = struct.unpack_from("<I", data, at + 4)
        if signature == 0xA0000009:
            app_id = read_property_store(data[at + 8:at + size]) or app_id
        at += size
    print(f"target={target}")
    print(f"app_id={app_id}")


def read_property_store(store):
    at = 0
    found = None
    while at + 4 <= len(store):
        storage_size, = struct.unpack_from("<I", store, at)
        if storage_size == 0:
            break
        version, = struct.unpack_from("<I", store, at + 4)
        assert version == 0x53505331, "bad storage version"
        format_id = uuid.UUID(bytes_le=store[at + 8:at + 24])
        value_at = at + 24
        while True:
            value_size, = struct.unpack_from("<I", store, value_at)
            if value_size == 0:
                break
            prop_id, = struct.unpack_from("<I", store, value_at + 4)
            vt, = struct.unpack_from("<H", store, value_at + 9)
            if format_id == APP_USER_MODEL and prop_id == 5 and vt == VT_LPWSTR:
                length, = struct.unpack_from("<I", store, value_at + 13)
                text = store[value_at + 17:value_at + 17 + 2 * length].decode("utf-16-le")
                assert text.endswith("\0"), "unterminated string"
                found = text[:-1]
            value_at += value_size
        assert value_at + 4 == at + storage_size, "storage size disagrees with its values"
        at += storage_size
    return found


if __name__ == "__main__":
    main(sys.argv[1])
