#!/usr/bin/env bash
# lm_score against llama.cpp's own work on a model of the real main model's shape (Qwen2.5-0.5B:
# 24 layers, 896 wide, 14 heads, 2 KV heads, 4,864 feed-forward, 151,936 tokens, separate output
# matrix, Q8_0), random weights, padded to the catalog size. Prints medians and ratios; asserts
# nothing. Run after scripts/build.sh.
#
# The two programs run in turn, one lm_score process then one reference process (A B A B ...),
# each timing a first and a warm run; each pair gives its own ratios and the medians of those are
# reported, so a change in the machine's load lands on both sides of a ratio.
#   bench/lm_bench.sh [pairs, default 7]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BRIVEL_BUILD_DIR:-$root/build}"
source "$root/scripts/llama-env.sh"
pairs="${1:-7}"

cache="${XDG_CACHE_HOME:-$HOME/.cache}/brivel/bench"
model="$cache/qwen2.5-0.5b-shape-q8_0.gguf"
mkdir -p "$cache"
if [[ ! -f "$model" ]]; then
  "$build/src/brivel_make_model_file" --vocab "$LLAMA_ROOT/src/models/ggml-vocab-qwen2.gguf" --out "$model.tmp" \
    --layers 24 --embd 896 --heads 14 --kv-heads 2 --ff 4864 --type q8_0 --separate-output --seed 11 >/dev/null
  echo "bench model before padding: $(stat -c %s "$model.tmp") bytes (published file: 675710816)"
  # The library ignores bytes after the tensor data; padding gives the catalog size.
  truncate -s 675710816 "$model.tmp"
  mv "$model.tmp" "$model"
fi

# A plain English text of well over 1,024 tokens, the same for every program.
text="$cache/text-1024.txt"
python3 - "$text" <<'PY'
import random, sys
random.seed(5)
words = ("the of and to in a is that for it as was with be by on not he this are or his from at which but "
         "have an they you were her she there been one all we their has would when if so no will more can "
         "report budget committee members agreed review costs market growth quarter product team customer "
         "support process data results project plan meeting schedule policy research study evidence").split()
sentences = []
while sum(len(s) for s in sentences) < 9000:
    n = random.randint(8, 20)
    s = " ".join(random.choice(words) for _ in range(n))
    sentences.append(s[0].upper() + s[1:] + ".")
open(sys.argv[1], "w").write(" ".join(sentences))
PY

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
div() { awk "BEGIN {print ($1) / ($2)}"; }
# The n-th value of a key in a program's output.
nth() { awk -v k="$1" -v n="$2" '$1==k && ++i==n {print $2}'; }

score_first=(); ref_first=(); score_warm=(); ref_warm=(); ratio_first=(); ratio_warm=()
decode_warm=(); stats_warm=(); loads=()
for ((i = 0; i < pairs; i++)); do
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
  score_out="$("$build/bench/brivel_lm_score_bench" "$model" "$text" 2)"
  ref_out="$("$build/bench/brivel_lm_reference" "$model" "$text" 2)"
  sf=$(echo "$score_out" | nth score_ms 1); sw=$(echo "$score_out" | nth score_ms 2)
  rf=$(echo "$ref_out" | nth decode_ms 1); rw=$(echo "$ref_out" | nth decode_ms 2)
  score_first+=("$sf"); score_warm+=("$sw"); ref_first+=("$rf"); ref_warm+=("$rw")
  ratio_first+=("$(div "$sf" "$rf")"); ratio_warm+=("$(div "$sw" "$rw")")
  decode_warm+=("$(echo "$score_out" | nth decode_ms 2)"); stats_warm+=("$(echo "$score_out" | nth stats_ms 2)")
  printf 'pair %d (load %s): first %8.1f / %8.1f ms = %.3f   warm %8.1f / %8.1f ms = %.3f\n' \
    "$((i + 1))" "${loads[-1]}" "$sf" "$rf" "${ratio_first[-1]}" "$sw" "$rw" "${ratio_warm[-1]}"
done
med() { printf '%s\n' "$@" | median; }
threads=$(echo "$score_out" | awk '$1=="stats_ms" {print $4; exit}')
positions=$(echo "$score_out" | awk '$1=="score_ms" {print $4; exit}')

echo "model: $model ($(stat -c %s "$model") bytes), text: $positions scored positions, threads: $threads"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) now; 1-minute load at each pair: ${loads[*]}"
printf 'first call  (%d pairs): lm_score %8.1f ms   reference %8.1f ms   median of pair ratios %.3f\n' \
  "$pairs" "$(med "${score_first[@]}")" "$(med "${ref_first[@]}")" "$(med "${ratio_first[@]}")"
printf 'warm        (%d pairs): lm_score %8.1f ms   reference %8.1f ms   median of pair ratios %.3f  (target <= 1.10)\n' \
  "$pairs" "$(med "${score_warm[@]}")" "$(med "${ref_warm[@]}")" "$(med "${ratio_warm[@]}")"
printf 'pair ratios, warm, lowest to highest: %s\n' "$(printf '%s\n' "${ratio_warm[@]}" | sort -n | tr '\n' ' ')"
stats_med=$(med "${stats_warm[@]}"); decode_med=$(med "${decode_warm[@]}")
printf 'statistics pass: %.1f ms against decode %.1f ms = %.1f%% (target < 10%%)\n' \
  "$stats_med" "$decode_med" "$(div "$stats_med * 100" "$decode_med")"
echo "llama-bench -p 1024 -n 0 (same library build), for context:"
"$LLAMA_ROOT/build/bin/llama-bench" -m "$model" -p 1024 -n 0 -r 3 -t "$threads" 2>/dev/null | grep -E "model|pp1024|---"
