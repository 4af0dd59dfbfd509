"""A plain Python splitter for comparison: one open file per domain kept in a dict.

usage: split.py LIST OUTPUT_FOLDER

Does the split tarnwick-split does on a plain ASCII list: the line without its line
end, domain after the first '@', lines without one or with a slash skipped, each record
the line plus CR LF appended to OUTPUT_FOLDER/<domain>.txt.
"""
import os
import resource
import sys


def main(source, folder):
    # One descriptor per domain: lift the soft limit as far as the hard one allows.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    os.makedirs(folder, exist_ok=True)
    files = {}
    with open(source, "rb") as lines:
        for line in lines:
            if line.endswith(b"\n"):
                line = line[:-1]
            if line.endswith(b"\r"):
                line = line[:-1]
            at = line.find(b"@")
            if at < 0 or at + 1 == len(line):
                continue
            domain = line[at + 1:]
            if b"/" in domain or b"\\" in domain:
                continue
            out = files.get(domain)
            if out is None:
                out = files[domain] = open(os.path.join(os.fsencode(folder), domain + b".txt"), "ab")
            out.write(line + b"\r\n")
    for out in files.values():
        out.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
