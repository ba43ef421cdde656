# Fetches the pinned sing-box release and the two rule-set files, checks each against tools\sing-box.lock
# and places sing-box.exe, geoip-cn.srs and geosite-cn.srs beside zarn_vpn.exe.
#
# Usage: tools\download_singbox_windows.ps1 [-Dest DIR] [-Record]
#   -Dest DIR  the folder holding zarn_vpn.exe (default: build\release\src\host)
#   -Record    write the hashes of what was downloaded into the lock (nothing is installed)
param(
    [string]$Dest = (Join-Path (Split-Path -Parent $PSScriptRoot) 'build\release\src\host'),
    [switch]$Record
)
$ErrorActionPreference = 'Stop'

$Lock = Join-Path $PSScriptRoot 'sing-box.lock'
$Values = @{}
foreach ($Line in Get-Content -Path $Lock) {
    if ($Line -match '^([a-z0-9_]+)=(.*)$') { $Values[$Matches[1]] = $Matches[2] }
}

$Work = Join-Path ([System.IO.Path]::GetTempPath()) ('zarn-sing-box-' + [System.Guid]::NewGuid())
New-Item -ItemType Directory -Path $Work | Out-Null

function Get-Pinned([string]$Name, [string]$FileName) {
    $Url = $Values[$Name + '_url']
    $Expected = $Values[$Name + '_sha256']
    $File = Join-Path $Work $FileName
    Write-Output "fetching $Url"
    Invoke-WebRequest -Uri $Url -OutFile $File -UseBasicParsing
    $Actual = (Get-FileHash -Path $File -Algorithm SHA256).Hash.ToLowerInvariant()
    if ($Record) {
        $Text = (Get-Content -Path $Lock) -replace ('^' + $Name + '_sha256=.*$'), ($Name + '_sha256=' + $Actual)
        Set-Content -Path $Lock -Value $Text
        Write-Output "recorded ${Name}_sha256=$Actual (compare it with the published checksum before committing)"
        return
    }
    if ([string]::IsNullOrEmpty($Expected)) {
        throw "No SHA-256 recorded for $Name in tools\sing-box.lock; refusing. Record it with -Record, then check the hashes against the release page."
    }
    if ($Actual -ne $Expected) {
        throw "SHA-256 of $Name is $Actual, expected $Expected; refusing."
    }
}

try {
    $Version = $Values['version']
    Get-Pinned 'windows_amd64' 'sing-box.zip'
    Get-Pinned 'geoip_cn' 'geoip-cn.srs'
    Get-Pinned 'geosite_cn' 'geosite-cn.srs'
    if ($Record) {
        Write-Output 'Hashes recorded in tools\sing-box.lock; check them, then run again without -Record to install.'
        return
    }
    Expand-Archive -Path (Join-Path $Work 'sing-box.zip') -DestinationPath $Work
    New-Item -ItemType Directory -Force -Path $Dest | Out-Null
    Copy-Item -Path (Join-Path $Work "sing-box-$Version-windows-amd64\sing-box.exe") -Destination $Dest -Force
    Copy-Item -Path (Join-Path $Work 'geoip-cn.srs'), (Join-Path $Work 'geosite-cn.srs') -Destination $Dest -Force
    Write-Output "sing-box $Version, geoip-cn.srs and geosite-cn.srs are in $Dest"
}
finally {
    Remove-Item -Recurse -Force -Path $Work
}
