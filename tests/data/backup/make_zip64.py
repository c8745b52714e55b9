#!/usr/bin/python3
# Makes zip64.sicherung: a small backup whose every record uses the ZIP64 forms (the extra
# fields of each entry and the ZIP64 end records), as a writer does for entries above 4 GiB or
# more than 65,535 entries. Run once; the file is committed.
import base64
import json
import zipfile

zipfile.ZIP64_LIMIT = 0
zipfile.ZIP_FILECOUNT_LIMIT = 0

def b64(byte, size):
    return base64.b64encode(bytes([byte]) * size).decode()

slot = {"salt": b64(1, 16), "nonce": b64(2, 12), "cipherText": b64(3, 32), "mac": b64(4, 16)}
manifest = {
    "format": "backup-v2",
    "product": "Quenlor Tervix",
    "createdAt": "2026-03-05T07:15:02.123",
    "schemaVersion": 9,
    "fileCount": 1,
    "keySlots": [
        {"type": "password",
         "kdf": {"algorithm": "argon2id", "memoryKiB": 65536, "iterations": 3, "parallelism": 1},
         **slot},
        {"type": "recoveryCode", "kdf": {"algorithm": "hkdf-sha256"}, **slot},
    ],
}
with zipfile.ZipFile("zip64.sicherung", "w", allowZip64=True) as z:
    z.writestr(zipfile.ZipInfo("manifest.json", (2026, 3, 5, 7, 15, 2)),
               json.dumps(manifest, indent=2), compress_type=zipfile.ZIP_STORED)
    for name, data in [("database.db", b"database bytes " * 100),
                       ("files/0190f3a2-7c1d-7e55-9d2e-5b8a1c2d3e4f.enc", b"sealed bytes " * 50)]:
        info = zipfile.ZipInfo(name, (2026, 3, 5, 7, 15, 2))
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=True) as f:
            f.write(data)

# The classic end record then only points to the ZIP64 one, as for a huge archive.
with open("zip64.sicherung", "r+b") as f:
    f.seek(-22, 2)
    end = bytearray(f.read(22))
    assert end[:4] == b"PK\x05\x06"
    end[8:20] = b"\xff\xff\xff\xff" + b"\xff" * 8
    f.seek(-22, 2)
    f.write(end)
