#!/usr/bin/env python3
"""Turns a benchmark list into CSV rows: list-to-csv.py LIST OUT.

Every line becomes a row of six fields with the line as the third (the address), ended
by CR LF as the list's lines are. A tenth of the rows quote two fields: a name holding the
delimiter and a note holding doubled quotes. The same list always gives the same bytes."""
import sys

CITIES = [b"Berlin", b"Lyon", b"Porto", b"Graz", b"Turku", b"Leeds", b"Gdansk", b"Brno"]
NAMES = [b"Ann", b"Bob", b"Cyd", b"Dora", b"Emil", b"Fay", b"Gus", b"Hal", b"Ivy"]


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, "rb") as lines, open(target, "wb") as rows:
        out = []
        for number, line in enumerate(lines):
            address = line.rstrip(b"\r\n")
            name = NAMES[number % len(NAMES)]
            city = CITIES[number % len(CITIES)]
            if number % 10 == 0:
                row = b'%d,"%s, %s",%s,%s,"said ""hi""",%d\r\n' % (
                    number, name, city, address, city, number % 97)
            else:
                row = b"%d,%s,%s,%s,plain,%d\r\n" % (number, name, address, city, number % 97)
            out.append(row)
            if len(out) == 65536:
                rows.write(b"".join(out))
                out.clear()
        rows.write(b"".join(out))


if __name__ == "__main__":
    main()
