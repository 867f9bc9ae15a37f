#!/usr/bin/env bash
# How long `verify` takes to refuse documents whose shape alone is hostile:
# 100,000 nested elements (1.6 MB) and one element with 100,000 attributes,
# each put after the signature of a document signed here. Both must answer
# "NOT VALID" at once rather than crash or take minutes in the parser.
#   bench/bench_hostile.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
source bench/common.sh

printf '%%PDF-1.4\nhostile\n%%%%EOF\n' >"$WORK/doc.pdf"
"$BIN/brenvald-sign" sign --cert-info "$WORK/cert.json" "$WORK/doc.pdf" >/dev/null 2>&1
signed="$WORK/doc.pdf.signed"

python3 - "$signed" "$WORK" <<'PY'
import sys
doc = open(sys.argv[1]).read()
end = "</sdoc:SignedRoot>"
deep = "<sdoc:N>" * 100000 + "</sdoc:N>" * 100000
wide = "<sdoc:W" + "".join(" a%d='x'" % i for i in range(100000)) + "/>"
for name, part in (("deep", deep), ("wide", wide)):
    open(sys.argv[2] + "/" + name + ".signed", "w").write(doc.replace(end, part + end))
PY

printf "%-34s | %s\n" "document" "brenvald-sign verify (NOT VALID)"
for name in deep wide; do
    f="$WORK/$name.signed"
    /usr/bin/time -f "%e %M" -o "$WORK/time" "$BIN/brenvald-sign" verify "$f" >"$WORK/out" 2>&1 || true
    if ! grep -q "NOT VALID" "$WORK/out"; then
        echo "unexpected answer for $name:" >&2
        cat "$WORK/out" >&2
        exit 1
    fi
    read -r secs kb < <(tail -n 1 "$WORK/time")
    printf "%-34s | %8.2f s %8.0f MB\n" "$name ($(($(stat -c %s "$f") / 1024)) KB)" "$secs" "$((kb / 1024))"
done
