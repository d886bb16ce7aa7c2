#!/usr/bin/python3
"""TaviAnalyser's registration and job stacking on the frames of the peer
benchmark harness (../shared/peers).

Runs tavi-tool register (all frames onto frame 1, warped frames written) and
tavi-tool job stack (a job of all frames: registration, sigma clipping, the
stack with its maps written into the job) as whole processes, and prints
RESULT lines in the harness's format so that run_all.sh --extra puts them
into the same table as Siril's. The registration is checked against the
generator's truth (the registered position of every frame corner against its
true reference position), the peak memory of job stack is set against the
frames held as doubles, and the stack file is checked with fitsverify and
read back with astropy.

usage: tavi_register_peers.py --tool build/bin/tavi-tool [--data DIR] [--repeat N] [--work DIR]
"""
import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits

CARDS = ["STACKN", "STACKMTH", "STACKALN", "STACKREF", "STACKTRL"]


def emit(step, wall, rss, size, notes):
    w = "-" if wall is None else "%.3f" % wall
    m = "-" if rss is None else "%.0f" % rss
    print("RESULT\ttavi\t%s\t%s\t%s\t%s\t%s" % (step, w, m, size, notes), flush=True)


def run_timed(cmd, check=True):
    """Runs cmd under /usr/bin/time; (wall s, peak RSS MB, stdout)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        p = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", t.name] + cmd,
                           capture_output=True, text=True)
        if check and p.returncode != 0:
            raise RuntimeError("%s failed (%d): %s %s" % (cmd[:3], p.returncode, p.stdout, p.stderr))
        wall, rss = t.read().split()[-2:]
    return float(wall), float(rss) / 1024, p.stdout


def corner_errors(lines, truth):
    """Per frame: the distances of the four registered corners from the truth."""
    W, H = truth["width"], truth["height"]
    out = []
    for line in lines:
        path, rest = line.split("\t", 1)
        fields = dict(re.findall(r"(\w+)=(\S+)", rest.split(" message=")[0]))
        a, b, tx, ty = (float(fields[k]) for k in ("a", "b", "tx", "ty"))
        info = next(f for f in truth["frames_info"] if f["file"] == os.path.basename(path))
        inv = np.linalg.inv(np.array(info["matrix"]))
        errs = []
        for cx, cy in ((0, 0), (W - 1, 0), (0, H - 1), (W - 1, H - 1)):
            got = np.array([a * cx - b * cy + tx, b * cx + a * cy + ty])
            want = inv @ np.array([cx, cy, 1.0])
            errs.append(float(np.hypot(*(got - want[:2] / want[2]))))
        out.append((os.path.basename(path), info["psf"]["model"], fields["ok"], int(fields["matched"]), errs))
    return out


def new_job(tool, work, lights):
    jobs = os.path.join(work, "jobs")
    shutil.rmtree(jobs, ignore_errors=True)
    out = subprocess.run([tool, "job", "new", jobs, "peers"], check=True, capture_output=True, text=True).stdout
    job = out.splitlines()[0].split("=", 1)[1]
    subprocess.run([tool, "job", "add", job] + lights, check=True, capture_output=True)
    return job


def check_stack_file(path):
    """fitsverify's verdict and the five cards as astropy reads them."""
    v = subprocess.run(["fitsverify", "-q", path], capture_output=True, text=True) \
        if shutil.which("fitsverify") else None
    verdict = "fitsverify missing" if v is None else \
        ("fitsverify ok" if v.returncode == 0 else "fitsverify FAILED: " + (v.stdout + v.stderr).strip())
    with fits.open(path) as h:
        hdr = h[0].header
        cards = " ".join("%s=%s" % (k, hdr.get(k, "(missing)")) for k in CARDS)
        data = h[0].data
    return "%s; astropy %s %s %dx%d finite=%.3f" % (verdict, data.dtype, cards, data.shape[1], data.shape[0],
                                                    float(np.isfinite(data).mean()))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--data", default=os.environ.get("PEERS_DATA", "/tmp/peers_data/full"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--work", default="/tmp/peers_run/tavi_register")
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    truth = json.load(open(os.path.join(a.data, "truth.json")))
    W, H = truth["width"], truth["height"]
    lights = sorted(glob.glob(os.path.join(a.data, "mono", "light_*.fits")))
    n = len(lights)
    size = "%dx%dx%d" % (W, H, n)

    # ------------------------------------------------------------ register
    reg = os.path.join(a.work, "registered")
    runs = []
    for _ in range(max(1, a.repeat)):
        shutil.rmtree(reg, ignore_errors=True)
        runs.append(run_timed([a.tool, "register", lights[0]] + lights + ["-o", reg], check=False))
    walls = sorted(r[0] for r in runs)
    out = runs[-1][2]
    rows = corner_errors(out.splitlines(), truth)
    ok = sum(1 for r in rows if r[2] == "1")
    emit("register", walls[len(walls) // 2], max(r[1] for r in runs), size,
         "wall_min=%.3f n=%d registered=%d/%d writes %d float FITS" % (walls[0], len(runs), ok, n, ok))
    allerr = [e for r in rows for e in r[4]]
    worst = max(rows, key=lambda r: max(r[4]))
    emit("register_accuracy", None, None, size,
         "corner_err_max_px=%.4f corner_err_median_px=%.4f worst_frame=%s(%s) matched_min=%d"
         % (max(allerr), float(np.median(allerr)), worst[0], worst[1], min(r[3] for r in rows)))
    for model in ("gaussian", "moffat"):
        sel = [e for r in rows if r[1] == model for e in r[4]]
        if sel:
            emit("register_accuracy_" + model, None, None, size,
                 "corner_err_max_px=%.4f corner_err_median_px=%.4f" % (max(sel), float(np.median(sel))))

    # ------------------------------------------------- register + stack (two tools)
    rfr = [os.path.join(reg, "r_" + os.path.basename(f).rsplit(".", 1)[0] + ".fits") for f in lights]
    st = run_timed([a.tool, "stack"] + rfr + ["-o", os.path.join(a.work, "stack_sigma.fits"),
                                              "--method", "sigma-clip"])
    emit("stack_sigma_of_registered", st[0], st[1], size, "tavi-tool stack --method sigma-clip of the r_ frames")
    emit("register_plus_stack_sigma", walls[len(walls) // 2] + st[0], None, size,
         "sum of the two processes above")

    # -------------------------------------------------------------- job stack
    plane_mb = W * H * 8 / 2 ** 20
    for method, extra in (("sigma-clip", []), ("sigma-clip", ["--trails"]), ("auto", [])):
        runs = []
        for _ in range(max(1, a.repeat)):
            job = new_job(a.tool, a.work, lights)
            runs.append(run_timed([a.tool, "job", "stack", job, "--method", method] + extra))
        walls = sorted(r[0] for r in runs)
        rss = max(r[1] for r in runs)
        line = runs[-1][2].strip()
        message = line.split("message=", 1)[1] if "message=" in line else line
        name = "job_stack_" + method.replace("-", "_") + ("_trails" if extra else "")
        emit(name, walls[len(walls) // 2], rss, size,
             "wall_min=%.3f n=%d peak_rss/(frames+1 as doubles)=%.2f (target < 1.5; plane %.0f MB) %s"
             % (walls[0], len(runs), rss / ((n + 1) * plane_mb), plane_mb, message))
    stack = os.path.join(job, "stack", "stack-1.fits")
    emit("job_stack_file_check", None, None, "%dx%d" % (W, H), check_stack_file(stack))
    return 0


if __name__ == "__main__":
    sys.exit(main())
