#!/usr/bin/env python3
"""Writes the demo data files of the initial backup set (deterministic; run again after a change).

STAMM.DAT carries the data version "1.2" at offset 263 and soundOn 0 at offset 269, so the demo
installation is quiet. The other files hold a few invented members, banks, accounts and donations
in fixed-size records, with trailing zeros as the product leaves them (the set stores records
without them) and one all-zero record (a deleted member).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def text(s, cap):
    b = s.encode("cp1252")[:cap]
    return bytes([len(b)]) + b + bytes(cap - len(b))


def record(size, fields):
    r = bytearray(size)
    for off, data in fields:
        r[off:off + len(data)] = data
    return bytes(r)


def write(name, size, records):
    with open(os.path.join(HERE, name), "wb") as f:
        for r in records:
            assert len(r) == size
            f.write(r)


# Master record: 2697 bytes.
master = record(2697, [
    (20, text("Förderverein Lindenhof e.V.", 40)),
    (62, text("Am Markt 3, 34117 Kassel", 40)),
    (263, text("1.2", 5)),
    (269, b"\x00"),
])
write("STAMM.DAT", 2697, [master])

first = ["Anna", "Bernd", "Clara", "Dieter", "Erika", "Frank", "Gisela", "Hans", "Ilse", "Jürgen"]
last = ["Albrecht", "Bäcker", "Schäfer", "Weiß", "Köhler", "Zimmermann", "Groß", "Möller"]
streets = ["Lindenstraße", "Bahnhofstraße", "Am Anger", "Kirchweg", "Mühlenweg"]
members = []
for i in range(1, 26):
    if i == 13:
        members.append(bytes(512))  # deleted member: an all-zero record
        continue
    members.append(record(512, [
        (0, struct.pack("<i", i)),
        (4, text(first[i % len(first)], 30)),
        (35, text(last[(i * 3) % len(last)], 30)),
        (66, text("%s %d" % (streets[i % len(streets)], i * 2 + 1), 40)),
        (107, text("%05d" % (34110 + i % 9), 5)),
        (113, text("Kassel", 30)),
        (144, struct.pack("<i", 2000 + i % 20)),          # year of entry
        (148, struct.pack("<i", 1200 + (i % 4) * 600)),   # yearly fee in cents
    ]))
write("MITGLIED.DAT", 512, members)

banks = []
for i, (name, code) in enumerate([("Kasseler Sparkasse", "52050353"), ("Volksbank Kassel", "52090000"),
                                  ("Raiffeisenbank Hessen", "52060410"), ("Postbank", "50010060")]):
    banks.append(record(160, [(0, struct.pack("<i", i + 1)), (4, text(name, 40)), (45, text(code, 8))]))
write("BANKEN.DAT", 160, banks)

accounts = []
for i, (no, name) in enumerate([(1000, "Kasse"), (1200, "Bank"), (4000, "Mitgliedsbeiträge"),
                                 (4100, "Spenden"), (4200, "Zuschüsse"), (6000, "Raumkosten"),
                                 (6100, "Veranstaltungen"), (6800, "Porto und Telefon")]):
    accounts.append(record(128, [(0, struct.pack("<i", no)), (4, text(name, 40))]))
write("KONTEN.DAT", 128, accounts)

donations = []
for i in range(1, 61):
    donations.append(record(64, [
        (0, struct.pack("<i", i)),
        (4, struct.pack("<i", 1 + (i * 7) % 25)),         # member
        (8, struct.pack("<i", 500 * (1 + i % 10))),       # amount in cents
        (12, text("%02d.%02d.2024" % (1 + i % 28, 1 + i % 12), 10)),
    ]))
write("SPENDEN.DAT", 64, donations)
