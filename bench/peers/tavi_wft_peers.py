#!/usr/bin/python3
"""The conic null and DFTFringe's convention checked against numpy.

1. The null's term against a ray trace: rays from the centre of curvature of
   a conic mirror, reflected on its exact surface, their path to the sphere
   about that point; the Wyant Z8 fitted to it beside -K D^4 / (384 R^3).
2. The DFTFringe user's paraboloid (640 x 640 samples, 203 mm, ROC 1438 mm,
   0.05 waves of astigmatism, tilt and defocus) written here as a raw map and
   read by tavi-tool wft, beside numpy's figures of the same surface on the
   reader's grid (with the null, and with "Do not use null").
3. DFTFringe's own map of the fixtures beside numpy over its file samples and
   DFTFringe's log (0.05827 waves RMS, 0.3597 PV, Strehl 0.8746 at 518 nm).
4. Maps subtracted and written (tavi-tool wft --subtract, --write-dftfringe):
   A - A, the samples of a written A - B and of a written A beside numpy's,
   and A - (A - B) beside numpy's figures of B.

Prints one line per figure (what, the reference: numpy or DFTFringe's log, tavi,
difference) and ends with 1 when a figure is off by more than its tolerance.

usage: tavi_wft_peers.py --tool build/bin/tavi-tool [--fixtures ../shared/fixtures]
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

D, ROC, LAMBDA = 203.0, 1438.0, 550.0
failures = 0


def report(what, expected, got, tolerance):
    global failures
    ok = abs(expected - got) <= tolerance
    failures += not ok
    print("%-50s ref %12.5f  tavi %12.5f  diff %9.5f %s" %
          (what, expected, got, got - expected, "" if ok else "  OFF"))


def wyant_fit(x, y, w, spherical=True):
    r2 = x * x + y * y
    cols = [np.ones_like(x), x, y, 2 * r2 - 1]
    if spherical:
        cols.append(6 * r2 * r2 - 6 * r2 + 1)
    a = np.stack(cols, 1)
    c, *_ = np.linalg.lstsq(a, w, rcond=None)
    return c, w - a @ c


def ray_traced_path_nm(conic, d, roc, rho):
    """Path difference at the centre of curvature S, by reflection: the ray
    S -> P on the exact surface, reflected, and on to the reference sphere of
    radius R about S (through the vertex)."""
    r = rho * d / 2
    c = 1 / roc
    root = np.sqrt(1 - (1 + conic) * c * c * r * r)
    z = c * r * r / (1 + root)
    slope = c * r / root
    p = np.stack([r, z], -1)
    s = np.array([0.0, roc])
    d1 = p - s
    l1 = np.linalg.norm(d1, axis=-1)
    d1 /= l1[..., None]
    n = np.stack([-slope, np.ones_like(slope)], -1)
    n /= np.linalg.norm(n, axis=-1)[..., None]
    o = d1 - 2 * (d1 * n).sum(-1)[..., None] * n
    q = p - s
    b = (q * o).sum(-1)
    t = -b - np.sqrt(b * b - ((q * q).sum(-1) - roc * roc))
    return (l1 + t - roc) * 1e6


def check_null_formula():
    x = np.linspace(-1, 1, 601)
    xx, yy = np.meshgrid(x, x)
    inside = np.hypot(xx, yy) <= 1
    x, y = xx[inside], yy[inside]
    for conic, d, roc in [(-1, 203, 1438), (-1, 300, 1800), (-0.5, 203, 1438), (0.5, 150, 2400)]:
        path = ray_traced_path_nm(conic, d, roc, np.hypot(x, y))
        c, _ = wyant_fit(x, y, path)
        formula = -conic * d ** 4 / (384 * roc ** 3) * 1e6
        # Sixth-order terms (zero for the paraboloid) add to Z8 beside the formula.
        report("Z8 nm K %g D %g R %g (ray trace vs formula)" % (conic, d, roc), c[4], formula,
               max(0.01, 0.01 * abs(formula)))


def paraboloid_samples():
    n = 640
    c, r = (n - 1) / 2, n / 2 - 0.5
    yy, xx = np.mgrid[0:n, 0:n]
    x, y = (xx - c) / r, (yy - c) / r
    rho = np.hypot(x, y)
    w = (ray_traced_path_nm(-1, D, ROC, np.minimum(rho, 1)) / LAMBDA + 0.3 * x - 0.2 * y +
         0.7 * (2 * rho ** 2 - 1) + 0.05 * (x * x - y * y))
    w[rho > 1] = 0
    return w


def sample_coordinates(n=640):
    c, r = (n - 1) / 2, n / 2 - 0.5
    yy, xx = np.mgrid[0:n, 0:n]
    return (xx - c) / r, (yy - c) / r


def write_wft(path, w, extra=""):
    with open(path, "w") as f:
        f.write("%d\n%d\n" % w.shape[::-1])
        f.write("\n".join("0" if v == 0 else "%.8g" % v for v in w.ravel()))
        f.write("\noutside ellipse 319.5 319.5 319.5 319.5\nDIAM 203\nROC 1438\nLambda 550\n" +
                extra)


def grid_figures(null, grid=512, r=319.5):
    """The surface at the reader's grid points (u, v in its pupil of r + 0.5
    samples, the mask 1.5 samples inside), piston, tilt and defocus removed."""
    u = ((np.arange(grid) + 0.5) / grid * 2 - 1).astype(np.float32).astype(float)
    uu, vv = np.meshgrid(u, -u)
    inside = np.hypot(uu, vv) <= 1 - 1.5 / r
    x, y = (r + 0.5) * uu[inside] / r, (r + 0.5) * vv[inside] / r
    rho = np.hypot(x, y)
    w = (ray_traced_path_nm(-1, D, ROC, rho) / LAMBDA + 0.3 * x - 0.2 * y + 0.7 * (2 * rho ** 2 - 1)
         + 0.05 * (x * x - y * y))
    if null:
        w -= D ** 4 / (384 * ROC ** 3 * LAMBDA) * 1e6 * (6 * rho ** 4 - 6 * rho ** 2 + 1)
    _, res = wyant_fit(x, y, w * LAMBDA, spherical=False)
    return res.std(), res.max() - res.min()


def tool_keys(tool, *args):
    out = subprocess.run([tool, "wft"] + list(args), check=True, capture_output=True,
                         text=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def check_paraboloid(tool, work):
    w = paraboloid_samples()
    raw, stored = os.path.join(work, "parabola.wft"), os.path.join(work, "stored.wft")
    write_wft(raw, w)
    write_wft(stored, w, "Do not use null\n")
    rms, pv = grid_figures(True)
    keys = tool_keys(tool, raw)
    report("paraboloid with the null: RMS nm", rms, float(keys["rms_nm"]), 0.05)
    report("paraboloid with the null: PV nm", pv, float(keys["pv_nm"]), 0.5)
    report("paraboloid: Strehl (Marechal from numpy's RMS)", np.exp(-(2 * np.pi * rms / LAMBDA) ** 2),
           float(keys["strehl"]), 0.002)
    rms_raw, _ = grid_figures(False)
    report("paraboloid, Do not use null: RMS nm", rms_raw,
           float(tool_keys(tool, stored)["rms_nm"]), 0.5)
    c = (w.shape[0] - 1) / 2
    yy, xx = np.mgrid[0:w.shape[0], 0:w.shape[1]]
    x, y = (xx - c) / 319.5, (yy - c) / 319.5
    inside = (x * x + y * y <= 1) & (w != 0)
    r2 = x[inside] ** 2 + y[inside] ** 2
    nulled = w[inside] - D ** 4 / (384 * ROC ** 3 * LAMBDA) * 1e6 * (6 * r2 * r2 - 6 * r2 + 1)
    _, res = wyant_fit(x[inside], y[inside], nulled, spherical=False)
    keys = tool_keys(tool, raw, "--convention", "dftfringe")
    report("paraboloid: PV with the rim, waves", res.max() - res.min(),
           float(keys["pv_rim_waves"]), 0.001)
    report("paraboloid: Fringe Z4, waves (0.05 x (320/319.5)^2)", 0.05 * (320 / 319.5) ** 2,
           float(keys["fringe.4"]), 0.0005)


def check_fixture(tool, fixtures):
    path = os.path.join(fixtures, "wft", "dftfringe-headless_result_final.wft")
    if not os.path.exists(path):
        print("fixture missing: " + path)
        return
    lines = open(path).read().split("\n")
    n = int(lines[0])
    w = np.array([float(v) for v in lines[2:2 + n * n]]).reshape(n, n)
    yy, xx = np.mgrid[0:n, 0:n]
    x, y = (xx - 319.5) / 319.5, (yy - 319.5) / 319.5
    inside = (x * x + y * y <= 1) & (w != 0)
    _, res = wyant_fit(x[inside], y[inside], w[inside], spherical=False)
    keys = tool_keys(tool, path, "--convention", "dftfringe")
    report("fixture: PV with the rim, waves at 518 nm", res.max() - res.min(),
           float(keys["map_pv_rim_waves"]), 0.0005)
    report("fixture: RMS, waves (DFTFringe's log)", 0.05827, float(keys["map_rms_waves"]), 0.0001)
    report("fixture: PV with the rim (DFTFringe's log)", 0.3597, float(keys["map_pv_rim_waves"]),
           0.002)
    report("fixture: Strehl (DFTFringe's log)", 0.8746, float(keys["map_strehl"]), 0.001)
    print("fixture: null_state=%s (its Z8 %s waves, the null %s)" %
          (keys["null_state"], keys.get("null_fitted_z8_waves"), keys.get("null_z8_waves")))


def coma(x, y):
    """Wyant coma X and trefoil, in waves: the second map B."""
    rho2 = x * x + y * y
    return 0.04 * (3 * rho2 - 2) * x + 0.02 * (x ** 3 - 3 * x * y * y)


def read_samples(path):
    lines = open(path).read().split("\n")
    n = int(lines[0])
    return np.array([float(v) for v in lines[2:2 + n * n]]).reshape(n, n)


def check_subtraction(tool, work):
    a, b = os.path.join(work, "a.wft"), os.path.join(work, "b.wft")
    w = paraboloid_samples()
    write_wft(a, w)
    x, y = sample_coordinates()
    rho2 = x * x + y * y
    wb = coma(x, y)
    wb[rho2 > 1] = 0
    write_wft(b, wb, "Do not use null\n")
    keys = tool_keys(tool, a, "--subtract", a)
    report("A - A: RMS nm", 0, float(keys["rms_nm"]), 1e-9)
    report("A - A: PV nm", 0, float(keys["pv_nm"]), 1e-9)
    # The reader's pupil on the file's sampling: the samples 1.5 inside the outline.
    inner = rho2 <= (1 - 1.5 / 319.5) ** 2
    null = D ** 4 / (384 * ROC ** 3 * LAMBDA) * 1e6 * (6 * rho2 * rho2 - 6 * rho2 + 1)
    nulled = w - null
    d = os.path.join(work, "d.wft")
    tool_keys(tool, a, "--subtract", b, "-o", d)
    report("A - B written: largest sample error, nm", 0,
           np.abs(read_samples(d)[inner] - (nulled - wb)[inner]).max() * LAMBDA, 0.01)
    written = os.path.join(work, "a2.wft")
    keys = tool_keys(tool, a, "--write-dftfringe", written)
    report("A written: largest sample error, nm", 0,
           np.abs(read_samples(written)[inner] - nulled[inner]).max() * LAMBDA, 0.01)
    back = tool_keys(tool, written, "--grid", "640")  # the grid the figures above are on
    print("A written: null=%s, read back null_state=%s" % (keys["null"], back["null_state"]))
    report("A written and read back: RMS nm", float(keys["rms_nm"]), float(back["rms_nm"]), 0.01)
    _, res = wyant_fit(x[inner], y[inner], wb[inner] * LAMBDA, spherical=False)
    again = tool_keys(tool, a, "--subtract", d)
    report("A - (A - B): RMS nm, numpy's of B", res.std(), float(again["rms_nm"]), 0.1)
    report("A - (A - B): PV nm, numpy's of B", res.max() - res.min(), float(again["pv_nm"]), 0.2)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--fixtures",
                        default=os.path.join(here, "..", "..", "..", "shared", "fixtures"))
    a = parser.parse_args()
    check_null_formula()
    with tempfile.TemporaryDirectory() as work:
        check_paraboloid(a.tool, work)
        check_subtraction(a.tool, work)
    check_fixture(a.tool, a.fixtures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
