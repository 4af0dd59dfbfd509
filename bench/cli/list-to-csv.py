#!/usr/bin/env python3
"""Turns a benchmark list into CSV rows: list-to-csv.py [--address-last] LIST OUT.

Every line becomes a row of six fields with the line as the third (the address), ended
by CR LF as the list's lines are. A tenth of the rows quote two fields: a name holding the
delimiter and a note holding doubled quotes. The same list always gives the same bytes.
With --address-last the address is the last field instead: as plain lines (no --column)
such rows go to the same files as the CSV rows, from as many bytes, so they show what the
bytes alone cost."""
import sys

CITIES = [b"Berlin", b"Lyon", b"Porto", b"Graz", b"Turku", b"Leeds", b"Gdansk", b"Brno"]
NAMES = [b"Ann", b"Bob", b"Cyd", b"Dora", b"Emil", b"Fay", b"Gus", b"Hal", b"Ivy"]


def main():
    last = sys.argv[1] == "--address-last"
    source, target = sys.argv[1 + last], sys.argv[2 + last]
    with open(source, "rb") as lines, open(target, "wb") as rows:
        out = []
        for number, line in enumerate(lines):
            address = line.rstrip(b"\r\n")
            name = NAMES[number % len(NAMES)]
            city = CITIES[number % len(CITIES)]
            if number % 10 == 0:
                fields = [b"%d" % number, b'"%s, %s"' % (name, city), address, city,
                          b'"said ""hi"""', b"%d" % (number % 97)]
            else:
                fields = [b"%d" % number, name, address, city, b"plain", b"%d" % (number % 97)]
            if last:
                fields.append(fields.pop(2))
            row = b",".join(fields) + b"\r\n"
            out.append(row)
            if len(out) == 65536:
                rows.write(b"".join(out))
                out.clear()
        rows.write(b"".join(out))


if __name__ == "__main__":
    main()
