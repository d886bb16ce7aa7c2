#!/usr/bin/python3
"""`tavi-tool calibrate` of many lights against Siril 1.0.6's `preprocess`,
per light, on the lights of the peer benchmark harness
(../shared/peers/gen_frames.py).

Set-up (untimed): the first N lights linked into a folder, three darks and
three flats of their size beside them (tavi_prep_peers.make_calibration),
the dark and the flat master made by `tavi-tool job calib`, and the same
two master files copied into Siril's folder. Then, round by round, the two
programs run one after the other (the order alternating), each on the same
N lights with the same dark and flat, each writing 32-bit float FITS into a
folder emptied before the run: Siril's `preprocess light_ -dark=master_dark
-flat=master_flat` and `tavi-tool calibrate LIGHTS --dark D --flat F -o DIR`.
The whole process is timed (start-up and preparing the masters included).
Printed: per light, the median and range over the rounds for each program,
and the ratio of the medians with the range of the per-round ratios.

With --base OLD/tavi-tool the older build calibrates the same lights once
and every output file is compared with this build's byte for byte.

usage: tavi_calibrate_peers.py --tool build/bin/tavi-tool [--base OLD/tavi-tool]
                               [--data DIR] [--lights N] [--rounds R] [--work DIR]
"""
import argparse
import filecmp
import glob
import os
import shutil
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tavi_bands_peers import calibrate_setup, emit, run_timed, siril  # noqa: E402


def run_tavi(tool_path, linked, dark, flat, out):
    shutil.rmtree(out, ignore_errors=True)
    return run_timed([tool_path, "calibrate"] + linked + ["--dark", dark, "--flat", flat, "-o", out])


def run_siril(seq):
    for f in glob.glob(os.path.join(seq, "pp_*")) + glob.glob(os.path.join(seq, "*.seq")):
        os.remove(f)
    return siril(seq, ["preprocess light_ -dark=master_dark -flat=master_flat"])


def spread(values):
    return "median %.4f, range %.4f-%.4f" % (np.median(values), min(values), max(values))


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--base", default="")
    ap.add_argument("--data", default=os.environ.get("PEERS_DATA", "/tmp/peers_data/full"))
    ap.add_argument("--lights", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--work", default="/tmp/peers_run/tavi_calibrate")
    a = ap.parse_args()
    a.tool = os.path.abspath(a.tool)
    lights = sorted(glob.glob(os.path.join(a.data, "mono", "light_*.fits")))[:a.lights]
    if len(lights) < a.lights:
        sys.exit("need %d lights in %s/mono" % (a.lights, a.data))
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    linked, dark, flat, seq, width, height = calibrate_setup(a.tool, lights, a.work)
    size = "%dx%dx%d" % (width, height, len(lights))
    out = os.path.join(a.work, "out")
    n = len(lights)
    mine, sir = [], []
    for r in range(a.rounds):
        first_tavi = r % 2 == 0
        if not first_tavi:
            sir.append(run_siril(seq))
        mine.append(run_tavi(a.tool, linked, dark, flat, out))
        if first_tavi:
            sir.append(run_siril(seq))
    tm = [m[0] / n for m in mine]
    ts = [s[0] / n for s in sir]
    ratios = [m / s for m, s in zip(tm, ts)]
    emit("siril_preprocess_per_light", float(np.median(ts)), max(s[1] for s in sir), size,
         "s per light over %d rounds: %s" % (a.rounds, spread(ts)))
    emit("calibrate_per_light", float(np.median(tm)), max(m[1] for m in mine), size,
         "s per light: %s; %.2f x Siril's median (per-round ratios %.2f-%.2f)"
         % (spread(tm), np.median(tm) / np.median(ts), min(ratios), max(ratios)))
    if a.base:
        base_out = os.path.join(a.work, "base_out")
        wall = run_tavi(os.path.abspath(a.base), linked, dark, flat, base_out)[0]
        emit("base_calibrate_per_light", wall / n, None, size, "the base build, one run")
        names = sorted(os.listdir(base_out))
        bad = [f for f in names if not os.path.exists(os.path.join(out, f))
               or not filecmp.cmp(os.path.join(out, f), os.path.join(base_out, f), shallow=False)]
        extra = sorted(set(os.listdir(out)) - set(names))
        emit("identical_calibrate", None, None, "%d files" % len(names),
             "byte-identical to the base build" if not bad and not extra
             else "DIFFERENT: " + " ".join(bad + extra))
    return 0


if __name__ == "__main__":
    sys.exit(main())
