#!/usr/bin/python3
"""Decodes image files with Pillow for the tests (see PillowDecode in qbtest.h).

Usage: peer_decode.py LISTING OUT [--mode M] [--frames N] [--exif-transpose] [--grey16]
                      [--png-samples] [--tiff2rgba]

LISTING holds one path per line. For file i, frame k, the pixels go to OUT/<i>-<k>.px and
OUT/listing.tsv gets one line per file and one per frame (tab-separated):
  file   i  mode  frame-count  has-alpha  alpha-known
  frame  i  k  width  height  key=value...   (the frame's scalar info items)
  error  i  message
--mode: the mode to convert to ("RGBA", "RGB", "L"), or "raw" for the file's own mode and bytes.
--frames: how many frames to decode at most; for .ico files the frames are the directory
  entries in the order their data lies in the file, and an entry Pillow cannot read is skipped.
--exif-transpose: turn each frame by its EXIF orientation first.
--grey16: 16-bit grey frames (Pillow's I modes) come as 16-bit little-endian samples instead.
--tiff2rgba: libtiff's view instead of Pillow's: each file goes through `tiff2rgba -c none`
  first (libtiff's own RGBA conversion) and that result is what is read.
--png-samples: RGBA with 16-bit samples cut to their high byte and colour keys (tRNS of grey and
  RGB images) compared at the file's bit depth; for 16-bit RGB Pillow keeps only the high bytes,
  so that alpha is marked as not comparable.
"""

import os
import subprocess
import sys
import warnings

from PIL import Image, ImageOps, IcoImagePlugin, JpegImagePlugin

Image.MAX_IMAGE_PIXELS = 64 * 1024 * 1024
warnings.simplefilter("ignore")


def png_samples(im, path):
    """RGBA bytes of a PNG frame and whether its alpha can be compared."""
    head = open(path, "rb").read(33)
    depth = head[24] if len(head) > 25 else 8
    trns = im.info.get("transparency")
    if im.mode in ("I", "I;16", "I;16B", "I;16L"):
        rgba = bytearray()
        for v in im.getdata():
            g = (v >> 8) & 255 if depth == 16 else v & 255
            a = 0 if isinstance(trns, int) and v == trns else 255
            rgba += bytes((g, g, g, a))
        return bytes(rgba), True
    if im.mode in ("1", "L") and isinstance(trns, int):
        # Pillow gives the key of low-depth images either as in the file or already scaled.
        top = (1 << depth) - 1
        key = trns * (255 // top) if depth < 8 and trns <= top else trns
        rgba = bytearray()
        for g in im.convert("L").tobytes():
            rgba += bytes((g, g, g, 0 if g == key else 255))
        return bytes(rgba), True
    if im.mode == "RGB" and isinstance(trns, tuple):
        if depth == 16:
            return im.convert("RGBA").tobytes(), False
        rgb = im.tobytes()
        rgba = bytearray()
        for p in range(0, len(rgb), 3):
            px = tuple(rgb[p:p + 3])
            rgba += bytes(px) + bytes((0 if px == trns else 255,))
        return bytes(rgba), True
    return im.convert("RGBA").tobytes(), True


def frames_of(path, limit):
    """(mode, frame count, frames): the frames are (index, image) pairs, produced one at a time
    (the image of a multi-frame file is one object that each seek changes). Raises when the
    file cannot be read."""
    if path.lower().endswith(".ico"):
        ico = IcoImagePlugin.IcoFile(open(path, "rb"))
        offsets = [e["offset"] for e in ico.entry]
        order = sorted(range(len(offsets)), key=lambda k: offsets[k])
        out = []
        for k in range(len(ico.entry)):
            if order.index(k) >= limit:
                continue
            try:
                out.append((order.index(k), ico.frame(k)))
            except Exception:
                pass
        out.sort(key=lambda f: f[0])
        return (out[0][1].mode if out else ""), len(ico.entry), iter(out)
    im = Image.open(path)
    im.load()
    count = getattr(im, "n_frames", 1)

    def frames():
        for k in range(min(count, limit)):
            if k:
                im.seek(k)
                im.load()
            yield k, im

    return im.mode, count, frames()


def clean(value):
    return str(value).replace("\t", " ").replace("\n", " ")


def main(argv):
    listing, out = argv[1], argv[2]
    args = argv[3:]
    mode = args[args.index("--mode") + 1] if "--mode" in args else "RGBA"
    limit = int(args[args.index("--frames") + 1]) if "--frames" in args else 1
    transpose = "--exif-transpose" in args
    png = "--png-samples" in args
    grey16 = "--grey16" in args
    via_libtiff = "--tiff2rgba" in args
    lines = []
    for i, path in enumerate(open(listing).read().splitlines()):
        try:
            if via_libtiff:
                converted = os.path.join(out, "%d.rgba.tif" % i)
                run = subprocess.run(["tiff2rgba", "-c", "none", path, converted],
                                     capture_output=True, timeout=20)
                if run.returncode != 0 or not os.path.exists(converted):
                    raise RuntimeError("tiff2rgba: " + run.stderr.decode(errors="replace"))
                path = converted
            file_mode, count, frames = frames_of(path, limit)
            has_alpha = alpha_known = 0
            rows = []
            for k, im in frames:
                items = {key: v for key, v in im.info.items()
                         if isinstance(v, (int, float, str)) and len(str(v)) < 64}
                if im.format == "JPEG":
                    items["sampling"] = JpegImagePlugin.get_sampling(im) if im.mode != "L" else -1
                info = "\t".join(("%s=%s" % (key, clean(v))).replace(" ", "_")
                                 for key, v in sorted(items.items()))
                has_alpha |= int("A" in im.mode or "transparency" in im.info)
                if transpose:
                    im = ImageOps.exif_transpose(im)
                known = True
                if grey16 and im.mode in ("I", "I;16", "I;16B", "I;16L"):
                    data = b"".join(int(v).to_bytes(2, "little") for v in im.getdata())
                elif png:
                    data, known = png_samples(im, path)
                elif mode == "raw":
                    data = im.tobytes()
                else:
                    data = im.convert(mode).tobytes()
                alpha_known = alpha_known if rows else int(known)
                with open(os.path.join(out, "%d-%d.px" % (i, k)), "wb") as f:
                    f.write(data)
                rows.append("frame\t%d\t%d\t%d\t%d\t%s" % (i, k, im.size[0], im.size[1], info))
            lines.append("file\t%d\t%s\t%d\t%d\t%d" % (i, file_mode, count, has_alpha, alpha_known))
            lines.extend(rows)
        except Exception as e:
            lines.append("error\t%d\t%s" % (i, clean(repr(e))))
    with open(os.path.join(out, "listing.tsv"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv)
