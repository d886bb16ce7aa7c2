#!/usr/bin/python3
"""Memory and time of stacking in bands, and the preparation steps, against
Siril 1.0.6 and against an earlier build of TaviAnalyser, on the frames of
the peer benchmark harness (../shared/peers/gen_frames.py --frames 80).

Steps (each names the figures it prints as RESULT lines in the harness's
format; the programs compared run alternately, rep by rep, so that they
share the machine's state of the minute):
  stack N     for each frame count N: `tavi-tool job stack` (sigma clipping,
              the frames aligned on their stars) against Siril's `register`
              followed by `stack ... rej s 3 3 -norm=add` on the same N
              lights, and `tavi-tool stack` of Siril's registered frames
              (--zero-empty) against Siril's stack alone. Peak memory per
              process and the growth per frame over the frame counts.
  quality     `tavi-tool job quality` of the first 20 frames, this build
              against --base (the output compared line by line).
  dark        the dark master of 20 darks of 6000 x 4000 (`job calib`)
              against Siril's `stack dark_ rej 3 3 -nonorm`.
  many        `tavi-tool stack` and `tavi-tool job stack` of 200 frames of
              6000 x 4000 (the 20 darks of the dark step, each named ten
              times) under an address-space limit of 16 GiB (prlimit --as),
              which bounds the resident memory too.
  calibrate   `tavi-tool calibrate` of the 20 lights with a dark and a flat
              master against Siril's `preprocess` with the same masters,
              per light.
With --base, every output of this build (stacks with their maps, masters,
calibrated lights, quality lines) is compared with the base build's on the
same inputs: the FITS data sample for sample (NaN equal to NaN).

usage: tavi_bands_peers.py --tool build/bin/tavi-tool [--base OLD/tavi-tool]
                           [--data DIR] [--counts 20,40,80] [--repeat N]
                           [--steps stack,quality,dark,many,calibrate] [--work DIR]
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tavi_prep_peers import make_calibration, tool_lines as tool, value, write_u16  # noqa: E402

NET = ["unshare", "-n"] if subprocess.run(["unshare", "-n", "true"],
                                          capture_output=True).returncode == 0 else []


def emit(step, wall, rss, size, notes):
    w = "-" if wall is None else "%.3f" % wall
    m = "-" if rss is None else "%.0f" % rss
    print("RESULT\ttavi\t%s\t%s\t%s\t%s\t%s" % (step, w, m, size, notes), flush=True)


def run_timed(cmd, cwd=None, env=None):
    """cmd under /usr/bin/time; (wall s, peak RSS MB, stdout)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        p = subprocess.run(NET + ["/usr/bin/time", "-f", "%e %M", "-o", t.name] + cmd,
                           capture_output=True, text=True, cwd=cwd, env=env)
        if p.returncode != 0:
            raise RuntimeError("%s failed (%d): %s %s" % (cmd[:3], p.returncode, p.stdout[-2000:],
                                                          p.stderr[-2000:]))
        wall, rss = t.read().split()[-2:]
    return float(wall), float(rss) / 1024, p.stdout


def siril(work, lines):
    """One siril-cli process on the script lines in work; (wall, RSS MB)."""
    ssf = os.path.join(work, "run.ssf")
    with open(ssf, "w") as f:
        f.write("requires 1.0.0\n" + "\n".join(lines) + "\n")
    env = dict(os.environ, HOME=os.path.join(work, "home"), LC_ALL="C.UTF-8",
               XDG_CONFIG_HOME=os.path.join(work, "home", ".config"))
    os.makedirs(env["HOME"], exist_ok=True)
    wall, rss, out = run_timed(["siril-cli", "-d", work, "-s", ssf], env=env)
    if "error" in out.lower() and "Total execution time" not in out:
        raise RuntimeError("siril: " + out[-2000:])
    return wall, rss


def median(v):
    return float(np.median(v))


def same_fits(a, b):
    """Whether the two files' first planes are the same samples (NaN = NaN)."""
    with fits.open(a) as fa, fits.open(b) as fb:
        da, db = fa[0].data, fb[0].data
        return da.shape == db.shape and np.array_equal(da, db, equal_nan=True)


def compare(what, pairs):
    bad = [os.path.basename(a) for a, b in pairs if not same_fits(a, b)]
    emit("identical_" + what, None, None, "%d files" % len(pairs),
         "identical to the base build" if not bad else "DIFFERENT: " + " ".join(bad))


def link_lights(lights, folder, ext=".fits"):
    os.makedirs(folder, exist_ok=True)
    out = []
    for f in lights:
        out.append(os.path.join(folder, os.path.splitext(os.path.basename(f))[0] + ext))
        os.symlink(os.path.abspath(f), out[-1])
    return out


def make_job(tool_path, data, name, files):
    job = value(tool(tool_path, ["job", "new", data, name]), "folder")[0]
    tool(tool_path, ["job", "add", job] + files)
    return job


def job_stack(tool_path, job):
    """job stack from the job as it was made (the ini kept); (wall, rss)."""
    ini = os.path.join(job, "job.ini")
    saved = open(ini).read()
    shutil.rmtree(os.path.join(job, "stack"), ignore_errors=True)
    with open(ini, "w") as f:
        f.write(saved)
    wall, rss, _ = run_timed([tool_path, "job", "stack", job, "--method", "sigma-clip"])
    with open(ini, "w") as f:
        f.write(saved)
    return wall, rss


def stack_files(job):
    s = os.path.join(job, "stack")
    return [os.path.join(s, n) for n in ("stack-1.fits", "stack-1-rejected.fits",
                                         "stack-1-coverage.fits")]


def step_stack(a, lights, work):
    growth = {"job stack": [], "stack": [], "siril register": [], "siril stack": []}
    for n in a.counts:
        w = os.path.join(work, "n%d" % n)
        shutil.rmtree(w, ignore_errors=True)
        seq = os.path.join(w, "siril")
        linked = link_lights(lights[:n], os.path.join(w, "night"))
        link_lights(lights[:n], seq, ".fit")
        job = make_job(a.tool, os.path.join(w, "data"), "bands", linked)
        base_job = make_job(a.base, os.path.join(w, "base"), "bands", linked) if a.base else None
        # Siril's registered frames first: the input of both stack commands.
        siril(seq, ["register light_"])
        registered = sorted(glob.glob(os.path.join(seq, "r_light_*.fit")))
        out = os.path.join(w, "tavi_stack.fits")
        base_out = os.path.join(w, "base_stack.fits")
        stack_args = registered + ["--method", "sigma-clip", "--zero-empty"]
        t = {k: [] for k in ("job", "stack", "sreg", "sstack", "base_job", "base_stack")}
        rss = {k: [] for k in t}
        for _ in range(a.repeat):
            for f in set(glob.glob(os.path.join(seq, "r_light_*")) +
                         glob.glob(os.path.join(seq, "*.seq"))):
                os.remove(f)
            r = siril(seq, ["register light_"])
            t["sreg"].append(r[0]), rss["sreg"].append(r[1])
            r = job_stack(a.tool, job)
            t["job"].append(r[0]), rss["job"].append(r[1])
            r = siril(seq, ["stack r_light_ rej s 3 3 -norm=add -out=siril_stack"])
            t["sstack"].append(r[0]), rss["sstack"].append(r[1])
            r = run_timed([a.tool, "stack"] + stack_args + ["-o", out])
            t["stack"].append(r[0]), rss["stack"].append(r[1])
            if a.base:
                r = job_stack(a.base, base_job)
                t["base_job"].append(r[0]), rss["base_job"].append(r[1])
                r = run_timed([a.base, "stack"] + stack_args + ["-o", base_out])
                t["base_stack"].append(r[0]), rss["base_stack"].append(r[1])
        size = "3000x2000x%d" % n
        siril_total = median(t["sreg"]) + median(t["sstack"])
        emit("job_stack_%d" % n, median(t["job"]), max(rss["job"]), size,
             "sigma-clip, aligned on stars; %.2f x Siril register + stack (%.3f s); Siril peak "
             "%.0f MB (register) / %.0f MB (stack)" % (median(t["job"]) / siril_total, siril_total,
                                                       max(rss["sreg"]), max(rss["sstack"])))
        emit("stack_%d" % n, median(t["stack"]), max(rss["stack"]), size,
             "sigma-clip of Siril's r_light frames; %.2f x Siril's stack (%.3f s, %.0f MB)"
             % (median(t["stack"]) / median(t["sstack"]), median(t["sstack"]), max(rss["sstack"])))
        growth["job stack"].append(max(rss["job"]))
        growth["stack"].append(max(rss["stack"]))
        growth["siril register"].append(max(rss["sreg"]))
        growth["siril stack"].append(max(rss["sstack"]))
        if a.base:
            emit("base_job_stack_%d" % n, median(t["base_job"]), max(rss["base_job"]), size,
                 "the base build")
            emit("base_stack_%d" % n, median(t["base_stack"]), max(rss["base_stack"]), size,
                 "the base build")
            compare("job_stack_%d" % n, list(zip(stack_files(job), stack_files(base_job))))
            compare("stack_%d" % n, [(out, base_out)] + [
                (out.replace(".fits", s + ".fits"), base_out.replace(".fits", s + ".fits"))
                for s in ("-rejected", "-coverage")])
    if len(a.counts) > 1:
        span = a.counts[-1] - a.counts[0]
        for k, v in growth.items():
            emit("growth_" + k.replace(" ", "_"), None, None, "%d-%d frames" % (a.counts[0], a.counts[-1]),
                 "peak %s MB; %.2f MB more per frame" % (" / ".join("%.0f" % x for x in v),
                                                         (v[-1] - v[0]) / span))


def step_quality(a, lights, work):
    w = os.path.join(work, "quality")
    shutil.rmtree(w, ignore_errors=True)
    linked = link_lights(lights[:20], os.path.join(w, "night"))
    job = make_job(a.tool, os.path.join(w, "data"), "q", linked)
    base_job = make_job(a.base, os.path.join(w, "base"), "q", linked)
    mine, base = [], []
    for _ in range(a.repeat):
        mine.append(run_timed([a.tool, "job", "quality", job]))
        base.append(run_timed([a.base, "job", "quality", base_job]))

    def lines(out):  # the job folder differs between the two jobs
        return [l.replace(job, "JOB").replace(base_job, "JOB") for l in out.splitlines()]
    same = all(lines(m[2]) == lines(b[2]) for m, b in zip(mine, base))
    tm, tb = median([m[0] for m in mine]), median([b[0] for b in base])
    emit("job_quality_20", tm, max(m[1] for m in mine), "3000x2000x20",
         "%.2f x the base build (%.3f s, %.0f MB); output %s" % (
             tm / tb, tb, max(b[1] for b in base),
             "identical" if same else "DIFFERENT"))


def make_darks(folder, w, h, n, seed=11):
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(seed)
    cols = 500 + 4 * np.sin(0.3 * np.arange(w))[None, :]
    hot = (rng.integers(0, h, 3000), rng.integers(0, w, 3000))
    files = []
    for i in range(n):
        dark = cols + rng.normal(0, 6, (h, w))
        dark[hot] += 2000
        files.append(os.path.join(folder, "dark_%05d.fits" % (i + 1)))
        write_u16(files[-1], dark, "Dark Frame", 120.0)
    return files


def step_dark(a, lights, work):
    w = os.path.join(work, "dark")
    W, H = 6000, 4000
    darks = sorted(glob.glob(os.path.join(w, "night", "Dark", "dark_*.fits")))
    if len(darks) != 20:
        shutil.rmtree(w, ignore_errors=True)
        darks = make_darks(os.path.join(w, "night", "Dark"), W, H, 20)
        write_u16(os.path.join(w, "night", "light.fits"),
                  np.full((H, W), 900.0), "Light Frame", 120.0)
    seq = os.path.join(w, "siril")
    shutil.rmtree(seq, ignore_errors=True)
    link_lights(darks, seq, ".fit")

    def calib(tool_path, name):
        data = os.path.join(w, name)
        shutil.rmtree(data, ignore_errors=True)
        job = make_job(tool_path, data, "dark", [os.path.join(w, "night", "light.fits")])
        wall, rss, out = run_timed([tool_path, "job", "calib", job, "--data", data])
        return wall, rss, value(out.splitlines(), "master")

    mine, base, sir = [], [], []
    for _ in range(a.repeat):
        mine.append(calib(a.tool, "data"))
        for f in glob.glob(os.path.join(seq, "*.seq")) + glob.glob(os.path.join(seq, "master*")):
            os.remove(f)
        sir.append(siril(seq, ["stack dark_ rej 3 3 -nonorm -out=master_dark"]))
        if a.base:
            base.append(calib(a.base, "base"))
    tm, ts = median([m[0] for m in mine]), median([s[0] for s in sir])
    emit("dark_master_20", tm, max(m[1] for m in mine), "%dx%dx20" % (W, H),
         "job calib; Siril stack rej 3 3 -nonorm %.3f s, %.0f MB" % (ts, max(s[1] for s in sir)))
    if a.base:
        emit("base_dark_master_20", median([b[0] for b in base]), max(b[1] for b in base),
             "%dx%dx20" % (W, H), "the base build")
        compare("dark_master", [(mine[-1][2][0], base[-1][2][0])])


def step_many(a, lights, work):
    darks = sorted(glob.glob(os.path.join(work, "dark", "night", "Dark", "dark_*.fits")))
    if len(darks) != 20:
        sys.exit("run the dark step first")
    w = os.path.join(work, "many")
    shutil.rmtree(w, ignore_errors=True)
    os.makedirs(w)
    frames = []
    for i in range(200):
        frames.append(os.path.join(w, "frame_%03d.fits" % i))
        os.symlink(darks[i % 20], frames[-1])
    limit = 16 << 30
    wall, rss, _ = run_timed(["prlimit", "--as=%d" % limit, a.tool, "stack"] + frames +
                             ["--method", "sigma-clip", "-o", os.path.join(w, "stack.fits")])
    emit("stack_200x24mp", wall, rss, "6000x4000x200",
         "sigma-clip under prlimit --as=%d (16 GiB of address space)" % limit)
    job = make_job(a.tool, os.path.join(w, "data"), "many", frames)
    wall, rss, out = run_timed(["prlimit", "--as=%d" % limit, a.tool, "job", "stack", job,
                                "--method", "sigma-clip"])
    emit("job_stack_200x24mp", wall, rss, "6000x4000x200",
         "sigma-clip under the same limit; %s" % out.strip().split("message=")[-1][:120])


def calibrate_setup(tool_path, lights, w):
    """The lights linked into w/night with darks and flats beside them, the
    dark and flat masters made by job calib, and Siril's folder w/siril of
    the same lights and masters; (linked lights, dark, flat, Siril's folder,
    width, height)."""
    night = os.path.join(w, "night")
    linked = link_lights(lights, night)
    with fits.open(lights[0]) as f:
        H, W = f[0].data.shape
    make_calibration(night, W, H)
    data = os.path.join(w, "data")
    job = make_job(tool_path, data, "c", linked)
    masters = value(tool(tool_path, ["job", "calib", job, "--data", data]), "master")
    dark = [m for m in masters if "dark" in os.path.basename(m).lower()][0]
    flat = [m for m in masters if "flat" in os.path.basename(m).lower()][0]
    seq = os.path.join(w, "siril")
    link_lights(lights, seq, ".fit")
    shutil.copy(dark, os.path.join(seq, "master_dark.fit"))
    shutil.copy(flat, os.path.join(seq, "master_flat.fit"))
    return linked, dark, flat, seq, W, H


def step_calibrate(a, lights, work):
    w = os.path.join(work, "calibrate")
    shutil.rmtree(w, ignore_errors=True)
    linked, dark, flat, seq, W, H = calibrate_setup(a.tool, lights[:20], w)
    out, base_out = os.path.join(w, "out"), os.path.join(w, "base_out")
    mine, base, sir = [], [], []
    for _ in range(a.repeat):
        shutil.rmtree(out, ignore_errors=True)
        mine.append(run_timed([a.tool, "calibrate"] + linked + ["--dark", dark, "--flat", flat,
                                                                "-o", out]))
        for f in glob.glob(os.path.join(seq, "pp_*")) + glob.glob(os.path.join(seq, "*.seq")):
            os.remove(f)
        sir.append(siril(seq, ["preprocess light_ -dark=master_dark -flat=master_flat"]))
    tm, ts = median([m[0] for m in mine]) / 20, median([s[0] for s in sir]) / 20
    emit("calibrate_per_light", tm, max(m[1] for m in mine), "%dx%dx20" % (W, H),
         "%.2f x Siril preprocess per light (%.3f s, %.0f MB)" % (tm / ts, ts, max(s[1] for s in sir)))
    if a.base:
        # The base build calibrates one light per process.
        os.makedirs(base_out, exist_ok=True)
        walls = []
        for f in linked:
            o = os.path.join(base_out, "c_" + os.path.splitext(os.path.basename(f))[0] + ".fits")
            walls.append(run_timed([a.base, "calibrate", f, "--dark", dark, "--flat", flat, "-o", o])[0])
        emit("base_calibrate_per_light", median(walls), None, "%dx%dx20" % (W, H),
             "the base build, one light per process")
        compare("calibrate", [(os.path.join(out, os.path.basename(p)), p)
                              for p in sorted(glob.glob(os.path.join(base_out, "c_*.fits")))])


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--base", default="")
    ap.add_argument("--data", default=os.environ.get("PEERS_DATA", "/tmp/peers_data/full"))
    ap.add_argument("--counts", default="20,40,80")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--steps", default="stack,quality,dark,calibrate")
    ap.add_argument("--work", default="/tmp/peers_run/tavi_bands")
    a = ap.parse_args()
    a.tool = os.path.abspath(a.tool)
    a.base = os.path.abspath(a.base) if a.base else ""
    a.counts = [int(c) for c in a.counts.split(",")]
    lights = sorted(glob.glob(os.path.join(a.data, "mono", "light_*.fits")))
    if len(lights) < max(a.counts):
        sys.exit("need %d lights in %s/mono" % (max(a.counts), a.data))
    os.makedirs(a.work, exist_ok=True)
    steps = {"stack": step_stack, "quality": step_quality, "dark": step_dark,
             "many": step_many, "calibrate": step_calibrate}
    for s in a.steps.split(","):
        if s in ("quality",) and not a.base:
            continue
        steps[s](a, lights, a.work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
