#!/usr/bin/env bash
# Runs every command of the README's shell blocks, in order, in one shell, as
# a newcomer would on a fresh clone, and writes what each printed and
# returned:  tests/release/readme-commands.sh OUTDIR [SAMPLES]
#
# Run it from a fresh clone as root (the package lines install with
# apt-get), with DISPLAY naming an X server for scripts/run and the guided
# tour. The placeholders of the tavi-tool examples are filled in: JOBDIR is
# a job of its own, DATADIR the data folder of the first job, and the image
# files are made here (star frames in frames/ with their Dark and Flat
# folders, written by numpy, which the set-up installs; map.wft is the map
# of the README's first job); frame.dng and
# frame.xisf are copied from SAMPLES (a copy of ../shared/fixtures) when
# given. scripts/run is started in the background,
# shot once its window is up, and closed.
# OUTDIR gets NN.log per command, results.tsv (number, exit code, command)
# and scripts-run.png.
set -uo pipefail
out=$(mkdir -p "$1" && cd "$1" && pwd)
samples=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
clone=$(cd "$here/../.." && pwd)
cd "$clone"

# The commands: the lines of the ```sh blocks, continuations joined.
mapfile -t commands < <(awk '
  /^```sh/ { inside = 1; next }
  /^```/   { inside = 0; next }
  inside && NF {
    if (sub(/\\$/, "")) { held = held $0; next }
    print held $0; held = ""
  }' README.md)

placeholders='JOBDIR|DATADIR|frame\.fits|frame\.dng|frame\.xisf|ref\.fits|frames/|light\.fits|dark\.fits|flat\.fits|bias\.fits|map\.wft'
prepared=0

# Star frames of one field, a light and its masters, as 16-bit FITS.
make_samples() {
  /usr/bin/python3 - <<'PY'
import os

import numpy as np

def write_fits(name, data):
    cards = ["SIMPLE  =                    T", "BITPIX  =                   16",
             "NAXIS   =                    2", f"NAXIS1  = {data.shape[1]:20d}",
             f"NAXIS2  = {data.shape[0]:20d}", "BZERO   =                32768",
             "BSCALE  =                    1", "EXPTIME =                 10.0", "END"]
    header = "".join(c.ljust(80) for c in cards).encode()
    header += b" " * (-len(header) % 2880)
    body = (np.clip(data, 0, 65535).astype(np.int32) - 32768).astype(">i2").tobytes()
    body += b"\0" * (-len(body) % 2880)
    open(name, "wb").write(header + body)

rng = np.random.default_rng(7)
h, w = 240, 320
stars = rng.uniform([20, 20, 2000], [w - 20, h - 20, 30000], size=(60, 3))
yy, xx = np.mgrid[0:h, 0:w]

def field(dx, dy):
    img = np.full((h, w), 1200.0)
    for x, y, f in stars:
        img += f * np.exp(-((xx - x - dx) ** 2 + (yy - y - dy) ** 2) / (2 * 1.4 ** 2))
    return img + rng.normal(0, 15, (h, w))

def dark():
    return np.full((h, w), 700.0) + rng.normal(0, 8, (h, w))

def flat():
    return 30000 - 4000 * ((xx - w / 2) ** 2 + (yy - h / 2) ** 2) / (w * w / 4) + rng.normal(0, 40, (h, w))

os.makedirs("frames/Dark", exist_ok=True)
os.makedirs("frames/Flat", exist_ok=True)
write_fits("frame.fits", field(0, 0))
write_fits("ref.fits", field(0, 0))
for i, (dx, dy) in enumerate([(3.2, -1.5), (-2.4, 2.1), (1.1, 4.0), (-3.7, -2.6)], 1):
    write_fits(f"frames/light_{i}.fits", field(dx, dy) + 700)
for i in range(1, 4):
    write_fits(f"frames/Dark/dark_{i}.fits", dark())
    write_fits(f"frames/Flat/flat_{i}.fits", flat())
write_fits("bias.fits", np.full((h, w), 500.0) + rng.normal(0, 5, (h, w)))
write_fits("dark.fits", dark())
write_fits("flat.fits", flat())
write_fits("light.fits", field(0, 0) + 700)
PY
  if [[ -n $samples ]]; then
    cp "$samples/raw/tinydng_colorchart.dng" frame.dng
    cp "$samples/xisf/vrruiz_xisf-image-rgb-256x256-16bits.xisf" frame.xisf
  fi
  # The map the first job's module wrote.
  cp "$(find "$JOB/out" -name '*.wft' | head -n 1)" map.wft
  STARJOB=$(build/bin/tavi-tool job new "$DATA" stars | sed -n 's/^folder=//p')
}

# scripts/run: up to its window, a shot, then closed like the window's button.
run_window() {
  setsid bash -c "$1" >"$2" 2>&1 &
  local pid=$! exe=""
  for _ in $(seq 1 1800); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
    [[ $exe == "$clone/build/bin/TaviAnalyser" ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 1
  done
  sleep 5
  if [[ $exe == "$clone/build/bin/TaviAnalyser" ]] && kill -0 "$pid" 2>/dev/null; then
    import -window root "$out/scripts-run.png"
    kill -TERM "$pid"
    wait "$pid"
    return 0
  fi
  wait "$pid"
}

: >"$out/results.tsv"
n=0
for command in "${commands[@]}"; do
  n=$((n + 1))
  log=$(printf '%s/%02d.log' "$out" "$n")
  run=$command
  if [[ $prepared -eq 0 ]] && grep -Eq "$placeholders" <<<"$command"; then
    make_samples >"$out/samples.log" 2>&1
    prepared=1
  fi
  run=${run//JOBDIR/\"\$STARJOB\"}
  run=${run//DATADIR/\"\$DATA\"}
  printf '## %02d  %s\n' "$n" "$command"
  if [[ $command == scripts/run* ]]; then
    run_window "$run" "$log"
  else
    eval "$run" >"$log" 2>&1 </dev/null
  fi
  code=$?
  printf '%02d\t%d\t%s\n' "$n" "$code" "$command" >>"$out/results.tsv"
  printf '   exit %d; %s\n' "$code" "$(tail -n 1 "$log")"
done
