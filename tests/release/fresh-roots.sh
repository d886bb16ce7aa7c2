#!/usr/bin/env bash
# The release as a newcomer and a distribution meet it, on two fresh Debian 12
# roots (debootstrap minbase with git only):
#   1. the build root: a clone of this repository's HEAD (without ../shared)
#      runs every command of the README (readme-commands.sh), scripts/test
#      and scripts/package among them;
#   2. the install root: the two packages installed from the first root with
#      their dependencies only; tavi-tool reads a 16-bit TIFF, the viewer
#      shows it, F1 without a PDF viewer shows its box, and removing them
#      leaves the system as it was;
#   3. lintian, desktop-file-validate and appstreamcli on the packages.
#
#   tests/release/fresh-roots.sh [WORK]      (as root; default /tmp/tavi-fresh)
#
# WORK/base is the debootstrapped root (kept and reused; delete it for a new
# one); WORK/build and WORK/install are fresh copies each run. Everything
# seen goes to WORK/report: summary.txt, the logs, the README run
# (readme/results.tsv) and the screenshots. An Xvfb of the host serves both
# roots (TAVI_FRESH_DISPLAY, default :95). TAVI_JOBS is passed on (default 5).
# The report of an earlier run is replaced (kept with TAVI_FRESH_REUSE_BUILD=1).
set -euo pipefail
work=${1:-/tmp/tavi-fresh}
display=${TAVI_FRESH_DISPLAY:-:95}
jobs=${TAVI_JOBS:-5}
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
shared=$(cd "$repo/.." && pwd)/shared
report=$work/report
[[ $(id -u) -eq 0 ]] || { echo "fresh-roots: run as root (debootstrap, chroot)" >&2; exit 1; }

host_tools=(debootstrap xvfb xdotool imagemagick lintian desktop-file-utils appstream)
missing=()
for p in "${host_tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

mkdir -p "$work"
if [[ ! -x $work/base/usr/bin/git ]]; then
  rm -rf "$work/base"
  debootstrap --variant=minbase --include=git bookworm "$work/base" http://deb.debian.org/debian \
    >"$work/debootstrap.log"
fi
reuse=${TAVI_FRESH_REUSE_BUILD:-0}
if [[ $reuse -eq 1 && -n $(ls "$work"/build/root/TaviAnalyser/build-package/*.deb 2>/dev/null) ]]; then
  rm -rf "$work/install"
  rm -f "$report/summary.txt"
else
  reuse=0
  rm -rf "$work/build" "$work/install" "$report"
  cp -a "$work/base" "$work/build"
fi
mkdir -p "$report"
cp -a "$work/base" "$work/install"

mounts=()
bind() {  # bind FOLDER ROOT/FOLDER
  mkdir -p "$2"
  mount --bind "$1" "$2"
  mounts=("$2" "${mounts[@]}")
}
cleanup() {
  for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null || true; done
  [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

socket=/tmp/.X11-unix/X${display#:}
if [[ ! -S $socket ]]; then
  Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >"$report/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [[ -S $socket ]] && break; sleep 0.1; done
fi
for root in "$work/build" "$work/install"; do
  bind /proc "$root/proc"
  bind /dev "$root/dev"
  bind /dev/pts "$root/dev/pts"
  bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
done
in_root() {  # in_root ROOT COMMAND...: a login-like clean environment
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 DISPLAY="$display" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TAVI_JOBS="$jobs" \
    DEBIAN_FRONTEND=noninteractive "$@"
}
say() { echo "$*" | tee -a "$report/summary.txt"; }
wait_window() {  # wait_window TITLE-PATTERN HALF-SECONDS: the window's id, or nothing
  local id=""
  for _ in $(seq "$2"); do
    id=$(DISPLAY=$display xdotool search --name "$1" 2>/dev/null | head -1 || true)
    [[ -n $id ]] && break
    sleep 0.5
  done
  echo "$id"
}

# 1. The build root: the README, command by command (TAVI_FRESH_REUSE_BUILD=1
# keeps the build root and its packages of the last run, and checks them anew).
if [[ $reuse -eq 0 ]]; then
  git clone -q "$repo" "$work/build/root/TaviAnalyser"
  say "clone: $(git -C "$work/build/root/TaviAnalyser" log --oneline -1)"
  samples=""
  if [[ -d $shared/fixtures ]]; then
    cp -a "$shared/fixtures" "$work/build/root/samples"
    samples=/root/samples
  fi
  in_root "$work/build" bash /root/TaviAnalyser/tests/release/readme-commands.sh /root/readme $samples \
    | tee "$report/readme.txt" || true
  cp -a "$work/build/root/readme" "$report/readme"
fi
say "README commands (number, exit code, command):"
sed 's/^/  /' "$report/readme/results.tsv" | tee -a "$report/summary.txt"

# 2. The install root.
debs=("$work"/build/root/TaviAnalyser/build-package/*.deb)
cp "${debs[@]}" "$work/install/root/"
installed() { in_root "$work/install" dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' | sed -n 's/^ii *//p' | sort; }
before=$(installed)
in_root "$work/install" bash -c 'apt-get update -qq && apt-get install -y -q /root/tavianalyser*.deb' \
  >"$report/install.log" 2>&1
say "install: $(grep -E '^[0-9]+ upgraded' "$report/install.log")"
convert -size 320x240 -depth 16 gradient:gray10-gray90 -attenuate 0.3 +noise Gaussian \
  "$work/install/root/frame16.tif"
say "16-bit TIFF: $(identify -format '%wx%h %z-bit %[channels]' "$work/install/root/frame16.tif")"
in_root "$work/install" tavi-tool info /root/frame16.tif >"$report/info.txt" 2>&1 &&
  say "tavi-tool info: $(grep -E '^(info|width|height|maxvalue)=' "$report/info.txt" | tr '\n' ' ')" ||
  say "tavi-tool info FAILED: $(cat "$report/info.txt")"

# chroot and env exec the program: the job's id is the program's.
chroot "$work/install" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DISPLAY="$display" \
  PATH=/usr/bin:/bin TAVI_CONFIG_DIR=/root/config TaviAnalyser /root/frame16.tif \
  >"$report/viewer.log" 2>&1 &
viewer=$!
window=$(wait_window "^Tavi Analyser" 60)
sleep 3
DISPLAY=$display import -window root "$report/viewer.png"
say "viewer: window ${window:-not found}, shot viewer.png"
# F1 with the pointer over the window (no window manager gives the focus).
DISPLAY=$display xdotool mousemove 700 450 click 1 key F1
box=$(wait_window "^User guide$" 20)
sleep 1
DISPLAY=$display import -window root "$report/f1.png"
in_root "$work/install" bash -c 'command -v xdg-open; ls /usr/share/applications | grep -ci pdf' \
  >"$report/f1-opener.txt" 2>&1 || true
say "F1 without a PDF viewer: box $([[ -n $box ]] && echo shown || echo "NOT shown"), shot f1.png (xdg-open: $(head -1 "$report/f1-opener.txt"))"
DISPLAY=$display xdotool key Return  # the box's OK
kill -TERM "$viewer" 2>/dev/null || true  # closes like the window's button
wait "$viewer" 2>/dev/null || true

cp "$work/install/usr/share/applications/net.tavisuite.TaviAnalyser.desktop" \
   "$work/install/usr/share/metainfo/net.tavisuite.TaviAnalyser.metainfo.xml" "$report/"
in_root "$work/install" bash -c 'dpkg -r tavianalyser-simulators tavianalyser && apt-get autoremove -y' \
  >"$report/remove.log" 2>&1
after=$(installed)
say "removed: $(grep -cE '^Removing ' "$report/remove.log") packages; left over: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"
say "settings kept: $(ls "$work/install/root/config" | tr '\n' ' ')"

# 3. The packages' checks.
lintian --info --display-info --pedantic "${debs[@]}" >"$report/lintian.txt" 2>&1 || true
say "lintian: $(grep -cE '^[EW]:' "$report/lintian.txt") errors or warnings; tags:"
grep -E '^[EWIPX]:' "$report/lintian.txt" | sort | uniq -c | sed 's/^/  /' | tee -a "$report/summary.txt"
desktop-file-validate "$report/net.tavisuite.TaviAnalyser.desktop" >"$report/desktop.txt" 2>&1 &&
  say "desktop-file-validate: clean" || say "desktop-file-validate: $(cat "$report/desktop.txt")"
appstreamcli validate --no-net "$report/net.tavisuite.TaviAnalyser.metainfo.xml" \
  >"$report/appstream.txt" 2>&1 && say "appstreamcli validate: $(tail -1 "$report/appstream.txt")" ||
  say "appstreamcli validate FAILED: $(cat "$report/appstream.txt")"
say "report: $report"
