#!/usr/bin/env bash
# Runs lbpfeat and qxfolio on the shipped sample pages (copied into the build
# tree so the source tree stays clean), shows what they wrote, and says where
# the programs are and what to try next.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/$build"
demo="$bin/demo"
size=256

rm -rf "$demo"
mkdir -p "$demo"
cp "$root"/samples/*.jpg "$demo"/

echo "== lbpfeat: one 256-bin LBP histogram per page"
for image in "$demo"/*.jpg; do
  "$bin/lbpfeat" "$image" "$size"
  out="${image}_output_line.txt"
  items=$(tr -cd ',' < "$out" | wc -c)
  total=$(tr ',' '\n' < "$out" | awk '{s += $1} END {print s}')
  printf '%s\n  -> %s\n     %d bins, %d interior pixels of the %dx%d image, white-paper code 255: %s\n' \
    "$(basename "$image")" "$out" "$items" "$total" "$size" "$size" "$(cut -d, -f256 < "$out")"
done

echo
echo "== qxfolio: the same pages from the shell"
cd "$demo"
"$bin/qxfolio" info *.jpg
"$bin/qxfolio" grey --quiet --out grey --quality 85 *.jpg
"$bin/qxfolio" resize --quiet --out small *.jpg 50%
"$bin/qxfolio" lbp --quiet --size "$size" --matrix features.csv *.jpg
echo "grey pages in $demo/grey/, half-size pages in $demo/small/,"
echo "one CSV row of 256 counts per page in $demo/features.csv ($(wc -l < features.csv) rows)"

cat <<TEXT

The programs are in $bin/:
  qxfolio   every operation of the library (qxfolio --help lists the verbs)
  lbpfeat   the LBP histogram of one image: lbpfeat IMAGE N
  svmeval   trains and tests an SVM on data.txt, class.txt, training.txt

Try next:
  export PATH="$bin:\$PATH"
  qxfolio help resize
  qxfolio binarize $demo/page_grey.jpg page.png --sauvola 0.5
  qxfolio lbp --matrix features.csv YOUR_SCANS/       # then svm-inputs, svmeval, report (README)
  make test                                            # builds and runs the test suite
TEXT
