# Shared by the benchmark scripts (sourced): the built programs, a throwaway
# demo certificate, test PDFs and the measuring of one command.
# Expects BUILD_DIR to be set and the working directory to be the repository.

export LC_ALL=C  # a decimal point in the clock's readings and in printf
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

# wall seconds (to the millisecond: /usr/bin/time gives hundredths) and peak
# resident MB of one command, which must succeed
measure() {
    local start end kb
    start=$EPOCHREALTIME
    if ! /usr/bin/time -f "%M" -o "$WORK/time" "$@" >"$WORK/out" 2>&1; then
        echo "failed: $*" >&2
        cat "$WORK/out" >&2
        exit 1
    fi
    end=$EPOCHREALTIME
    read -r kb <"$WORK/time"
    local us=$((${end/./} - ${start/./}))
    printf "%8.3f s %8.0f MB\n" "$(awk -v us="$us" 'BEGIN { print us / 1e6 }')" "$((kb / 1024))"
}

# median wall seconds and median peak MB of RUNS runs (3) of one command
median_of_runs() {
    local runs=${RUNS:-3} times=() peaks=() secs mb
    for ((i = 0; i < runs; i++)); do
        read -r secs mb < <(measure "$@" | awk '{print $1, $3}')
        times+=("$secs")
        peaks+=("$mb")
    done
    printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")" \
        "$(printf '%s\n' "${peaks[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")"
}
