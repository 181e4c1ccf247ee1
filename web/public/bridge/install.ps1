# Installs the Kestrelvane bridge for this user on Windows:
#   irm <service>/bridge/install.ps1 | iex
# It downloads this computer's bridge from the service, checks it against SHA256SUMS, puts it in
# place and starts the guided setup. Everything runs inside one script block, so the session's
# own settings stay as they were, and no administrator rights are needed.
& {
    $ErrorActionPreference = 'Stop'
    $ProgressPreference = 'SilentlyContinue'

    # The service writes its own origin on the next line as it serves this file.
    $DefaultOrigin = 'https://kestrelvane.app'

    # A listed file name is used only when it is lower-case letters, digits and hyphens,
    # optionally followed by ".exe"; anything else (paths, capitals, dots) is skipped.
    $NamePattern = '^[a-z0-9-]+(\.exe)?\z'

    $base = $env:KESTRELVANE_API_URL
    if ([string]::IsNullOrEmpty($base)) { $base = $DefaultOrigin }
    $base = $base.TrimEnd('/')
    if (-not $base.StartsWith('https://')) {
        throw "The Kestrelvane address must start with https:// (got: $base)."
    }
    $dir = $env:KESTRELVANE_BRIDGE_DIR
    if ([string]::IsNullOrEmpty($dir)) { $dir = Join-Path (Join-Path $HOME '.kestrelvane') 'bridge' }

    switch ($env:PROCESSOR_ARCHITECTURE) {
        'AMD64' { $arch = 'x64' }
        'ARM64' { $arch = 'arm64' }
        default { throw "Kestrelvane has no bridge for this computer ($($env:PROCESSOR_ARCHITECTURE))." }
    }
    $wanted = "kestrelvane-agent-bridge-windows-$arch.exe"

    [Net.ServicePointManager]::SecurityProtocol = [Net.ServicePointManager]::SecurityProtocol -bor [Net.SecurityProtocolType]::Tls12
    New-Item -ItemType Directory -Force -Path $dir | Out-Null
    Write-Host "Downloading the Kestrelvane bridge to $dir"

    # Redirects are refused: every download comes from the https origin itself.
    $listText = (Invoke-WebRequest -UseBasicParsing -MaximumRedirection 0 -Uri "$base/bridge/files.json").Content
    if ($listText -is [byte[]]) { $listText = [Text.Encoding]::UTF8.GetString($listText) }
    # Assigned first: piped straight into @(), Windows PowerShell 5 would nest the array.
    $listed = ConvertFrom-Json $listText
    $found = $null
    foreach ($name in @($listed)) {
        if ($name -is [string] -and $name -cmatch $NamePattern -and $name -ceq $wanted) { $found = $name }
    }
    if (-not $found) { throw "The Kestrelvane service offers no bridge for this computer ($wanted)." }

    $sums = (Invoke-WebRequest -UseBasicParsing -MaximumRedirection 0 -Uri "$base/bridge/SHA256SUMS").Content
    if ($sums -is [byte[]]) { $sums = [Text.Encoding]::ASCII.GetString($sums) }
    $expected = $null
    foreach ($line in ($sums -split "`n")) {
        $fields = $line.Trim() -split '\s+'
        if ($fields.Count -eq 2 -and $fields[1] -ceq $found -and $fields[0].Length -eq 64) {
            $expected = $fields[0].ToLowerInvariant()
            break
        }
    }
    if (-not $expected) { throw "SHA256SUMS on the service has no line for $found." }

    $target = Join-Path $dir 'kestrelvane-agent-bridge.exe'
    $tmp = "$target.tmp"
    Remove-Item -Force -ErrorAction SilentlyContinue $tmp
    Invoke-WebRequest -UseBasicParsing -MaximumRedirection 0 -Uri "$base/bridge/$found" -OutFile $tmp
    $actual = (Get-FileHash -Algorithm SHA256 -Path $tmp).Hash.ToLowerInvariant()
    if ($actual -ne $expected) {
        Remove-Item -Force $tmp
        throw 'The downloaded bridge does not match SHA256SUMS, so nothing was changed.'
    }
    # A running bridge's file cannot be replaced but can be renamed: move it aside first. It is
    # removed once nothing runs it any more (setup stops the old service).
    $old = "$target.old"
    Remove-Item -Force -ErrorAction SilentlyContinue $old
    if (Test-Path $target) { Move-Item -Force -Path $target -Destination $old }
    Move-Item -Force -Path $tmp -Destination $target
    Remove-Item -Force -ErrorAction SilentlyContinue $old

    & $target setup --api $base @args
} @args
