#!/usr/bin/env bash
# Times conv_driver's in-place file conversion against nkf on the same generated text, and
# checks that both give the same bytes where they convert the same characters.
#
#   bench/compare_nkf.sh [BUILD_DIR]     (default build/release; needs gen_text and conv_driver)
#   MB=100 RUNS=5 bench/compare_nkf.sh
#
# Every run gets a fresh copy of the input (the copy is not timed); the figures are medians
# of wall-clock seconds of the whole process, taken with date +%s%N.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
driver=$build/bin/conv_driver
gen=$build/bin/gen_text
mb=${MB:-100}
runs=${RUNS:-5}
for tool in "$driver" "$gen"; do
  [ -x "$tool" ] || { echo "missing $tool: build the gen_text and conv_driver targets" >&2; exit 2; }
done
command -v nkf >/dev/null || { echo "nkf is not installed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quindarel_cmp_XXXXXX")
trap 'rm -rf "$work"' EXIT

"$gen" "$mb" >"$work/src_utf8"
nkf -s -W "$work/src_utf8" >"$work/src_sjis"

now() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'; }

peak=0
# ours SRC CHAR: converts a fresh copy RUNS times; the median goes to $work/median, the last
# result to $work/ours_out.
ours() {
  local src=$1 char=$2 t0 t1 line
  : >"$work/times"
  : >"$work/inner"
  for ((i = 0; i < runs; i++)); do
    cp "$src" "$work/in.txt"
    rm -f "$work/in.bak"
    t0=$(now)
    "$driver" file --char="$char" "$work/in.txt" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    t1=$(now)
    secs "$t0" "$t1" >>"$work/times"
    line=$(tail -n 1 "$work/err")
    echo "$line" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' >>"$work/inner"
    local rss
    rss=$(echo "$line" | sed -n 's/.*peak_rss_mb=\([0-9.]*\).*/\1/p')
    peak=$(awk -v a="$peak" -v b="${rss:-0}" 'BEGIN { print (b > a) ? b : a }')
  done
  mv "$work/in.txt" "$work/ours_out"
  median <"$work/times" >"$work/median"
}

# theirs SRC ARGS...: nkf ARGS on a fresh copy RUNS times, stdout to a file; median as above.
theirs() {
  local src=$1 t0 t1
  shift
  : >"$work/times"
  for ((i = 0; i < runs; i++)); do
    cp "$src" "$work/in.txt"
    t0=$(now)
    nkf "$@" "$work/in.txt" >"$work/nkf_out"
    t1=$(now)
    secs "$t0" "$t1" >>"$work/times"
  done
  median <"$work/times" >"$work/median"
}

size_mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }
lines=$(grep -c $'\r$' "$work/src_utf8" || true)
echo "input: $(size_mb "$work/src_utf8") MB UTF-8, $(size_mb "$work/src_sjis") MB Windows-31J," \
  "$lines CR LF lines; $runs runs each, medians"
printf '%-34s %8s %8s %8s %7s %7s %s\n' case ours_s inner_s nkf_s ratio target same_bytes

# compare NAME SRC CHAR TARGET NKF_TIMED_ARGS -- NKF_CHECK_ARGS
compare() {
  local name=$1 src=$2 char=$3 target=$4
  shift 4
  local timed=() check=()
  while [ "$1" != "--" ]; do timed+=("$1"); shift; done
  shift
  check=("$@")
  local o n inner ratio same
  ours "$src" "$char"
  o=$(cat "$work/median")
  inner=$(median <"$work/inner")
  theirs "$src" "${timed[@]}"
  n=$(cat "$work/median")
  # The reference output for the byte check: nkf with the options that convert the same set
  # of characters as ours (not timed).
  nkf "${check[@]}" "$src" >"$work/nkf_check"
  if cmp -s "$work/ours_out" "$work/nkf_check"; then same=yes; else same=NO; fi
  if [ "$(grep -c $'\r$' "$work/ours_out" || true)" != "$(grep -c $'\r$' "$src" || true)" ]; then
    same="$same (line count differs)"
  fi
  ratio=$(awk -v a="$n" -v b="$o" 'BEGIN { printf "%.1fx", a / b }')
  printf '%-34s %8s %8s %8s %7s %7s %s\n' "$name" "$o" "$inner" "$n" "$ratio" "${target}x" "$same"
}

compare "UTF-8 ToKatakana / --katakana" "$work/src_utf8" ToKatakana 20 \
  -w -W --katakana -- -w -W --katakana
compare "UTF-8 ToNarrow / -Z1" "$work/src_utf8" ToNarrow 20 \
  -w -W -Z1 -- -w -W -Z1 -Z4
compare "Windows-31J ToKatakana / --katakana" "$work/src_sjis" ToKatakana 10 \
  -s -S --katakana -- -s -S --katakana
compare "Windows-31J ToNarrow / -Z1" "$work/src_sjis" ToNarrow 10 \
  -s -S -Z1 -- -s -S -Z1 -Z4
echo "ours: conv_driver file process wall time; inner: FileConvert alone;" \
  "peak RSS of ours: ${peak} MB (limit 32)"
echo "same_bytes compares ours with nkf -Z1 -Z4 for ToNarrow (ours also narrows katakana)."
