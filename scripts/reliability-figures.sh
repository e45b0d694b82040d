#!/usr/bin/env bash
# The memory figures of docs/reliability.md: qm-json's peak resident memory
# (GNU time's %M) on a trace with one undecodable payload of 256 MiB in each
# text format, and on a trace that announces a high id, at -j 1 and -j 8.
#
# usage: scripts/reliability-figures.sh [BUILD]   (default: build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
qm_json=$build/tools/qm-json/qm-json
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

python3 - "$scratch" <<'PY'
import struct, sys
dir = sys.argv[1]
header = b'QMTB' + struct.pack('<HH', 1, 0)
def event(i, t, payload): return b'\x02' + struct.pack('<IQI', i, t, len(payload)) + payload
def ident(i, name): return b'\x01' + struct.pack('<IH', i, len(name)) + name
with open(dir + '/payload.qmtb', 'wb') as f:
    f.write(header + event(9, 5, b'\xab' * (256 << 20)))
high = (1 << 24) - 1
body = header + ident(high, b'/castrelay/network_session_destroyed')
body += b''.join(event(high, i, struct.pack('<I', 7)) for i in range(200000))
open(dir + '/high-id.qmtb', 'wb').write(body)
PY

peak() {  # peak resident KiB and seconds of one run
    /usr/bin/time -f "%M KiB, %e s" "$qm_json" -q "$@" -o /dev/null 2>&1 >/dev/null | tail -n 1
}
echo "one undecodable payload of 256 MiB:"
for format in jsonl json flat chrome; do
    for jobs in 1 8; do echo "  $format -j $jobs: $(peak --format "$format" -j "$jobs" "$scratch/payload.qmtb")"; done
done
echo "200,000 occurrences of id 16777215 (--chunk-bytes 4096):"
for jobs in 1 8; do
    echo "  jsonl -j $jobs: $(peak --max-id 16777215 -j "$jobs" --chunk-bytes 4096 "$scratch/high-id.qmtb")"
done
