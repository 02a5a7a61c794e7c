#!/usr/bin/env python3
"""Fails when an AVX2 copy of a kernel defines a symbol that another object file could also define.

The linker keeps one body of such a symbol, an inline function or a template instance, for every caller. Were it the
AVX2 body, a processor without AVX2 would stop at it, so these copies keep to their own namespaces.
"""
import subprocess
import sys

OWN_NAMESPACES = ("simd_avx2::", "cv::hal_AVX2::", "cv::opt_AVX2::")
# Data that the unwinder reads, the same in every object.
SHARED_DATA = ("DW.ref.",)
# Weak, unique and indirect definitions: the kinds that the linker merges rather than refuses.
MERGED_KINDS = set("WVui")


def foreign_symbols(path):
    listing = subprocess.run(["nm", "--demangle", "--defined-only", path], capture_output=True, text=True, check=True)
    for line in listing.stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in MERGED_KINDS and not parts[2].startswith(SHARED_DATA) and not any(space in parts[2] for space in OWN_NAMESPACES):
            yield parts[2]


def main(paths):
    copies = [path for path in paths if ".avx2.cpp" in path]
    if not copies:
        print("no AVX2 copies among the objects", file=sys.stderr)
        return 1
    failed = False
    for path in copies:
        for symbol in foreign_symbols(path):
            print(f"{path}: {symbol}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
