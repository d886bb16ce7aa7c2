#!/usr/bin/python3
"""How precisely tavi-tool register recovers known transforms on faint fields,
next to what the stars themselves allow.

Makes seeded synthetic fields (1200 x 900 by default: Gaussian stars of sigma
1.6 px point-sampled at pixel centres, fluxes on a power law, a flat sky of
800 ADU, Poisson noise, 16-bit FITS), each frame shifted by up to 25 px and
rotated by up to 0.5 degrees about the centre. It runs `tavi-tool register`
on them and measures the distance of every registered frame corner from its
true reference position.

The bound is computed independently with SEP: the objects SEP extracts
(5 sigma), their windowed centroids (`winpos`, window sigma
2 * FLUX_RADIUS / 2.3548 as SExtractor's XWIN), paired with the reference's
by the true transform (nearest within 1 px) and fitted by least squares with
the same similarity model. Without the sep module a numpy XWIN of the same
rule (window of 4 sigma, steps doubled, at most 16 iterations) takes its
place, seeded by the true star positions.

Prints the median and maximum corner error over the frames for both, their
ratios, and the stars each used; exit code 1 when ours is beyond 1.5 x the
bound in either.

usage: register_precision.py --tool build/bin/tavi-tool [--frames N] [--seed S] [--work DIR]
"""
import argparse
import json
import math
import os
import shutil
import subprocess
import sys

import numpy as np
from astropy.io import fits

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from tavi_register_peers import corner_errors  # noqa: E402

SKY = 800.0
SIGMA = 1.6


def rotation_matrix(width, height, degrees, dx, dy):
    """Reference (x, y) to frame (x, y): a rotation about the centre, then a shift."""
    t = math.radians(degrees)
    c, s = math.cos(t), math.sin(t)
    cx, cy = (width - 1) / 2, (height - 1) / 2
    return [[c, -s, cx - (c * cx - s * cy) + dx], [s, c, cy - (s * cx + c * cy) + dy], [0.0, 0.0, 1.0]]


def render(width, height, xs, ys, fluxes, rng):
    """Point-sampled Gaussians on the sky, Poisson noise, as uint16."""
    img = np.full((height, width), SKY)
    r = int(math.ceil(6 * SIGMA))
    for x, y, f in zip(xs, ys, fluxes):
        x0, x1 = max(0, int(x) - r), min(width, int(x) + r + 2)
        y0, y1 = max(0, int(y) - r), min(height, int(y) + r + 2)
        if x0 >= x1 or y0 >= y1:
            continue
        gx = np.exp(-((np.arange(x0, x1) - x) ** 2) / (2 * SIGMA ** 2))
        gy = np.exp(-((np.arange(y0, y1) - y) ** 2) / (2 * SIGMA ** 2))
        img[y0:y1, x0:x1] += f / (2 * math.pi * SIGMA ** 2) * np.outer(gy, gx)
    return np.clip(rng.poisson(img), 0, 65535).astype(np.uint16)


def make_fields(a):
    """The reference and the frames as FITS files, and their truth in the peer harness's form."""
    rng = np.random.default_rng(a.seed)
    pad = 40
    n = a.stars
    xs = rng.uniform(-pad, a.width + pad, n)
    ys = rng.uniform(-pad, a.height + pad, n)
    # N(>F) ~ F^-0.6 between the faint limit and a bright star far below saturation.
    u = rng.uniform(0, 1, n)
    lo, hi = a.flux_min, a.flux_max
    fluxes = (lo ** -0.6 - u * (lo ** -0.6 - hi ** -0.6)) ** (-1 / 0.6)
    os.makedirs(a.work, exist_ok=True)
    truth = {"width": a.width, "height": a.height, "frames_info": [], "stars": [xs, ys, fluxes]}
    files = []
    for i in range(a.frames + 1):
        if i == 0:
            m = np.eye(3).tolist()
        else:
            m = rotation_matrix(a.width, a.height, rng.uniform(-0.5, 0.5), rng.uniform(-25, 25),
                                rng.uniform(-25, 25))
        p = np.array(m) @ np.vstack([xs, ys, np.ones(n)])
        name = "field_%03d.fits" % i
        path = os.path.join(a.work, name)
        fits.PrimaryHDU(render(a.width, a.height, p[0], p[1], fluxes, rng)).writeto(path, overwrite=True)
        files.append(path)
        truth["frames_info"].append({"file": name, "matrix": m, "psf": {"model": "gaussian"}})
    return files, truth


def fit_similarity(p, q):
    """Least-squares x' = a x - b y + tx, y' = b x + a y + ty from frame points p to reference points q."""
    pm, qm = p.mean(axis=0), q.mean(axis=0)
    u, v = p - pm, q - qm
    e = (u ** 2).sum()
    a = (u * v).sum() / e
    b = (u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0]).sum() / e
    tx = qm[0] - (a * pm[0] - b * pm[1])
    ty = qm[1] - (a * pm[1] + b * pm[0])
    return a, b, tx, ty


def numpy_winpos(data, x, y, sig):
    """XWIN: Gaussian-weighted centroid within 4 sigma, each step doubled, to convergence."""
    x, y = x.astype(float).copy(), y.astype(float).copy()
    h, w = data.shape
    for k in range(len(x)):
        r = 4 * sig[k]
        for _ in range(16):
            x0, x1 = max(0, int(x[k] - r)), min(w, int(x[k] + r) + 2)
            y0, y1 = max(0, int(y[k] - r)), min(h, int(y[k] + r) + 2)
            gy, gx = np.mgrid[y0:y1, x0:x1]
            dx, dy = gx - x[k], gy - y[k]
            d2 = dx * dx + dy * dy
            wgt = np.where(d2 < r * r, np.exp(-d2 / (2 * sig[k] ** 2)), 0) * data[y0:y1, x0:x1]
            t = wgt.sum()
            if not t > 0:
                break
            sx, sy = (wgt * dx).sum() / t, (wgt * dy).sum() / t
            x[k] += 2 * sx
            y[k] += 2 * sy
            if sx * sx + sy * sy < 1e-8:
                break
    return x, y


def windowed_stars(path, seeds):
    """Windowed centroids of a frame's stars: SEP's, or the numpy XWIN from the seed positions."""
    data = fits.getdata(path).astype(np.float64)
    try:
        import sep
    except ImportError:
        sep = None
    if sep is None:
        h, w = data.shape
        sx, sy = seeds
        inside = (sx >= 8) & (sx <= w - 9) & (sy >= 8) & (sy <= h - 9)
        x, y = numpy_winpos(data - np.median(data), sx[inside], sy[inside], np.full(inside.sum(), SIGMA))
        return np.column_stack([x, y]), "numpy XWIN"
    data = np.ascontiguousarray(data)
    bkg = sep.Background(data)
    sub = data - bkg
    objs = sep.extract(sub, 5.0, err=bkg.globalrms)
    objs = objs[objs["flag"] == 0]  # neither blended nor cut by the edge
    r, _ = sep.flux_radius(sub, objs["x"], objs["y"], 6.0 * objs["a"], 0.5, subpix=5)
    x, y, _ = sep.winpos(sub, objs["x"], objs["y"], 2.0 * r / 2.3548)
    return np.column_stack([x, y]), "SEP winpos"


def bound_transforms(files, truth):
    """Per frame: the similarity fitted to windowed centroids paired by the true transform."""
    xs, ys, fluxes = truth["stars"]
    infos = truth["frames_info"]
    # The numpy rule starts from the stars whose peak is 5 times the sky noise.
    bright = fluxes / (2 * math.pi * SIGMA ** 2) >= 5 * math.sqrt(SKY)
    ref, rule = windowed_stars(files[0], (xs[bright], ys[bright]))
    lines, used = [], []
    for path, info in zip(files[1:], infos[1:]):
        m = np.array(info["matrix"])
        p = m @ np.vstack([xs[bright], ys[bright], np.ones(bright.sum())])
        frame, _ = windowed_stars(path, (p[0], p[1]))
        mapped = np.column_stack([ref, np.ones(len(ref))]) @ m.T  # reference stars in the frame
        fp, rp = [], []
        for k, q in enumerate(mapped[:, :2]):
            d = np.hypot(*(frame - q).T)
            j = int(np.argmin(d))
            if d[j] < 1.0:
                fp.append(frame[j])
                rp.append(ref[k])
        fp, rp = np.array(fp), np.array(rp)
        a, b, tx, ty = fit_similarity(fp, rp)
        # Blends SEP did not flag sit far off; one refit without the pairs
        # beyond 3 x the median residual (as the registration does).
        res = np.hypot(a * fp[:, 0] - b * fp[:, 1] + tx - rp[:, 0], b * fp[:, 0] + a * fp[:, 1] + ty - rp[:, 1])
        keep = res <= 3 * np.median(res)
        fp, rp = fp[keep], rp[keep]
        a, b, tx, ty = fit_similarity(fp, rp)
        used.append(len(fp))
        lines.append("%s\ta=%.10f b=%.10f tx=%.6f ty=%.6f ok=1 matched=%d message=bound"
                     % (path, a, b, tx, ty, len(fp)))
    return lines, used, rule


def summary(rows):
    """Median and maximum of the corner errors of all frames."""
    allc = [e for r in rows for e in r[4]]
    return float(np.median(allc)), max(allc)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--frames", type=int, default=12)
    ap.add_argument("--width", type=int, default=1200)
    ap.add_argument("--height", type=int, default=900)
    ap.add_argument("--stars", type=int, default=250)
    ap.add_argument("--flux-min", type=float, default=2000.0)
    ap.add_argument("--flux-max", type=float, default=3.0e5)
    ap.add_argument("--seed", type=int, default=27)
    ap.add_argument("--work", default="/tmp/tavi_register_precision")
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    files, truth = make_fields(a)
    out = subprocess.run([a.tool, "register", files[0]] + files[1:] + ["-o", os.path.join(a.work, "out")],
                         capture_output=True, text=True)
    ours = corner_errors(out.stdout.splitlines(), truth)
    if len(ours) != a.frames or any(r[2] != "1" for r in ours):
        print(out.stdout + out.stderr)
        print("not every frame registered")
        return 1
    lines, used, rule = bound_transforms(files, truth)
    bound = corner_errors(lines, truth)
    om, ox = summary(ours)
    bm, bx = summary(bound)
    print("fields: %d frames of %dx%d, sigma %.1f px, sky %.0f ADU, Poisson noise (seed %d)"
          % (a.frames, a.width, a.height, SIGMA, SKY, a.seed))
    print("tavi-tool register: corner error median %.4f px, max %.4f px; matched %d..%d stars"
          % (om, ox, min(r[3] for r in ours), max(r[3] for r in ours)))
    print("bound (%s, true pairs, least squares): corner error median %.4f px, max %.4f px; %d..%d stars"
          % (rule, bm, bx, min(used), max(used)))
    print("ratio median %.2f, max %.2f (target: both within 1.5)" % (om / bm, ox / bx))
    print(json.dumps({"ours_median": om, "ours_max": ox, "bound_median": bm, "bound_max": bx}))
    return 0 if om <= 1.5 * bm and ox <= 1.5 * bx else 1


if __name__ == "__main__":
    sys.exit(main())
