# Sourced by the shell tests that check signed documents with xmlsec1.
#
# xmlsec_each_signature FILE COUNT CERT.pem...: FILE holds COUNT signatures and
# xmlsec1 verifies each one by itself (by its Id) with one of the
# certificates. Says which it refuses on standard error.
xmlsec_each_signature() {
    local file=$1 count=$2 sid c ok ids
    shift 2
    mapfile -t ids < <(grep -o '<Signature [^>]*Id="[^"]*"' "$file" | sed 's/.*Id="\([^"]*\)"/\1/')
    [ "${#ids[@]}" -eq "$count" ] || { echo "$file: ${#ids[@]} signatures, not $count" >&2; return 1; }
    for sid in "${ids[@]}"; do
        ok=1
        for c in "$@"; do
            xmlsec1 --verify --id-attr:Id urn:brenvald:xmldigsig:signed-document:1.0:SignedInfo \
                --id-attr:Id http://www.w3.org/2000/09/xmldsig#:Signature --node-id "$sid" \
                --pubkey-cert-pem "$c" "$file" >/dev/null 2>&1 && { ok=0; break; }
        done
        [ "$ok" -eq 0 ] || { echo "$file: xmlsec1 refuses the signature $sid" >&2; return 1; }
    done
}
