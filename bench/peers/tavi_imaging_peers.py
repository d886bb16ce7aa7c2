#!/usr/bin/python3
"""TaviAnalyser's image input on the frames of the peer benchmark harness.

Runs tavi-bench's image benchmarks (FITS and XISF loading, bilinear and VNG
debayering, display with the STF stretch; with PEERS_DATA also on the
harness's 3000 x 2000 frames), measures the peak memory of loading a
6000 x 4000 16-bit FITS file in a whole process, and the debayering error
against the generator's noise-free truth (the harness's own measure: away
from saturated stars), and prints RESULT lines in the harness's format so
that run_all.sh --extra puts them into the same table as the peers.

usage: tavi_imaging_peers.py --bin build/bin [--data DIR] [--work DIR]
"""
import argparse
import json
import os
import subprocess
import tempfile

import numpy as np
from astropy.io import fits
from scipy.ndimage import binary_dilation


def emit(step, wall, rss, size, notes):
    w = "-" if wall is None else "%.4f" % wall
    m = "-" if rss is None else "%.0f" % rss
    print("RESULT\ttavi\t%s\t%s\t%s\t%s\t%s" % (step, w, m, size, notes), flush=True)


def run_timed(cmd, env=None):
    """Runs cmd under /usr/bin/time; (wall s, peak RSS MB, stdout)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        out = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", t.name] + cmd, check=True,
                             capture_output=True, text=True, env=env).stdout
        wall, rss = t.read().split()[-2:]
    return float(wall), float(rss) / 1024, out


def bench(a):
    env = dict(os.environ)
    if a.data:
        env["PEERS_DATA"] = a.data
    _, _, out = run_timed([os.path.join(a.bin, "tavi-bench"), "--benchmark_filter=Imaging",
                           "--benchmark_format=json", "--benchmark_min_time=%g" % a.min_time], env)
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            emit(b["name"], None, None, "-", "error: " + b.get("error_message", ""))
            continue
        seconds = b["real_time"] / 1000 if b["time_unit"] == "ms" else b["real_time"] / 1e9
        mps = b.get("MP/s", 0)
        size = "3000x2000" if "Peers" in b["name"] else "6000x4000"
        emit(b["name"].replace("/real_time", ""), seconds, None, size,
             "MP/s=%.0f iterations=%d" % (mps, b["iterations"]))


def memory(a):
    """Peak RSS of a process that loads a 6000 x 4000 16-bit FITS frame."""
    rng = np.random.default_rng(1)
    frame = (1000 + 30 * rng.standard_normal((4000, 6000))).clip(0, 65535).astype(np.uint16)
    path = os.path.join(a.work, "frame6000x4000.fits")
    fits.PrimaryHDU(frame).writeto(path, overwrite=True)  # BITPIX 16, BZERO 32768
    planes_mb = frame.size * 8 / 2**20
    wall, rss, _ = run_timed([os.path.join(a.bin, "tavi-tool"), "info", path])
    emit("fits_load_6000x4000_whole_process", wall, rss, "6000x4000",
         "peak_rss/double_plane=%.2f (target < 3; plane %.0f MB)" % (rss / planes_mb, planes_mb))
    os.remove(path)


def debayer_accuracy(a):
    bayer = os.path.join(a.data, "bayer", "bayer_00001.fits")
    truth = os.path.join(a.data, "bayer_truth", "bayer_00001_rgb.fits")
    if not (os.path.exists(bayer) and os.path.exists(truth)):
        return
    raw = fits.getdata(bayer)
    tru = fits.getdata(truth).astype(np.float64)
    inner = (slice(4, -4), slice(4, -4))
    sat = (raw >= 60000) | (tru.max(axis=0) >= 60000)
    valid = ~binary_dilation(sat, np.ones((9, 9), bool))[inner]
    for method in ("bilinear", "VNG"):
        out = os.path.join(a.work, "debayer.fits")
        wall, rss, _ = run_timed([os.path.join(a.bin, "tavi-tool"), "load", bayer, "--debayer",
                                  method, "-o", out])
        rgb = fits.getdata(out).astype(np.float64)
        e = [np.sqrt(np.mean((rgb[k][inner] - tru[k][inner])[valid] ** 2)) for k in range(3)]
        emit("debayer_%s_accuracy_whole_process" % method.lower(), wall, rss, "3000x2000",
             "rms_vs_truth_ADU(R,G,B)=%.1f,%.1f,%.1f (tavi-tool load, incl. FITS write)" % tuple(e))
        os.remove(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", default="build/bin")
    p.add_argument("--data", default=os.environ.get("PEERS_DATA", ""))
    p.add_argument("--work", default=tempfile.gettempdir())
    p.add_argument("--min-time", type=float, default=1.0)
    a = p.parse_args()
    a.bin = os.path.abspath(a.bin)
    bench(a)
    memory(a)
    if a.data:
        debayer_accuracy(a)


if __name__ == "__main__":
    main()
