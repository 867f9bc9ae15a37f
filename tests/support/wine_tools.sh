# Sourced by the shell tests that drive Wine. A Wine tool started while the
# prefix's server is going away now and then fails without a word (seen on
# loaded machines): winepath, which these tests call most, is asked again.
winepath() {
    local out _
    for _ in 1 2 3 4 5; do
        if out=$(command winepath "$@" 2>/dev/null) && [ -n "$out" ]; then
            printf '%s\n' "$out"
            return 0
        fi
        sleep 1
    done
    command winepath "$@"
}
