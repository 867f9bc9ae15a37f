#!/usr/bin/env bash
# PowerShell for Windows, for the Windows suite under Wine: a small host of
# our own (tests/windows_powershell/host/) over PowerShell's engine
# (System.Management.Automation from NuGet), published self-contained for
# win-x64, with the built-in modules Utility, Management and Security and
# their assemblies from the Windows folder of the PowerShell tool package.
# Built once into the Windows cache, in a folder named by its versions; a
# developer's run and CI share it.
#   scripts/windows-powershell.sh                  builds it (when needed) and prints its folder
#   scripts/windows-powershell.sh --install PREFIX also puts it into the Wine prefix PREFIX
#                                                  as C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe
# Without the .NET SDK it says why on standard error and exits with 77.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=scripts/windows-common.sh
source scripts/windows-common.sh

PS_VERSION=${BRENVALD_WIN_POWERSHELL_VERSION:-7.6.9}
host_src=$ROOT/tests/windows_powershell/host

if ! command -v dotnet >/dev/null 2>&1; then
    echo "PowerShell for Windows skipped: no .NET SDK (dotnet) on PATH to build its host" >&2
    exit 77
fi
sdk=$(dotnet --version 2>/dev/null) || {
    echo "PowerShell for Windows skipped: 'dotnet --version' failed: no .NET SDK" >&2
    exit 77
}
# The host's own sources are part of the key: a change to them builds anew.
src_hash=$(cd "$host_src" && cat WindowsPowerShellHost.csproj ./*.cs | sha256sum | cut -c1-12)
out=$WIN_CACHE/powershell-win-$PS_VERSION-sdk$sdk-$src_hash

if [ ! -e "$out/.built" ]; then
    win_lock powershell
fi
if [ ! -e "$out/.built" ]; then
    started=$SECONDS
    work=$WIN_CACHE/work/powershell-win
    rm -rf "$work" "$out"
    mkdir -p "$work"
    cp "$host_src"/WindowsPowerShellHost.csproj "$host_src"/*.cs "$work"/
    log=$WIN_CACHE/powershell-win.log
    echo "PowerShell $PS_VERSION for Windows: building its host (log: $log)" >&2
    # Its own NuGet folder: what the restore brings stays beside the build.
    if ! (cd "$work" && NUGET_PACKAGES=$WIN_CACHE/nuget DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
            dotnet publish -c Release -p:PowerShellVersion="$PS_VERSION" -o "$out.tmp") >"$log" 2>&1; then
        echo "PowerShell for Windows: the build failed; the end of $log:" >&2
        tail -n 30 "$log" >&2
        exit 1
    fi
    tool=$WIN_CACHE/nuget/powershell/$PS_VERSION/tools/net10.0/any/win
    [ -d "$tool/Modules" ] || { echo "PowerShell for Windows: no Windows folder in the tool package ($tool)" >&2; exit 1; }
    mkdir -p "$out.tmp/Modules"
    for m in Utility Management Security; do
        cp -r "$tool/Modules/Microsoft.PowerShell.$m" "$out.tmp/Modules/"
    done
    # The modules' assemblies and what Utility's loads with it.
    for f in Microsoft.PowerShell.Commands.Utility.dll Microsoft.PowerShell.Commands.Management.dll \
        Microsoft.PowerShell.Security.dll Microsoft.PowerShell.MarkdownRender.dll Markdig.Signed.dll \
        Json.More.dll JsonPointer.Net.dll JsonSchema.Net.dll Humanizer.dll; do
        cp "$tool/$f" "$out.tmp/"
    done
    rm -f "$out.tmp"/*.pdb
    mv "$out.tmp" "$out"
    touch "$out/.built"
    rm -rf "$work"
    rmdir "$WIN_CACHE/work" 2>/dev/null || true
    echo "PowerShell $PS_VERSION for Windows: built in $((SECONDS - started))s" >&2
fi

if [ "${1-}" = "--install" ]; then
    dest=$2/drive_c/windows/system32/WindowsPowerShell/v1.0
    mkdir -p "$dest"
    rm -rf "${dest:?}"/*
    cp -r "$out"/. "$dest"/
    rm -f "$dest/.built"
fi
echo "$out"
