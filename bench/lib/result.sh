# One benchmark result in the form scripts/bench.sh gathers into its report:
#   result MEASURE FIGURE BASELINE UNIT OP LIMIT
# prints the readable line and a tab-separated "BENCH" line (measure, figure,
# baseline, ratio, target). OP is "<=" or ">=". A missed target is a result,
# not a failure, so this never changes the exit status.
result() {
  local measure=$1 figure=$2 baseline=$3 unit=$4 op=$5 limit=$6 ratio
  ratio=$(awk -v a="$figure" -v b="$baseline" 'BEGIN {printf "%.2f", a / b}')
  echo "$measure: $figure $unit (baseline $baseline $unit), ratio $ratio (target $op $limit)"
  printf 'BENCH\t%s\t%s %s\t%s %s\t%s\t%s %s\n' "$measure" "$figure" "$unit" "$baseline" "$unit" \
    "$ratio" "$op" "$limit"
}
