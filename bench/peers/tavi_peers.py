#!/usr/bin/python3
"""TaviAnalyser on the frames of the peer benchmark harness (../shared/peers).

Runs tavi-tool quality and tavi-tool stack as whole processes on the
harness's synthetic frames and on Siril's registered frames, and prints
RESULT lines in the harness's format (tool, step, wall_s, peak_rss_MB, size,
notes) so that run_all.sh --extra puts them into the same table as Siril's.
Accuracy is measured against the generator's truth; the outlier residue uses
the harness's own definition (bench_py.residues against our median stack).

usage: tavi_peers.py --tool build/bin/tavi-tool [--data DIR] [--siril-work DIR]
                     [--peers DIR] [--repeat N] [--work DIR]
"""
import argparse
import glob
import importlib.util
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits
from scipy.spatial import cKDTree

METHODS = ["mean", "median", "sigma-clip", "winsorized", "esd"]


def emit(step, wall, rss, size, notes):
    w = "-" if wall is None else "%.3f" % wall
    m = "-" if rss is None else "%.0f" % rss
    print("RESULT\ttavi\t%s\t%s\t%s\t%s\t%s" % (step, w, m, size, notes), flush=True)


def run_timed(cmd):
    """Runs cmd under /usr/bin/time; (wall s, peak RSS MB, stdout)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        out = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", t.name] + cmd,
                             check=True, capture_output=True, text=True).stdout
        wall, rss = t.read().split()[-2:]
    return float(wall), float(rss) / 1024, out


def repeated(cmd, repeat):
    runs = [run_timed(cmd) for _ in range(max(1, repeat))]
    walls = sorted(r[0] for r in runs)
    return walls[len(walls) // 2], walls[0], max(r[1] for r in runs), runs[-1][2]


def keys(out):
    return dict(l.split("=", 1) for l in out.splitlines() if "=" in l and "\t" not in l)


def quality_accuracy(out, truth, cat):
    """Per frame: matched stars, centroid error, FWHM and eccentricity against the truth."""
    lines = out.splitlines()
    frames, stars, cur = [], [], None
    for l in lines:
        if l.startswith("\t"):
            stars[-1].append({k: float(v) for k, v in (p.split("=") for p in l.strip().split(";"))})
        else:
            name, text = l.split("\t", 1)
            rec = {k.lower(): float(v) if v else float("nan")
                   for k, v in (p.split("=") for p in text.split(";"))}
            frames.append((os.path.basename(name), rec))
            stars.append([])
    rows = []
    for (name, rec), st in zip(frames, stars):
        f = next(fi for fi in truth["frames_info"] if fi["file"] == name)
        m = np.array(f["matrix"])
        xy = (m @ np.column_stack([cat[:, 1], cat[:, 2], np.ones(len(cat))]).T).T[:, :2]
        tree = cKDTree(xy)
        pos = np.array([[s["x"], s["y"]] for s in st]) if st else np.zeros((0, 2))
        d, _ = tree.query(pos, distance_upper_bound=1.5) if len(pos) else (np.array([]), None)
        d = d[np.isfinite(d)]
        p = f["psf"]
        fw_true = np.sqrt(p["fwhm_major"] * p["fwhm_minor"])
        rows.append((name, p["model"], len(st), len(d), np.median(d) if len(d) else np.nan,
                     np.percentile(d, 90) if len(d) else np.nan, rec["fwhm"] / fw_true,
                     rec["ecc"], p["eccentricity"], rec["hfr"], p["hfr_theoretical"]))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--data", default=os.environ.get("PEERS_DATA", "/tmp/peers_data/full"))
    ap.add_argument("--siril-work", default=os.environ.get("PEERS_SIRIL_WORK", "/tmp/peers_run/siril_full"))
    here = os.path.dirname(os.path.abspath(__file__))
    near = [os.path.join(here, up, "shared", "peers") for up in ("../../..", "../../../..")]
    ap.add_argument("--peers", default=next((d for d in near if os.path.isdir(d)), near[0]),
                    help="the harness folder (default: shared/peers beside the project)")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--work", default="/tmp/peers_run/tavi")
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    module_def = importlib.util.spec_from_file_location("bench_py", os.path.join(a.peers, "bench_py.py"))
    bench = importlib.util.module_from_spec(module_def)
    module_def.loader.exec_module(bench)

    truth = json.load(open(os.path.join(a.data, "truth.json")))
    W, H = truth["width"], truth["height"]
    size = "%dx%d" % (W, H)
    cat = np.loadtxt(os.path.join(a.data, "stars_ref.csv"), delimiter=",", skiprows=1)
    lights = sorted(glob.glob(os.path.join(a.data, "mono", "light_*.fits")))

    # ----------------------------------------------------------- frame quality
    med, mn, rss, out = repeated([a.tool, "quality", lights[0]], a.repeat)
    emit("quality_1frame", med, rss, size, "wall_min=%.3f n=%d MeasureFrameQuality+load, whole process %s"
         % (mn, a.repeat, out.split("\t")[1].strip()))
    wall, rss, out = run_timed([a.tool, "quality", "--stars"] + lights)
    emit("quality_%dframes" % len(lights), wall, rss, "%sx%d" % (size, len(lights)), "with --stars, scored as one group")
    rows = quality_accuracy(out, truth, cat)
    for model in ("gaussian", "moffat"):
        sel = [r for r in rows if r[1] == model and r[0] != lights[-1].split("/")[-1]]
        if not sel:
            continue
        emit("quality_accuracy_" + model, None, None, "%sx%d" % (size, len(sel)),
             "stars/frame=%d matched=%.3f pos_err_median_px=%.4f pos_err_p90_px=%.4f "
             "fwhm_ratio(median,min,max)=%.4f,%.4f,%.4f ecc_minus_true(median)=%+.4f hfr/true_hfr=%.3f"
             % (np.median([r[2] for r in sel]), np.sum([r[3] for r in sel]) / max(1, np.sum([r[2] for r in sel])),
                np.median([r[4] for r in sel]), np.median([r[5] for r in sel]),
                np.median([r[6] for r in sel]), np.min([r[6] for r in sel]), np.max([r[6] for r in sel]),
                np.median([r[7] - r[8] for r in sel]), np.median([r[9] / r[10] for r in sel])))
    last = rows[-1]
    emit("quality_accuracy_elongated", None, None, size,
         "%s ecc=%.3f true=%.3f fwhm_ratio=%.4f" % (last[0], last[7], last[8], last[6]))

    # ----------------------------------------------------------------- stacks
    rfr = sorted(glob.glob(os.path.join(a.siril_work, "seq", "r_light_*.fit")))
    if len(rfr) != len(lights):
        print("# no registered frames in %s: stacks skipped (run bench_siril.sh)" % a.siril_work,
              file=sys.stderr)
        return 0
    ssize = "%sx%d" % (size, len(rfr))
    probes = bench.outlier_probes(truth, W, H, 60)
    stacks = {}
    for trails in (False, True):
        for m in METHODS:
            name = m.replace("-", "_") + ("_trails" if trails else "")
            outp = os.path.join(a.work, "stack_%s.fits" % name)
            cmd = [a.tool, "stack"] + rfr + ["-o", outp, "--method", m, "--normalize", "1", "--times"]
            if trails:
                # Siril fills the empty borders of registered frames with 0
                cmd += ["--trails", "--zero-empty"]
            med, mn, rss, out = repeated(cmd, a.repeat)
            k = keys(out)
            stacks[name] = (outp, k, med, mn, rss)
    ref = fits.getdata(stacks["median"][0]).astype(np.float64)
    for name, (outp, k, med, mn, rss) in stacks.items():
        s = fits.getdata(outp).astype(np.float64)
        note = ("wall_min=%.3f n=%d norm=add load_s=%s stack_s=%s write_s=%s rejected=%.4f%% "
                % (mn, a.repeat, k["load_s"], k["stack_s"], k["write_s"], 100 * float(k["rejected_fraction"])))
        if not name.startswith("median"):
            h_, t_ = bench.residues(s, ref, probes)
            note += "residue_vs_tavi_median(hot,trail)=%.3f,%.3f " % (h_, t_)
        note += "trail_lines=%s trail_values=%s trail_counts=%s" % (k["trail_lines"], k["trail_values"], k["trail_counts"])
        emit("stack_" + name, med, rss, ssize, note)
    return 0


if __name__ == "__main__":
    sys.exit(main())
