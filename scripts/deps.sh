#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, only
# when some are missing.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    clang libclang-rt-14-dev
    libxml2-dev libxml2-utils libssl-dev openssl nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    qtbase5-dev libx11-dev qttranslations5-l10n fonts-liberation2 fonts-stix xvfb xauth
    openbox xdotool x11-xkb-utils x11-utils
    xmlsec1 python3
    libp11-kit-dev p11-kit-modules softhsm2 opensc
    dpkg-dev lintian x11-apps desktop-file-utils xdg-utils shared-mime-info libglib2.0-bin
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

# Node.js and npm run the PowerShell grammar check of the generated scripts.
# Any node and npm on the path will do (some Node.js packages bring their own
# npm, which Debian's conflicts with).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    # Several runs on one machine may install at once: wait for the lock.
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# PowerShell 7, a .NET tool, runs the generated scripts for real in the tests
# (tests/powershell). Without it those tests are skipped, and say why.
PWSH_VERSION=7.6.9
pwsh_tool="$HOME/.dotnet/tools/pwsh"
if [ ! -x "$pwsh_tool" ] && ! command -v pwsh >/dev/null; then
    if ! command -v dotnet >/dev/null; then
        echo "PowerShell $PWSH_VERSION not installed: there is no dotnet on this machine;" \
            "the real-PowerShell tests will be skipped."
    elif ! out=$(dotnet tool install --global PowerShell --version "$PWSH_VERSION" 2>&1); then
        echo "PowerShell $PWSH_VERSION not installed (dotnet tool install failed);" \
            "the real-PowerShell tests will be skipped:"
        echo "$out" | tail -n 5
    else
        echo "Installed PowerShell $PWSH_VERSION: $pwsh_tool"
    fi
fi
