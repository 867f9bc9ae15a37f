# Shared by the benchmark scripts (sourced): the built programs, a throwaway
# demo certificate, test PDFs and the measuring of one command.
# Expects BUILD_DIR to be set and the working directory to be the repository.

case $BUILD_DIR in
/*) BIN="$BUILD_DIR/bin" ;;
*) BIN="$PWD/$BUILD_DIR/bin" ;;
esac
command -v /usr/bin/time >/dev/null || { apt-get install -y -qq time >/dev/null; }
NS="urn:brenvald:xmldigsig:signed-document:1.0"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export BRENVALD_CERT_STORE="$WORK/store"
"$BIN/brenvald-sign" demo-cert --output "$WORK/cert.json" 2>/dev/null
PEM=$(ls "$WORK"/store/*.pem)
openssl x509 -in "$PEM" -out "$WORK/cert.pem"
openssl pkey -in "$PEM" -out "$WORK/key.pem"

# program_in BUILD_DIR: the console program of a build folder (relative or absolute)
program_in() {
    case $1 in
    /*) echo "$1/bin/brenvald-sign" ;;
    *) echo "$PWD/$1/bin/brenvald-sign" ;;
    esac
}

# make_pdf MB FILE: random octets after a PDF header
make_pdf() {
    { printf '%%PDF-1.4\n'; head -c $(($1 * 1024 * 1024 - 9)) /dev/urandom; } >"$2"
}

# wall seconds and peak resident MB of one command, which must succeed
measure() {
    if ! /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" >"$WORK/out" 2>&1; then
        echo "failed: $*" >&2
        cat "$WORK/out" >&2
        exit 1
    fi
    read -r secs kb <"$WORK/time"
    printf "%8.2f s %8.0f MB" "$secs" "$((kb / 1024))"
}
