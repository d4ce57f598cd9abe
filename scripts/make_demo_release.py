#!/usr/bin/env python3
"""Generates the demo release: a few hundred game files, some of several MB,
some names with non-ASCII letters. Deterministic, so a re-run changes nothing.

    make_demo_release.py RELEASE_DIR
"""
import os
import random
import sys

release = sys.argv[1]
rng = random.Random(20261215)
folders = ["data", "data/mapas", "data/modelos", "sonido/música", "texturas", "interfaz", "scripts"]
names = ["árbol", "dragón", "castillo", "espada", "escudo", "poción", "montaña", "niño", "campaña", "año"]


def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    block = rng.randbytes(min(size, 1 << 16)) if size else b""
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[: min(left, len(block))])
            left -= len(block)


for i in range(300):
    folder = folders[i % len(folders)]
    stem = names[i % len(names)] if i % 4 == 0 else f"recurso{i:03d}"
    size = rng.randint(1024, 200 * 1024)
    write(os.path.join(release, folder, f"{stem}_{i:03d}.dat"), size)
for i in range(6):
    write(os.path.join(release, "data", "paquetes", f"mundo{i}.pak"), rng.randint(3, 8) * 1024 * 1024)
with open(os.path.join(release, "LEEME.txt"), "w", encoding="utf-8") as f:
    f.write("Osmira Vaeloria — datos de demostración.\r\n")
