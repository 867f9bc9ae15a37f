#!/usr/bin/env bash
# How long `verify` takes, and how much memory, to answer documents whose
# shape alone is hostile, each built around a document signed here:
#   deep, wide         100,000 nested elements / 100,000 attributes after the signature
#   utf16-deep         the same nesting in UTF-16BE, inside an Object of the signature,
#                      with the recognition strings hidden in a comment
#   utf7-deep, -wide   nesting and attributes written in UTF-7 ("+ADw-" for "<")
#   copies-10000       10,000 parallel copies of the one genuine signature (valid)
#   siblings-1000000   1,000,000 empty sibling elements after the signature
# Each must answer at once with a clear verdict rather than crash or take minutes.
#   bench/bench_hostile.sh [BUILD_DIR...]   several build folders: side by side
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIRS=("${@:-build}")
BUILD_DIR=${BUILD_DIRS[0]}
source bench/common.sh

printf '%%PDF-1.4\nhostile\n%%%%EOF\n' >"$WORK/doc.pdf"
"$BIN/brenvald-sign" sign --cert-info "$WORK/cert.json" "$WORK/doc.pdf" >/dev/null 2>&1
signed="$WORK/doc.pdf.signed"

python3 - "$signed" "$WORK" <<'PY'
import re, sys
doc = open(sys.argv[1], encoding="utf-8").read()
out = sys.argv[2] + "/"
end = "</sdoc:SignedRoot>"
n = 100000
deep = "<sdoc:N>" * n + "</sdoc:N>" * n
wide = "<sdoc:W" + "".join(" a%d='x'" % i for i in range(n)) + "/>"
def put(name, text, encoding="utf-8"):
    open(out + name + ".signed", "wb").write(text.encode(encoding))
put("deep", doc.replace(end, deep + end))
put("wide", doc.replace(end, wide + end))

# UTF-16BE: the recognition strings as octets, two per character, in a comment.
decl, body = doc.split("\n", 1)
hidden = "<?xml xmldigsig <sdoc:SignedRoot <sdoc:SignedObject <sdoc:SignedInfo "
hidden += " " * (len(hidden) % 2)
hidden_chars = "".join(chr(ord(hidden[i]) << 8 | ord(hidden[i + 1])) for i in range(0, len(hidden), 2))
nested = body.replace("</Signature>", "<Object>" + "<N>" * n + "</N>" * n + "</Object></Signature>")
open(out + "utf16-deep.signed", "wb").write(
    b"\xfe\xff" + ('<?xml version="1.0" encoding="UTF-16"?>\n<!-- > ' + hidden_chars + "-->" + nested)
    .encode("utf-16-be"))

# UTF-7: the inserted markup's "<" written as "+ADw-".
seven = decl.replace("utf-8", "UTF-7") + "\n"
def put7(name, inserted):
    text = (seven + body.replace(end, "INSERTEDHERE" + end)).encode("utf-7")
    open(out + name + ".signed", "wb").write(text.replace(b"INSERTEDHERE", inserted.replace("<", "+ADw-").encode()))
put7("utf7-deep", "<sdoc:N>" * n + "</sdoc:N>" * n)
put7("utf7-wide", wide)

sig = re.search(r"<Signature .*?</Signature>", doc, re.S).group(0)
put("copies-10000", doc.replace(end, sig * 9999 + end))
put("siblings-1000000", doc.replace(end, "<sdoc:E/>" * 1000000 + end))
PY

printf "%-26s" "document"
for b in "${BUILD_DIRS[@]}"; do printf " | %-40s" "verify ($b)"; done
printf "\n"
for name in deep wide utf16-deep utf7-deep utf7-wide copies-10000 siblings-1000000; do
    f="$WORK/$name.signed"
    printf "%-26s" "$name ($(($(stat -c %s "$f") / 1024)) KB)"
    for b in "${BUILD_DIRS[@]}"; do
        # A time-out or a crash is an answer too: it is what is being measured.
        rc=0
        /usr/bin/time -f "%e %M" -o "$WORK/time" timeout 120 "$(program_in "$b")" verify "$f" \
            >"$WORK/out" 2>&1 || rc=$?
        read -r secs kb < <(tail -n 1 "$WORK/time")
        case $rc in
            0) verdict="valid" ;;
            1) verdict=$(grep -q "cannot be decoded\|לפענוח" "$WORK/out" && echo "refused" || echo "NOT VALID") ;;
            124) verdict="no answer in 120 s" ;;
            *) verdict="crashed ($rc)" ;;
        esac
        printf " | %7.2f s %6d MB %-18s" "$secs" "$((kb / 1024))" "$verdict"
    done
    printf "\n"
done
