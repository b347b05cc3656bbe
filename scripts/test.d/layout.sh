#!/usr/bin/env bash
# The folders of src/ stand on each other in one direction: no include runs upwards.
set -uo pipefail
cd "$(dirname "$0")/../.."
exec python3 tools/check_layout.py
