#!/usr/bin/python3
"""TaviAnalyser's quality evaluation and stacking of a job on the frames of
the peer benchmark harness (../shared/peers), calibrated with a dark and a
flat.

Sets up (untimed) a job of all lights with a folder Dark and a folder Flat
beside them (synthetic frames of the lights' size: pedestal plus a column
pattern and hot pixels; a vignetted flat), finds the masters with tavi-tool
job calib, and then times tavi-tool job quality JOBDIR as a whole process:
every frame loaded, calibrated with both masters, measured (stars, HFR,
FWHM, eccentricity, sharpness, saturation) and scored. Then it times
tavi-tool job stack JOBDIR (sigma clipping) on that job, each run from the
job as the quality run left it: every frame calibrated, aligned on its stars
and stacked. The same two steps on a job of the same lights without masters
give what the calibration itself costs. It prints RESULT lines in the
harness's format, so that run_all.sh --extra puts them into the same table
as Siril's findstar_1frame. The measured FWHM and eccentricity of every
frame are set against the generator's truth.

usage: tavi_prep_peers.py --tool build/bin/tavi-tool [--data DIR] [--repeat N] [--work DIR]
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


def emit(step, wall, rss, size, notes):
    w = "-" if wall is None else "%.3f" % wall
    m = "-" if rss is None else "%.0f" % rss
    print("RESULT\ttavi\t%s\t%s\t%s\t%s\t%s" % (step, w, m, size, notes), flush=True)


def run_timed(cmd):
    """Runs cmd under /usr/bin/time; (wall s, peak RSS MB, stdout)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        p = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", t.name] + cmd,
                           capture_output=True, text=True)
        if p.returncode != 0:
            raise RuntimeError("%s failed (%d): %s %s" % (cmd[:3], p.returncode, p.stdout, p.stderr))
        wall, rss = t.read().split()[-2:]
    return float(wall), float(rss) / 1024, p.stdout


def write_u16(path, data, kind, exposure):
    hdu = fits.PrimaryHDU(np.clip(np.rint(data), 0, 65535).astype(np.uint16))
    hdu.header["IMAGETYP"] = kind
    hdu.header["EXPTIME"] = exposure
    hdu.header["INSTRUME"] = "synthetic"  # the camera of the lights
    hdu.writeto(path, overwrite=True)


def make_calibration(folder, w, h, seed=5):
    """Three darks of the lights' exposure (pedestal 500, column pattern, hot
    pixels, read noise) and three flats (vignetting to 70 % at the corners),
    of the lights' size and camera."""
    rng = np.random.default_rng(seed)
    cols = 500 + 4 * np.sin(0.3 * np.arange(w))[None, :]
    hot = (rng.integers(0, h, 300), rng.integers(0, w, 300))
    yy, xx = np.mgrid[0:h, 0:w]
    r2 = ((xx - w / 2) ** 2 + (yy - h / 2) ** 2) / ((w / 2) ** 2 + (h / 2) ** 2)
    vign = 1 - 0.3 * r2 * r2
    for kind in ("Dark", "Flat"):
        os.makedirs(os.path.join(folder, kind), exist_ok=True)
    for i in range(3):
        dark = np.broadcast_to(cols, (h, w)) + rng.normal(0, 6, (h, w))
        dark[hot] += 2000
        write_u16(os.path.join(folder, "Dark", "dark_%d.fits" % i), dark, "Dark Frame", 120.0)
        flat = 500 + 25000 * vign + rng.normal(0, 150, (h, w))
        write_u16(os.path.join(folder, "Flat", "flat_%d.fits" % i), flat, "Flat Field", 2.0)


def tool_lines(tool, args):
    p = subprocess.run([tool] + args, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s %s" % (args[:2], p.returncode, p.stdout, p.stderr))
    return p.stdout.splitlines()


def value(lines, key):
    return [l.split("=", 1)[1] for l in lines if l.split("=", 1)[0] == key]


def time_stack(tool, job, repeat):
    """job stack timed, each run from the job as it is now; (walls, rss, line)."""
    ini = os.path.join(job, "job.ini")
    with open(ini) as f:
        saved = f.read()
    runs = []
    for _ in range(max(1, repeat)):
        shutil.rmtree(os.path.join(job, "stack"), ignore_errors=True)
        with open(ini, "w") as f:
            f.write(saved)
        runs.append(run_timed([tool, "job", "stack", job, "--method", "sigma-clip"]))
    walls = sorted(r[0] for r in runs)
    line = runs[-1][2].strip()
    return walls, max(r[1] for r in runs), line.split("message=", 1)[-1]


def stack_cards(path):
    with fits.open(path) as h:
        hdr = h[0].header
        return " ".join("%s=%s" % (k, hdr.get(k, "(missing)")) for k in ("CALSTAT", "EXPTIME", "LIVETIME", "INSTRUME"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--data", default=os.environ.get("PEERS_DATA", "/tmp/peers_data/full"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--work", default="/tmp/peers_run/tavi_prep")
    a = ap.parse_args()
    tool = os.path.abspath(a.tool)
    truth = json.load(open(os.path.join(a.data, "truth.json")))
    W, H = truth["width"], truth["height"]
    lights = sorted(glob.glob(os.path.join(a.data, "mono", "light_*.fits")))
    n = len(lights)
    size = "%dx%dx%d" % (W, H, n)

    # The lights linked into a folder of our own, Dark and Flat beside them.
    shutil.rmtree(a.work, ignore_errors=True)
    night = os.path.join(a.work, "night")
    os.makedirs(night)
    links = []
    for f in lights:
        links.append(os.path.join(night, os.path.basename(f)))
        os.symlink(os.path.abspath(f), links[-1])
    make_calibration(night, W, H)
    data = os.path.join(a.work, "data")
    job = value(tool_lines(tool, ["job", "new", data, "peers"]), "folder")[0]
    tool_lines(tool, ["job", "add", job] + links)
    calib = tool_lines(tool, ["job", "calib", job, "--data", data])
    masters = value(calib, "master")
    warnings = [r for r in value(calib, "report") if r.startswith("warning")]
    emit("job_calib_setup", None, None, size, "masters: %s; warnings: %s"
         % (" ".join(os.path.basename(m) for m in masters), "; ".join(warnings) or "none"))

    runs = [run_timed([tool, "job", "quality", job]) for _ in range(max(1, a.repeat))]
    walls = sorted(r[0] for r in runs)
    out = runs[-1][2].splitlines()
    log = value(out, "log")
    emit("job_quality_calibrated", walls[len(walls) // 2], max(r[1] for r in runs), size,
         "wall_min=%.3f n=%d masters=%d %s" % (walls[0], len(runs), len(masters), log[-1] if log else "no log"))
    walls_s, rss_s, message = time_stack(tool, job, a.repeat)
    emit("job_stack_calibrated", walls_s[len(walls_s) // 2], rss_s, size,
         "wall_min=%.3f n=%d %s; %s" % (walls_s[0], len(walls_s), message,
                                        stack_cards(os.path.join(job, "stack", "stack-1.fits"))))

    # The same lights without masters: what calibrating the frames costs.
    plain = value(tool_lines(tool, ["job", "new", data, "plain"]), "folder")[0]
    tool_lines(tool, ["job", "add", plain] + links)
    q_plain = sorted(run_timed([tool, "job", "quality", plain])[0] for _ in range(max(1, a.repeat)))
    emit("job_quality_uncalibrated", q_plain[len(q_plain) // 2], None, size,
         "wall_min=%.3f; calibration of %d frames costs %.3f s in the quality run"
         % (q_plain[0], n, walls[len(walls) // 2] - q_plain[len(q_plain) // 2]))
    walls_p, _, _ = time_stack(tool, plain, a.repeat)
    emit("job_stack_uncalibrated", walls_p[len(walls_p) // 2], None, size,
         "wall_min=%.3f; the calibrated stack takes %.3f s more" % (walls_p[0], walls_s[len(walls_s) // 2] - walls_p[len(walls_p) // 2]))

    # Against the truth: FWHM (major and minor averaged) and eccentricity per frame.
    ratios, eccs, stars, refs = [], [], [], []
    for i, info in enumerate(truth["frames_info"][:n]):
        q = value(out, "image%d.quality" % (i + 1))[0]
        fields = dict(re.findall(r"(\w+)=([^;]*)", q))
        psf = info["psf"]
        ratios.append((psf["model"], float(fields["Fwhm"]) / (0.5 * (psf["fwhm_major"] + psf["fwhm_minor"]))))
        eccs.append((float(fields["Ecc"]), psf["eccentricity"]))
        stars.append(int(fields["Stars"]))
        if value(out, "image%d.use" % (i + 1))[0] == "reference":
            refs.append(i + 1)
    for model in ("gaussian", "moffat"):
        r = [x for m, x in ratios if m == model]
        if r:
            emit("job_quality_fwhm_" + model, None, None, size,
                 "fwhm/true median %.3f range %.3f-%.3f" % (float(np.median(r)), min(r), max(r)))
    worst = int(np.argmax([e for e, _ in eccs]))
    emit("job_quality_shape", None, None, size,
         "stars per frame %d-%d; ecc median %.3f (true %.3f); highest ecc frame %d (%.3f, true %.3f); "
         "reference image %s" % (min(stars), max(stars), float(np.median([e for e, _ in eccs])),
                                 float(np.median([t for _, t in eccs])), worst + 1, eccs[worst][0],
                                 eccs[worst][1], refs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
