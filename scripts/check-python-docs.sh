#!/usr/bin/env bash
# Runs the Python commands that README.md shows, exactly as written, in a
# fresh clone of this repository's HEAD: the shell block after the line
# "<!-- python-commands: ... -->" and the Python snippet after it. The shell
# block runs with a `python3` first on PATH that has no NumPy, as a pyenv or
# conda one has not, so that the commands cannot lean on whichever python3 a
# user has; the snippet runs with the interpreter the README names. The
# hologram the snippet writes must be the CLI's, byte for byte.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The n-th fenced block (1 = the first) after the marker in $1.
block_after_marker() {
  awk -v want="$2" '/^<!-- python-commands:/ { marked = 1; next }
       marked && /^```/ { if (inside) { inside = 0; if (++done == want) exit; next } inside = 1; n++; next }
       inside && n == want { print; found = 1 }
       END { if (!found) exit 1 }' "$1"
}

clone="$scratch/clone"
git clone --quiet --no-hardlinks "$root" "$clone"
block_after_marker "$clone/README.md" 1 >"$scratch/commands.sh" || { echo "README.md: no python-commands block" >&2; exit 1; }
block_after_marker "$clone/README.md" 2 >"$scratch/snippet.py" || { echo "README.md: no Python snippet after it" >&2; exit 1; }

mkdir "$scratch/bin"
cat >"$scratch/bin/python3" <<'SHIM'
#!/bin/sh
echo "ModuleNotFoundError: No module named 'numpy' (a python3 without NumPy, first on PATH)" >&2
exit 1
SHIM
chmod +x "$scratch/bin/python3"

echo "check-python-docs: the README's Python commands, in a fresh clone, another python3 first on PATH"
(cd "$clone" && PATH="$scratch/bin:$PATH" bash -euo pipefail "$scratch/commands.sh") >"$scratch/commands.out" 2>&1 || {
  cat "$scratch/commands.out" >&2
  echo "check-python-docs: the README's Python commands failed" >&2
  exit 1
}
grep -q "Help on package tessarine" "$scratch/commands.out" || { cat "$scratch/commands.out" >&2; exit 1; }

echo "check-python-docs: the README's snippet"
interpreter="$(sed -n 's/.*PYTHONPATH=build\/release\/python \([^ ]*\) .*/\1/p' "$scratch/commands.sh" | head -n 1)"
(cd "$clone" && PATH="$scratch/bin:$PATH" PYTHONPATH=build/release/python "$interpreter" "$scratch/snippet.py") \
  >"$scratch/snippet.out" 2>&1 || { cat "$scratch/snippet.out" >&2; echo "check-python-docs: the snippet failed" >&2; exit 1; }
(cd "$clone" && bash scripts/release-build.sh tessarine-cli >/dev/null &&
  build/release/cli/tessarine-cli --setup examples/letter.toml --output "$scratch/cli.png" --quiet)
if ! cmp "$clone/letter.png" "$scratch/cli.png"; then
  echo "check-python-docs: the snippet's hologram is not the CLI's" >&2
  exit 1
fi
echo "check-python-docs: passed"
