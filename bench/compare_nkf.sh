#!/usr/bin/env bash
# Times conv_driver's in-place file conversion against nkf on the same generated text, and
# checks that both give the same bytes where they convert the same characters.
#
#   bench/compare_nkf.sh [BUILD_DIR]     (default build/release; needs gen_text and conv_driver)
#   MB=100 RUNS=5 CORES=0-3 SMALL=200 FOLDER=2000 DISK=1 bench/compare_nkf.sh
#
# CORES (default all) pins the whole run, and so both sides, to those processors (taskset -c).
# The files lie on tmpfs (/dev/shm), so that the figures are the programs' own work and no
# disk's; DISK=1 (default) also times ours with the file on disk (${DISKDIR:-/var/tmp}), whose
# difference from the tmpfs figure is what the disk and its syncs cost. Our records of runs in
# progress ($XDG_STATE_HOME) lie in the same place as the files. SMALL files of 4 KB
# (default 200) are converted one quindarel-convert or nkf process per file, ours and nkf's in
# turn, RUNS times (on tmpfs, and with DISK=1 on disk too). A folder of FOLDER files (default
# 2000; 0 leaves it out) of 1 to 20 KB,
# half UTF-8 and half Windows-31J, is converted by one quindarel-convert call with all its
# files, and by nkf run once per file.
#
# Every run gets a fresh copy of the input (the copy is not timed). Figures are medians over
# the runs: wall seconds of the whole process (date +%s%N) and CPU seconds, user + system, of
# everything it ran (bash's times).
set -euo pipefail
cd "$(dirname "$0")/.."
cores=${CORES:-all}
if [ "$cores" != all ] && [ -z "${QUINDAREL_CMP_PINNED:-}" ]; then
  command -v taskset >/dev/null || { echo "CORES needs taskset (util-linux)" >&2; exit 2; }
  QUINDAREL_CMP_PINNED=1 exec taskset -c "$cores" "$0" "$@"
fi
build=${1:-build/release}
driver=$build/bin/conv_driver
convert=$build/bin/quindarel-convert
gen=$build/bin/gen_text
mb=${MB:-100}
runs=${RUNS:-5}
small=${SMALL:-200}
folder=${FOLDER:-2000}
disk=${DISK:-1}
for tool in "$driver" "$gen" "$convert"; do
  [ -x "$tool" ] || {
    echo "missing $tool: build the gen_text, conv_driver and quindarel-convert targets" >&2
    exit 2
  }
done
command -v nkf >/dev/null || { echo "nkf is not installed" >&2; exit 2; }

fast=/dev/shm
[ -d "$fast" ] && [ -w "$fast" ] || fast=${TMPDIR:-/tmp}
work=$(mktemp -d "$fast/quindarel_cmp_XXXXXX")
slow=""
if [ "$disk" = 1 ]; then slow=$(mktemp -d "${DISKDIR:-/var/tmp}/quindarel_cmp_XXXXXX"); fi
trap 'rm -rf "$work" ${slow:+"$slow"}' EXIT
# Our records of runs in progress lie with the files (their syncs cost what the files' do).
export XDG_STATE_HOME=$work/state

"$gen" "$mb" >"$work/src_utf8"
nkf -s -W "$work/src_utf8" >"$work/src_sjis"
# The 4 KB files: the start of the text, cut after its last whole line (its last LF: a cut
# may fall between a CR and its LF).
for enc in utf8 sjis; do
  head -c 4096 "$work/src_$enc" >"$work/cut"
  head -n "$(tr -cd '\n' <"$work/cut" | wc -c)" "$work/cut" >"$work/small_$enc"
done
rm -f "$work/cut"

now() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# timed CMD...: runs CMD (a command or a function); appends "WALL CPU" in seconds to
# $work/timing. CMD's stdout goes to $work/stdout, its stderr to $work/err.
timed() {
  local t0 t1 clock
  t0=$(now)
  clock=$( ("$@" >"$work/stdout" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }; times) ) ||
    exit 1
  t1=$(now)
  # times: the subshell's own line, then its children's ("0m0.012s 0m0.004s").
  echo "$clock" | awk -v a="$t0" -v b="$t1" '
    function s(x) { sub(/s$/, "", x); split(x, p, "m"); return p[1] * 60 + p[2] }
    NR == 2 { printf "%.4f %.4f\n", (b - a) / 1e9, s($1) + s($2) }' >>"$work/timing"
}
# column N of $work/timing, median
col() { awk -v c="$1" '{ print $c }' "$work/timing" | median; }

peak=0
note_peak() {
  local rss
  rss=$(tail -n 1 "$work/err" | sed -n 's/.*peak_rss_mb=\([0-9.]*\).*/\1/p')
  peak=$(awk -v a="$peak" -v b="${rss:-0}" 'BEGIN { print (b > a) ? b : a }')
}

# ours DIR SRC CHAR: converts a fresh copy in DIR RUNS times; sets o_wall o_cpu o_inner; the
# last result stays in $work/ours_out.
ours() {
  local dir=$1 src=$2 char=$3
  : >"$work/timing"
  : >"$work/inner"
  for ((i = 0; i < runs; i++)); do
    cp "$src" "$dir/in.txt"
    rm -f "$dir/in.bak"
    XDG_STATE_HOME=$dir/state timed "$driver" file --char="$char" "$dir/in.txt"
    tail -n 1 "$work/err" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' >>"$work/inner"
    note_peak
  done
  cp "$dir/in.txt" "$work/ours_out"
  rm -f "$dir/in.txt" "$dir/in.bak"
  o_wall=$(col 1)
  o_cpu=$(col 2)
  o_inner=$(median <"$work/inner")
}

# theirs SRC ARGS...: nkf ARGS on a fresh copy RUNS times, stdout to a file; sets n_wall n_cpu.
theirs() {
  local src=$1
  shift
  : >"$work/timing"
  for ((i = 0; i < runs; i++)); do
    cp "$src" "$work/in.txt"
    timed nkf "$@" "$work/in.txt"
  done
  rm -f "$work/in.txt"
  n_wall=$(col 1)
  n_cpu=$(col 2)
}

size_mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }
lines=$(grep -c $'\r$' "$work/src_utf8" || true)
echo "input: $(size_mb "$work/src_utf8") MB UTF-8, $(size_mb "$work/src_sjis") MB Windows-31J," \
  "$lines CR LF lines; files on $fast; cores: $cores ($(nproc) usable); $runs runs each, medians"
printf '%-36s %8s %8s %8s %8s %8s %7s %7s %8s %s\n' case ours_s ours_cpu inner_s nkf_s nkf_cpu \
  ratio target disk_s same_bytes

same_as() {  # same_as REF SRC: whether ours_out is REF's bytes, with the line count of SRC
  local same
  if cmp -s "$work/ours_out" "$1"; then same=yes; else same=NO; fi
  if [ "$(grep -c $'\r$' "$work/ours_out" || true)" != "$(grep -c $'\r$' "$2" || true)" ]; then
    same="$same (line count differs)"
  fi
  echo "$same"
}

# compare NAME SRC CHAR TARGET NKF_TIMED_ARGS -- NKF_CHECK_ARGS
compare() {
  local name=$1 src=$2 char=$3 target=$4
  shift 4
  local timed_args=() check=()
  while [ "$1" != "--" ]; do timed_args+=("$1"); shift; done
  shift
  check=("$@")
  local d_wall=-
  if [ -n "$slow" ]; then
    ours "$slow" "$src" "$char"
    d_wall=$o_wall
  fi
  ours "$work" "$src" "$char"
  theirs "$src" "${timed_args[@]}"
  # The reference output for the byte check: nkf with the options that convert the same set
  # of characters as ours (not timed).
  nkf "${check[@]}" "$src" >"$work/nkf_check"
  local ratio
  ratio=$(awk -v a="$n_wall" -v b="$o_wall" 'BEGIN { printf "%.1fx", a / b }')
  printf '%-36s %8s %8s %8s %8s %8s %7s %7s %8s %s\n' "$name" "$o_wall" "$o_cpu" "$o_inner" \
    "$n_wall" "$n_cpu" "$ratio" "${target}x" "$d_wall" "$(same_as "$work/nkf_check" "$src")"
}

# The targets: 30x on all cores, else those for two cores.
if [ "$cores" = all ]; then t_utf8=30 t_w31j=30; else t_utf8=20 t_w31j=12; fi
compare "UTF-8 ToKatakana / --katakana" "$work/src_utf8" ToKatakana "$t_utf8" \
  -w -W --katakana -- -w -W --katakana
compare "UTF-8 ToNarrow / -Z1" "$work/src_utf8" ToNarrow "$t_utf8" \
  -w -W -Z1 -- -w -W -Z1 -Z4
compare "Windows-31J ToKatakana / --katakana" "$work/src_sjis" ToKatakana "$t_w31j" \
  -s -S --katakana -- -s -S --katakana
compare "Windows-31J ToNarrow / -Z1" "$work/src_sjis" ToNarrow "$t_w31j" \
  -s -S -Z1 -- -s -S -Z1 -Z4

# The whole in-place run against cp of the same file into the same folder, in turn in the same
# run (ratio: ours / cp, so lower is better); on disk cp ends with nothing synced, ours with
# the new text and its folder entry on the disk. by_copying: the same run made to copy the
# file to its backup and rewrite it in place (conv_driver --by-copying), where it can do without.
cp_case() {  # cp_case DIR: sets c_ours c_cp c_copying
  local dir=$1 r
  : >"$work/timing"
  for ((r = 0; r < runs; r++)); do
    cp "$work/src_utf8" "$dir/in.txt"
    rm -f "$dir/in.bak" "$dir/cp.txt"
    XDG_STATE_HOME=$dir/state timed "$driver" file --char=ToKatakana "$dir/in.txt"
    timed cp "$work/src_utf8" "$dir/cp.txt"
    cp "$work/src_utf8" "$dir/in.txt"
    rm -f "$dir/in.bak"
    if [ "$by_copying" = 1 ]; then
      XDG_STATE_HOME=$dir/state timed "$driver" file --char=ToKatakana --by-copying "$dir/in.txt"
    else
      echo "- -" >>"$work/timing"
    fi
  done
  c_ours=$(awk 'NR % 3 == 1 { print $1 }' "$work/timing" | median)
  c_cp=$(awk 'NR % 3 == 2 { print $1 }' "$work/timing" | median)
  c_copying=-
  [ "$by_copying" = 1 ] && c_copying=$(awk 'NR % 3 == 0 { print $1 }' "$work/timing" | median)
  rm -f "$dir/in.txt" "$dir/in.bak" "$dir/cp.txt"
}
# A driver from before --by-copying times the copy design alone.
by_copying=0
case $("$driver" 2>&1 || true) in *--by-copying*) by_copying=1 ;; esac
echo "the whole in-place run of the UTF-8 file (ToKatakana) against cp of it; wall seconds:"
printf '%-36s %8s %8s %7s %7s %11s %s\n' case ours_s cp_s ratio target by_copying_s folder
for place in "$work" ${slow:+"$slow"}; do
  cp_case "$place"
  printf '%-36s %8s %8s %7s %7s %11s %s\n' \
    "in place / cp, $(df -T "$place" | awk 'NR == 2 { print $2 }')" "$c_ours" "$c_cp" \
    "$(awk -v a="$c_ours" -v b="$c_cp" 'BEGIN { printf "%.2fx", a / b }')" "1.2x" "$c_copying" \
    "$place"
done

# Small files: SMALL fresh copies, one process each, in place on both sides (nkf --overwrite);
# ours and nkf's batches in turn, so that a drift of the machine's speed touches both.
fill() {  # fill SRC DIR: SMALL fresh copies of SRC in DIR
  rm -rf "$2"
  mkdir -p "$2"
  for ((k = 0; k < small; k++)); do cp "$1" "$2/f$k.txt"; done
}
ours_batch() { for ((k = 0; k < small; k++)); do "$convert" --char="$1" "$2/f$k.txt"; done; }
nkf_batch() { for ((k = 0; k < small; k++)); do nkf --overwrite "$@" "$dir/f$k.txt"; done; }
# small_case NAME SRC CHAR NKF_ARGS...: medians per file in milliseconds; CHAR as
# quindarel-convert names it
small_case() {
  local name=$1 src=$2 char=$3 place=$4
  shift 4
  local ow=() oc=() nw=() nc=() dir
  for ((r = 0; r < runs; r++)); do
    fill "$src" "$place/small_ours"
    : >"$work/timing"
    XDG_STATE_HOME=$place/state timed ours_batch "$char" "$place/small_ours"
    dir=$place/small_nkf
    fill "$src" "$dir"
    timed nkf_batch "$@"
    ow+=("$(sed -n 1p "$work/timing" | cut -d' ' -f1)")
    oc+=("$(sed -n 1p "$work/timing" | cut -d' ' -f2)")
    nw+=("$(sed -n 2p "$work/timing" | cut -d' ' -f1)")
    nc+=("$(sed -n 2p "$work/timing" | cut -d' ' -f2)")
  done
  local per="BEGIN { printf \"%.2f\", 1000 * v / $small }"
  local a b c d ratio
  a=$(awk -v v="$(printf '%s\n' "${ow[@]}" | median)" "$per")
  b=$(awk -v v="$(printf '%s\n' "${oc[@]}" | median)" "$per")
  c=$(awk -v v="$(printf '%s\n' "${nw[@]}" | median)" "$per")
  d=$(awk -v v="$(printf '%s\n' "${nc[@]}" | median)" "$per")
  ratio=$(awk -v a="$c" -v b="$a" 'BEGIN { printf "%.2fx", a / b }')
  cp "$place/small_ours/f0.txt" "$work/ours_out"
  printf '%-36s %8s %8s %8s %8s %8s %7s %7s %8s %s\n' "$name" "$a" "$b" - "$c" "$d" "$ratio" \
    "1x" - "$(same_as "$dir/f0.txt" "$src")"
  rm -rf "$place/small_ours" "$place/small_nkf"
}
if [ "$small" -gt 0 ]; then
  echo "4 KB files, $small a batch, one process per file; figures in milliseconds per file:"
  small_case "4 KB UTF-8 ToKatakana, per file" "$work/small_utf8" katakana "$work" \
    -w -W --katakana
  small_case "4 KB Windows-31J ToKatakana, per file" "$work/small_sjis" katakana "$work" \
    -s -S --katakana
  if [ -n "$slow" ]; then
    small_case "4 KB UTF-8 ToKatakana, on disk" "$work/small_utf8" katakana "$slow" \
      -w -W --katakana
    small_case "4 KB Windows-31J ToKatakana, on disk" "$work/small_sjis" katakana "$slow" \
      -s -S --katakana
  fi
fi

# The folder: FOLDER files cut at line ends from the texts at spread-out places, 1 to 20 KB
# each, u*.txt in UTF-8 and s*.txt in Windows-31J (nkf is told each one's encoding).
make_folder() {  # make_folder DIR
  rm -rf "$1"
  mkdir -p "$1"
  local enc prefix
  for enc in utf8 sjis; do
    prefix=u
    [ "$enc" = sjis ] && prefix=s
    LC_ALL=C awk -v dir="$1" -v n="$((folder / 2))" -v prefix="$prefix" -v seed=7 '
      BEGIN { srand(seed); k = 0; want = 1024 + int(rand() * 19456); name = dir "/" prefix k ".txt" }
      k < n {
        if (skip > 0) { skip--; next }
        print > name; got += length($0) + 1
        if (got >= want) {
          close(name); k++; got = 0; want = 1024 + int(rand() * 19456)
          name = dir "/" prefix k ".txt"; skip = int(rand() * 50)
        }
      }' "$work/src_$enc"
  done
}
ours_folder() { "$convert" --char=katakana "$1"/*.txt; }
nkf_folder() {
  local f
  for f in "$1"/u*.txt; do nkf --overwrite -w -W --katakana "$f"; done
  for f in "$1"/s*.txt; do nkf --overwrite -s -S --katakana "$f"; done
}
folder_case() {
  local ow=() oc=() nw=() nc=() dw=() r files bytes
  make_folder "$work/folder_src"
  files=$(find "$work/folder_src" -name '*.txt' | wc -l)
  bytes=$(cat "$work/folder_src"/*.txt | wc -c)
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/folder_ours" "$work/folder_nkf"
    cp -r "$work/folder_src" "$work/folder_ours"
    cp -r "$work/folder_src" "$work/folder_nkf"
    : >"$work/timing"
    timed ours_folder "$work/folder_ours"
    timed nkf_folder "$work/folder_nkf"
    ow+=("$(sed -n 1p "$work/timing" | cut -d' ' -f1)")
    oc+=("$(sed -n 1p "$work/timing" | cut -d' ' -f2)")
    nw+=("$(sed -n 2p "$work/timing" | cut -d' ' -f1)")
    nc+=("$(sed -n 2p "$work/timing" | cut -d' ' -f2)")
    if [ -n "$slow" ]; then
      rm -rf "$slow/folder"
      cp -r "$work/folder_src" "$slow/folder"
      sync
      : >"$work/timing"
      XDG_STATE_HOME=$slow/state timed ours_folder "$slow/folder"
      dw+=("$(cut -d' ' -f1 "$work/timing")")
    fi
  done
  local a b c d e=- ratio same=yes f
  a=$(printf '%s\n' "${ow[@]}" | median)
  b=$(printf '%s\n' "${oc[@]}" | median)
  c=$(printf '%s\n' "${nw[@]}" | median)
  d=$(printf '%s\n' "${nc[@]}" | median)
  [ -n "$slow" ] && e=$(printf '%s\n' "${dw[@]}" | median)
  ratio=$(awk -v a="$c" -v b="$a" 'BEGIN { printf "%.1fx", a / b }')
  for f in "$work/folder_src"/*.txt; do
    f=${f##*/}
    cmp -s "$work/folder_ours/$f" "$work/folder_nkf/$f" || { same="NO ($f)"; break; }
  done
  echo "folder: $files files, $((bytes / 1024)) KB in all; figures in seconds for the whole folder:"
  printf '%-36s %8s %8s %8s %8s %8s %7s %7s %8s %s\n' "folder ToKatakana, one call / per file" \
    "$a" "$b" - "$c" "$d" "$ratio" "5x" "$e" "$same"
  rm -rf "$work/folder_src" "$work/folder_ours" "$work/folder_nkf" ${slow:+"$slow/folder"}
}
if [ "$folder" -gt 0 ]; then folder_case; fi

echo "ours: conv_driver file process (4 KB files: quindarel-convert, one call a file; the" \
  "folder: one quindarel-convert call); inner: FileConvert alone; _cpu: user + system;" \
  "disk_s: ours with the file on ${slow:-(DISK=0: not timed)}"
echo "peak RSS of ours: ${peak} MB (limit 32)"
echo "same_bytes compares ours with nkf -Z1 -Z4 for ToNarrow (ours also narrows katakana)."
