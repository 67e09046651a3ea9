#!/usr/bin/env bash
# lm_score against llama.cpp's own work on a model of the real main model's shape (Qwen2.5-0.5B:
# 24 layers, 896 wide, 14 heads, 2 KV heads, 4,864 feed-forward, 151,936 tokens, separate output
# matrix, Q8_0), random weights, padded to the catalog size. Prints medians and ratios; asserts
# nothing. Run after scripts/build.sh.
#   bench/lm_bench.sh [first-call processes, default 5] [warm runs per process, default 5]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BRIVEL_BUILD_DIR:-$root/build}"
source "$root/scripts/llama-env.sh"
first_runs="${1:-5}"
warm_runs="${2:-5}"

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
field() { awk -v k="$1" '$1==k {print $2}'; }

score_first=(); ref_first=()
for ((i = 0; i < first_runs; i++)); do
  score_first+=("$("$build/bench/brivel_lm_score_bench" "$model" "$text" 1 | field score_ms)")
  ref_first+=("$("$build/bench/brivel_lm_reference" "$model" "$text" 1 | field decode_ms)")
done
score_out="$("$build/bench/brivel_lm_score_bench" "$model" "$text" $((warm_runs + 1)))"
ref_out="$("$build/bench/brivel_lm_reference" "$model" "$text" $((warm_runs + 1)))"
score_warm=$(echo "$score_out" | field score_ms | tail -n +2 | median)
ref_warm=$(echo "$ref_out" | field decode_ms | tail -n +2 | median)
decode_warm=$(echo "$score_out" | field decode_ms | tail -n +2 | median)
stats_warm=$(echo "$score_out" | field stats_ms | tail -n +2 | median)
score_first_med=$(printf '%s\n' "${score_first[@]}" | median)
ref_first_med=$(printf '%s\n' "${ref_first[@]}" | median)
threads=$(echo "$score_out" | awk '$1=="stats_ms" {print $4; exit}')

echo "model: $model ($(stat -c %s "$model") bytes), text: $(echo "$score_out" | awk '$1=="score_ms" {print $4; exit}') scored positions, threads: $threads"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'first call  (median of %d processes): lm_score %8.1f ms   reference %8.1f ms   ratio %.3f\n' \
  "$first_runs" "$score_first_med" "$ref_first_med" "$(div "$score_first_med" "$ref_first_med")"
printf 'warm        (median of %d runs):      lm_score %8.1f ms   reference %8.1f ms   ratio %.3f  (target <= 1.10)\n' \
  "$warm_runs" "$score_warm" "$ref_warm" "$(div "$score_warm" "$ref_warm")"
printf 'statistics pass: %.1f ms against decode %.1f ms = %.1f%% (target < 10%%)\n' \
  "$stats_warm" "$decode_warm" "$(div "$stats_warm * 100" "$decode_warm")"
echo "llama-bench -p 1024 -n 0 (same library build), for context:"
"$LLAMA_ROOT/build/bin/llama-bench" -m "$model" -p 1024 -n 0 -r 3 -t "$threads" 2>/dev/null | grep -E "model|pp1024|---"
