#!/usr/bin/env bash
# Runs every fuzz target for a set time: scripts/fuzz.sh <build dir> <seconds per target>.
# Seeds come from the test fixtures (good, bad and lying pictures) and fuzz/seeds; the corpus
# grows in <build dir>/fuzz/corpus.
# Writes <build dir>/fuzz/report.md (executions and coverage per target) and fails when a target
# finds a crash, a leak or a hang; the input is left in <build dir>/fuzz/findings.
set -uo pipefail
cd "$(dirname "$0")/.."

build=${1:?build dir}
seconds=${2:-60}
out="$build/fuzz"
fixtures=tests/fixtures
mkdir -p "$out/findings"

seeds_for() {
    case "$1" in
        decode_bmp) ls "$fixtures"/decode/*.bmp "$fixtures"/decode/{bad,lying}/*.bmp ;;
        decode_jpeg) ls "$fixtures"/decode/*.jpg "$fixtures"/decode/*.Jpeg "$fixtures"/decode/bad/*.jpg ;;
        decode_png) ls "$fixtures"/decode/*.png "$fixtures"/decode/*.PNG "$fixtures"/decode/{bad,lying}/*.png ;;
        decode_gif) ls "$fixtures"/decode/*.gif "$fixtures"/decode/{bad,lying}/*.gif ;;
        decode_tiff) ls "$fixtures"/decode/*.tif "$fixtures"/decode/*.tiff "$fixtures"/decode/{bad,lying}/*.tif ;;
        decode_webp|decode_heif|decode_jxl) ;;  # seeds in tests/fixtures/fuzz
        *) ls fuzz/seeds/"$1"/* ;;
    esac
    ls "$fixtures"/fuzz/"$1"/* 2>/dev/null
}

targets=(decode_bmp decode_jpeg decode_png decode_gif decode_tiff decode_webp decode_heif decode_jxl
    version_block reply_reading
    form_encoding)
status=0
{
    echo "| Target | Seconds | Executions | Edges covered | Features | Corpus | Outcome |"
    echo "|---|---|---|---|---|---|---|"
} > "$out/report.md"
for target in "${targets[@]}"; do
    corpus="$out/corpus/$target"
    mkdir -p "$corpus"
    seeds_for "$target" | while read -r seed; do cp -n "$seed" "$corpus/"; done
    log="$out/$target.log"
    LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan-suppressions.txt" "$out/fuzz_$target" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$out/findings/$target-" > "$log" 2>&1
    rc=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
    files=$(ls "$corpus" | wc -l)
    if [ $rc -eq 0 ]; then outcome="clear"; else outcome="FINDING (see $log)"; status=1; fi
    echo "| $target | $seconds | ${execs:-?} | ${cov:-?} | ${ft:-?} | $files | $outcome |" \
        >> "$out/report.md"
    echo "$target: ${execs:-?} executions, cov ${cov:-?}, $outcome"
done
cat "$out/report.md"
exit $status
